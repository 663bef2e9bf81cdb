#include "platform/os/os.hpp"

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
