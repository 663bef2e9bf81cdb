/*
 * Checks the logger through in-memory destinations that record what the queue threads hand them.
 * Most cases queue lines, call Flush or Close, and only then compare the text, since writing
 * happens on another thread. The cases cover line layout, order, failures, closing, concurrent
 * callers and changing destinations. The process-wide logger is tested in child processes, because
 * its exit handling can only be seen when a process ends.
 */
#include "lib/mlog/mlog.hpp"

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/log/log.hpp"

namespace lib::mlog {
namespace {

using namespace std::chrono_literals;

// A destination that keeps what it is given, optionally slowly or failing.
class Recorder : public NamedWriter {
 public:
  explicit Recorder(std::string name, bool failing = false) : name_(std::move(name)), failing_(failing) {}
  std::string Name() const override { return name_; }
  platform::Result<std::size_t> Write(std::string_view bytes) override {
    // The sleep comes before the lock, so a slow write does not hold up text() or writes().
    if (delay_ > 0ms) std::this_thread::sleep_for(delay_);
    std::lock_guard lock(mu_);
    // Failed writes count too, so writes() tells how often the logger called, not how often it
    // succeeded.
    ++writes_;
    if (failing_) return platform::fail("disk full");
    text_.append(bytes);
    return bytes.size();
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  int writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  // Read by the queue thread without the lock, so set it before any line is queued.
  std::chrono::milliseconds delay_{0};

 private:
  std::string name_;
  bool failing_;
  mutable std::mutex mu_;
  std::string text_;
  int writes_ = 0;
};

// The last part accepts a zone abbreviation such as UTC as well as a numeric one such as +03.
const char* kTimeRE = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [A-Za-z0-9+-]+)";

TEST(MultiLogger, LinesCarryTimeAndGoToTheirSide) {
  auto out = std::make_shared<Recorder>("out");
  auto err = std::make_shared<Recorder>("err");
  auto err2 = std::make_shared<Recorder>("err2");
  auto unnamed = std::make_shared<Recorder>("");
  // The unnamed recorder is given to both sides, so its zero writes below show that both lists
  // skip empty names.
  auto log = createMultiLogger("2006-01-02 15:04:05 MST", "", {out, unnamed}, {err, err2, unnamed});
  log->Errf("{}: {}", "GET /x", "not found");
  log->Outf("served {} bytes", 12);
  log->Flush();
  EXPECT_TRUE(std::regex_match(err->text(), std::regex(std::string(kTimeRE) + " GET /x: not found\n"))) << err->text();
  EXPECT_EQ(err2->text(), err->text());
  EXPECT_TRUE(std::regex_match(out->text(), std::regex(std::string(kTimeRE) + " served 12 bytes\n"))) << out->text();
  EXPECT_EQ(unnamed->writes(), 0);
}

TEST(MultiLogger, PrefixAndTimeAreNotFormats) {
  auto out = std::make_shared<Recorder>("out");
  auto log = createMultiLogger("", "[100% {}]", {out}, {});
  log->Outf("{}%d", 5);
  log->Outf("plain");
  log->Flush();
  // The braces and percent sign of the prefix stay as they are, while "{}%d" with 5 becomes "5%d".
  // With no time layout the line starts directly with the prefix.
  EXPECT_EQ(out->text(), "[100% {}] 5%d\n[100% {}] plain\n");
}

TEST(MultiLogger, OrderKeptPastQueueCapacity) {
  auto out = std::make_shared<Recorder>("out");
  auto log = createMultiLogger("", "", {out}, {});
  std::string want;
  // 1500 lines are nearly three times the queue's 512, so the caller may have to wait for room.
  // One queue drained by one thread keeps the order.
  for (int i = 0; i < 1500; ++i) {
    log->Outf("{}", i);
    want += std::to_string(i) + "\n";
  }
  log->Flush();
  EXPECT_EQ(out->text(), want);
}

TEST(MultiLogger, FailingDestinationLogsEachFailureAndOthersGoOn) {
  std::vector<std::string> logged;
  std::mutex mu;
  // The sink is called on the queue thread, hence the mutex around the list.
  platform::log::setSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    logged.emplace_back(line);
  });
  auto good = std::make_shared<Recorder>("good");
  auto bad = std::make_shared<Recorder>("bad", true);
  auto log = createMultiLogger("", "", {}, {good, bad});
  log->Errf("one");
  log->Errf("two");
  log->Flush();
  // The sink refers to locals of this test, so it is removed before they go out of scope.
  platform::log::setSink(nullptr);
  EXPECT_EQ(good->text(), "one\ntwo\n");
  // Two lines to one failing destination give two reports; the good one adds none.
  ASSERT_EQ(logged.size(), 2u);
  for (const auto& l : logged) {
    EXPECT_TRUE(std::regex_match(l, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} MultiLogger: bad: disk full\n)")))
        << l;
  }
}

TEST(MultiLogger, CloseWritesQueuedLinesThenDropsNewOnes) {
  auto out = std::make_shared<Recorder>("out");
  // The delay makes it likely that lines are still queued when Close is called, so that it has to
  // drain them.
  out->delay_ = 1ms;
  auto log = createMultiLogger("", "", {out}, {});
  for (int i = 0; i < 20; ++i) log->Outf("{}", i);
  log->Close();
  EXPECT_EQ(out->writes(), 20);
  auto t0 = std::chrono::steady_clock::now();
  log->Errf("late");
  log->Outf("late");
  log->Flush();
  log->Close();
  // The bound shows that calls on a closed logger return without waiting for a signal that would
  // never come.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  EXPECT_EQ(out->writes(), 20);
  EXPECT_TRUE(log->isClosed());
}

TEST(MultiLogger, ConcurrentCallersEveryLineWhole) {
  auto out = std::make_shared<Recorder>("out");
  auto log = createMultiLogger("", "p", {out}, {});
  std::vector<std::thread> ts;
  for (int t = 0; t < 6; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) log->Outf("{} {}", t, i);
    });
  }
  for (auto& t : ts) t.join();
  log->Flush();
  std::string text = out->text();
  // Holds the number expected next from each thread. Lines of different threads may interleave
  // freely, but those of one thread must count up from 0 to 299.
  std::vector<int> next(6, 0);
  std::size_t at = 0;
  int lines = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    ASSERT_NE(nl, std::string::npos);
    int t = -1, i = -1;
    // The prefix and its space come first, so a whole line looks like "p 3 17"; a torn or merged
    // one would break the parse or the count.
    ASSERT_EQ(std::sscanf(text.substr(at, nl - at).c_str(), "p %d %d", &t, &i), 2);
    EXPECT_EQ(i, next[t]++);
    at = nl + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 6 * 300);
}

TEST(MultiLogger, RegisterAndUnregister) {
  auto a = std::make_shared<Recorder>("a");
  auto b = std::make_shared<Recorder>("b");
  auto log = createMultiLogger("", "", {}, {a});
  log->RegisterErrorWriter(b);
  log->Errf("1");
  // Without this flush, "1" could still be queued when "a" is removed, and "a" would miss it.
  log->Flush();
  log->UnregisterErrorWriter("a");
  log->Errf("2");
  log->Flush();
  EXPECT_EQ(a->text(), "1\n");
  EXPECT_EQ(b->text(), "1\n2\n");
}

// The pattern is anchored at both ends and sees standard error only, so the line sent to standard
// output must not show up there.
TEST(DefaultLoggerDeathTest, ErrfWritesOnStandardError) {
  EXPECT_EXIT(
      {
        Errf("{}: {}", "ServeHTTP", "broken pipe");
        Outf("to stdout");
        Flush();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Za-z0-9+-]+ ServeHTTP: broken pipe\n$");
}

TEST(DefaultLoggerDeathTest, QueuedLinesSurviveExit) {
  EXPECT_EXIT(
      {
        for (int i = 0; i < 100; ++i) Errf("line {}", i);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "line 99\n$");
}

}  // namespace
}  // namespace lib::mlog
