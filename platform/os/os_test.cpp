#include "platform/os/os.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace os = platform::os;

TEST(Os, CleanAndJoin) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {".", "."},       {"a/b/../c", "a/c"}, {"/../x", "/x"},
      {"../../x", "../../x"}, {"a//b/", "a/b"}, {"./docs/", "docs"}, {"/", "/"},
      {"a/..", "."},      {"/a/./b/", "/a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::Clean(c.in), c.want) << c.in;
  EXPECT_EQ(os::Join(".", "a.adoc"), "a.adoc");
  EXPECT_EQ(os::Join("./docs", "a.adoc"), "docs/a.adoc");
  EXPECT_EQ(os::Join("", ""), "");
  EXPECT_EQ(os::Base("a/b.adoc"), "b.adoc");
  EXPECT_EQ(os::Dir("b"), ".");
  EXPECT_EQ(os::Dir("/a/b"), "/a");
  EXPECT_EQ(os::Ext("dir.x/name"), "");
  EXPECT_EQ(os::Ext("a/Notes.ADOC"), ".ADOC");
}

TEST(Os, ModeString) {
  EXPECT_EQ(os::modeString(os::ModeDir | 0755), "drwxr-xr-x");
  EXPECT_EQ(os::modeString(0644), "-rw-r--r--");
  EXPECT_EQ(os::modeString(os::ModeSymlink | 0777), "Lrwxrwxrwx");
  EXPECT_EQ(os::ModeDir | 0755, 0x800001EDu);
}

TEST(Os, TimeFromUnixCarries) {
  EXPECT_EQ(os::timeFromUnix(1, 1'500'000'000), os::timeFromUnix(2, 500'000'000));
  EXPECT_EQ(os::timeFromUnix(2, -500'000'000), os::timeFromUnix(1, 500'000'000));
}

// Rewriting leaves exactly the new content, whether it is longer, shorter
// or empty, and reports the file as it is once written, mtime included.
TEST(Os, WriteFileOverwrites) {
  auto dir = std::filesystem::temp_directory_path() / ("os_write_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "p.html").string();
  for (std::string content : {"first version", "a longer second version", "short", "", "", "again"}) {
    SCOPED_TRACE(content);
    // Set the file's time far back, so that the write must move it.
    const struct timespec old[2] = {{1, 0}, {1, 0}};
    if (std::filesystem::exists(file)) {
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    }
    os::FileInfo written;
    ASSERT_TRUE(os::WriteFile(file, content, false, &written));
    EXPECT_EQ(os::ReadFile(file).value(), content);
    auto after = os::Stat(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(written.name, "p.html");
    EXPECT_EQ(written.size, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(written.modTime, after->modTime);
    EXPECT_GT(after->modTime, os::timeFromUnix(1, 0)) << "not marked as written";
  }
  // A device takes the bytes and has no length to cut.
  EXPECT_TRUE(os::WriteFile("/dev/null", "to nowhere"));
  auto intoDir = os::WriteFile(dir.string(), "x");
  ASSERT_FALSE(intoDir);
  EXPECT_EQ(intoDir.error().message(), "open " + dir.string() + ": is a directory");
  std::filesystem::remove_all(dir);
}

// The whole content, whether the file's reported size is right (a large
// file) or says nothing (a file of /proc, whose size reads as 0).
TEST(Os, ReadFileWholeContent) {
  auto dir = std::filesystem::temp_directory_path() / ("os_read_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "big").string();
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i) + '\n';
  ASSERT_TRUE(os::WriteFile(file, big));
  EXPECT_EQ(os::ReadFile(file).value(), big);
  std::filesystem::remove_all(dir);
  auto status = os::ReadFile("/proc/self/status");
  if (!status) GTEST_SKIP() << "no /proc";
  EXPECT_NE(status->find("Name:"), std::string::npos);
  EXPECT_NE(status->find("VmRSS:"), std::string::npos);
}

TEST(Os, ReadWriteStatList) {
  auto dir = std::filesystem::temp_directory_path() / ("os_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  std::string file = (dir / "a.txt").string();
  ASSERT_TRUE(os::WriteFile(file, "hello"));
  auto data = os::ReadFile(file);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, "hello");
  auto info = os::Stat(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "a.txt");
  EXPECT_EQ(info->size, 5);
  EXPECT_TRUE(info->isRegular());
  EXPECT_NE(info->modTime, os::Time{});
  auto entries = os::ReadDir(dir.string());
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 2u);
  auto missing = os::ReadFile((dir / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "none").string() + ": no such file or directory");
  EXPECT_TRUE(platform::is(missing.error(), std::errc::no_such_file_or_directory));
  auto notDir = os::ReadDir(file);
  ASSERT_FALSE(notDir);
  EXPECT_TRUE(platform::is(notDir.error(), std::errc::not_a_directory));
  std::filesystem::remove_all(dir);
}
