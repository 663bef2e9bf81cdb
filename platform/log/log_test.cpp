/*
 * Checks the shape of log lines, their local time and their wholeness when threads write at once.
 * Lines are captured through a sink, read back from a temporary stream, or matched on the standard
 * error of a process that exits.
 */
#include "platform/log/log.hpp"

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform::log {
namespace {

// The dot matches no newline and regex_match needs the whole string, so a doubled newline fails.
const std::regex kLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n)");

class Capture {
 public:
  Capture() {
    setSink([this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    });
  }
  // Removes the sink before the members it writes to are destroyed.
  ~Capture() { setSink(nullptr); }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST(Log, PrefixAndOneNewline) {
  Capture c;
  Print("hello");
  Print("with newline\n");
  Printf("{}: {}", "open a.adoc", 42);
  Print("");
  ASSERT_EQ(c.lines.size(), 4u);
  std::smatch m;
  const char* want[] = {"hello", "with newline", "open a.adoc: 42", ""};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(std::regex_match(c.lines[i], m, kLine)) << c.lines[i];
    EXPECT_EQ(m[1], want[i]);
  }
}

TEST(Log, PrefixIsLocalTime) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string p = prefix();
  // Ten characters of date, a space, eight of time and a space.
  ASSERT_EQ(p.size(), 20u);
  EXPECT_EQ(p.substr(0, 4), std::to_string(tm.tm_year + 1900));
  EXPECT_EQ(p[4], '/');
  EXPECT_EQ(p[10], ' ');
  EXPECT_EQ(p.back(), ' ');
}

TEST(Log, ConcurrentLinesNeverInterleaveOnAStream) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::FILE* prev = setOutput(f);
  std::vector<std::thread> ts;
  const std::string body(300, 'x');
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) Printf("{} {} {}", t, i, body);
    });
  }
  // Every writer must be done before the stream is switched back and read.
  for (auto& t : ts) t.join();
  setOutput(prev);
  std::rewind(f);
  // A line takes at most 327 bytes: 20 of prefix, 6 for the numbers and their spaces, 300 of body
  // and the newline. So fgets returns it whole.
  char buf[1024];
  int n = 0;
  const std::regex whole(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \d \d+ x{300}\n)");
  while (std::fgets(buf, sizeof buf, f) != nullptr) {
    std::string line(buf);
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
    ++n;
  }
  std::fclose(f);
  EXPECT_EQ(n, 8 * 200);
}

TEST(LogDeathTest, FatalWritesLineAndExitsOne) {
  EXPECT_EXIT(Fatalf("convert: {}", "boom"), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} convert: boom\n$");
}

}  // namespace
}  // namespace platform::log
