#include "platform/os/os.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <optional>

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

// A source read as a regular file: a pipe fails at once instead of waiting
// for a writer that never comes; a directory fails as it does for ReadFile.
TEST(Os, ReadRegularFileRefusesWhatIsNotOne) {
  auto dir = std::filesystem::temp_directory_path() / ("os_regular_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "page.md").string(), pipe = (dir / "pipe.md").string();
  ASSERT_TRUE(os::WriteFile(file, "# Page\n"));
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(os::ReadRegularFile(file).value(), "# Page\n");
  auto fromPipe = os::ReadRegularFile(pipe);
  ASSERT_FALSE(fromPipe);
  EXPECT_EQ(fromPipe.error().message(), "read " + pipe + ": not a regular file");
  auto fromDir = os::ReadRegularFile(dir.string());
  ASSERT_FALSE(fromDir);
  EXPECT_TRUE(platform::is(fromDir.error(), std::errc::is_a_directory));
  std::filesystem::remove_all(dir);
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

// The cheap listing gives the names and kinds the full one does, whatever
// the kind of entry, and fails the same way.
TEST(Os, ReadDirTypesAgreesWithReadDir) {
  auto dir = std::filesystem::temp_directory_path() / ("os_types_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  ASSERT_TRUE(os::WriteFile((dir / "a.txt").string(), "a"));
  std::filesystem::create_directory_symlink(dir / "sub", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  auto kinds = [](std::vector<os::FileInfo> list) {
    std::vector<std::pair<std::string, os::FileMode>> out;
    for (const auto& e : list) out.emplace_back(e.name, e.mode & os::ModeType);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto full = os::ReadDir(dir.string());
  auto cheap = os::ReadDirTypes(dir.string());
  ASSERT_TRUE(full && cheap);
  EXPECT_EQ(kinds(*cheap), kinds(*full));
  EXPECT_EQ(cheap->size(), 4u);
  auto notDir = os::ReadDirTypes((dir / "a.txt").string());
  ASSERT_FALSE(notDir);
  EXPECT_TRUE(platform::is(notDir.error(), std::errc::not_a_directory));
  std::filesystem::remove_all(dir);
}

namespace {

// A directory of its own, removed at the end of the test.
struct TempDir {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("os_atomic_" + std::to_string(::getpid()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { std::filesystem::create_directories(dir); }
  ~TempDir() { std::filesystem::remove_all(dir); }
  std::string path(const char* name) const { return (dir / name).string(); }
  // The names in the directory, to see that no new file is left behind.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Runs WriteFileAtomic(file, data) in a child whose files may not grow past
// limit bytes. With the default action for SIGXFSZ the kernel kills the
// child in the middle of writing, as a crash or kill -9 would; with the
// signal ignored the write fails as on a full disk. The child's wait
// status, or its exit code 3 when the write reported success.
int writeInLimitedChild(const std::string& file, const std::string& data, rlim_t limit, bool killed) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
    struct rlimit rl {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    auto r = os::WriteFileAtomic(file, data);
    ::_exit(r ? 3 : 4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace

// A replaced file holds exactly the new content with the old permission
// bits; a link is followed; nothing is left beside it.
TEST(Os, WriteFileAtomicReplaces) {
  TempDir t;
  const std::string file = t.path("p.html");
  ASSERT_TRUE(os::WriteFileAtomic(file, "first version"));
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  os::FileInfo written;
  ASSERT_TRUE(os::WriteFileAtomic(file, "second", true, &written));
  EXPECT_EQ(os::ReadFile(file).value(), "second");
  EXPECT_EQ(written.name, "p.html");
  EXPECT_EQ(written.size, 6);
  EXPECT_EQ(written.modTime, os::Stat(file)->modTime);
  EXPECT_EQ(os::Stat(file)->mode & os::ModePerm, 0640u);

  std::filesystem::create_symlink("p.html", t.dir / "link.html");
  ASSERT_TRUE(os::WriteFileAtomic(t.path("link.html"), "through the link"));
  EXPECT_TRUE(os::Lstat(t.path("link.html"))->isSymlink());
  EXPECT_EQ(os::ReadFile(file).value(), "through the link");
  EXPECT_EQ(t.names(), (std::vector<std::string>{"link.html", "p.html"}));

  // A device is written in place, never replaced by a file.
  EXPECT_TRUE(os::WriteFileAtomic("/dev/null", "to nowhere"));
  EXPECT_TRUE(os::Stat("/dev/null")->mode & os::ModeCharDevice);
  auto intoDir = os::WriteFileAtomic(t.dir.string(), "x");
  ASSERT_FALSE(intoDir);
  EXPECT_EQ(intoDir.error().message(), "open " + t.dir.string() + ": is a directory");
  auto noDir = os::WriteFileAtomic(t.path("none/p.html"), "x");
  ASSERT_FALSE(noDir);
  EXPECT_EQ(noDir.error().message(), "open " + t.path("none/p.html") + ": no such file or directory");
}

// A writer killed in the middle of writing, or one that runs out of space,
// leaves the old file whole; the failed write reports its cause and
// removes what it wrote.
TEST(Os, WriteFileAtomicInterrupted) {
  TempDir t;
  const std::string file = t.path("p.html");
  const std::string old(100000, 'o');
  const std::string next(300000, 'n');
  ASSERT_TRUE(os::WriteFile(file, old));

  int status = writeInLimitedChild(file, next, 200000, true);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(os::ReadFile(file).value(), old);

  status = writeInLimitedChild(file, next, 200000, false);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4) << "a failed write reported success";
  EXPECT_EQ(os::ReadFile(file).value(), old);

  // Only the killed writer's file is left; the failed one removed its own.
  auto names = t.names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], ".p.html.tmp-" + names[0].substr(12));
  EXPECT_EQ(names[1], "p.html");

  // Within the limit the same write goes through.
  EXPECT_EQ(writeInLimitedChild(file, next, 400000, true), 3 << 8);
  EXPECT_EQ(os::ReadFile(file).value(), next);
}

// A file that did not exist: a killed or failed writer leaves nothing at
// all; one whose file another writer made meanwhile replaces it; the new
// file gets 0666 less the umask.
TEST(Os, WriteFileAtomicNewFile) {
  TempDir t;
  const std::string file = t.path("n.html");
  const std::string data(300000, 'n');
  int status = writeInLimitedChild(file, data, 200000, true);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  status = writeInLimitedChild(file, data, 200000, false);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4) << "a failed write reported success";
  EXPECT_EQ(t.names(), std::vector<std::string>{});

  auto first = os::AtomicFile::Create(file);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->Write("the first writer's"));
  ASSERT_TRUE(os::WriteFileAtomic(file, "the second writer's"));
  EXPECT_EQ(os::ReadFile(file).value(), "the second writer's");
  os::FileInfo written;
  ASSERT_TRUE(first->Commit(false, &written));
  EXPECT_EQ(os::ReadFile(file).value(), "the first writer's");
  EXPECT_EQ(written.size, 18);
  EXPECT_EQ(t.names(), std::vector<std::string>{"n.html"});

  // Told the name is likely free when a file is there after all (made
  // since the caller looked): it is replaced whole, nothing left beside it.
  ASSERT_TRUE(os::WriteFileAtomic(file, "a third writer's, longer than the rest", false, nullptr, true));
  EXPECT_EQ(os::ReadFile(file).value(), "a third writer's, longer than the rest");
  ASSERT_TRUE(os::WriteFileAtomic(t.path("new.html"), "fresh", false, nullptr, true));
  EXPECT_EQ(os::ReadFile(t.path("new.html")).value(), "fresh");
  EXPECT_EQ(t.names(), (std::vector<std::string>{"n.html", "new.html"}));

  const mode_t mask = ::umask(022);
  ASSERT_TRUE(os::WriteFileAtomic(t.path("m.html"), "x", true));
  ::umask(mask);
  EXPECT_EQ(os::Stat(t.path("m.html"))->mode & os::ModePerm, 0644u);
}

// The streaming form: nothing reaches the destination until Commit, and a
// file dropped without Commit is removed.
TEST(Os, AtomicFileCommitOrDiscard) {
  TempDir t;
  const std::string file = t.path("out.go");
  ASSERT_TRUE(os::WriteFile(file, "old"));
  {
    auto f = os::AtomicFile::Create(file);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("half"));
  }
  EXPECT_EQ(os::ReadFile(file).value(), "old");
  EXPECT_EQ(t.names(), std::vector<std::string>{"out.go"});
  auto f = os::AtomicFile::Create(file);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Write("new "));
  ASSERT_TRUE(f->Write("content"));
  EXPECT_EQ(os::ReadFile(file).value(), "old");
  ASSERT_TRUE(f->Commit(true));
  EXPECT_EQ(os::ReadFile(file).value(), "new content");
  EXPECT_EQ(t.names(), std::vector<std::string>{"out.go"});
}

namespace {

// Sets a file's (or a link's own) modification time to `ago` before now.
void age(const std::filesystem::path& p, std::chrono::seconds ago) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct timespec times[2] = {now, now};
  times[0].tv_sec -= ago.count();
  times[1].tv_sec -= ago.count();
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

}  // namespace

TEST(Os, TemporaryDestination) {
  struct Case {
    const char* name;
    std::optional<std::string_view> want;
  } cases[] = {
      {".p.html.tmp-12-3", "p.html"},
      {".a.tmp-1.html.tmp-7-0", "a.tmp-1.html"},
      {"p.html.tmp-12-3", std::nullopt},
      {".p.html.tmp-12", std::nullopt},
      {".p.html.tmp-x-3", std::nullopt},
      {".p.html.tmp--3", std::nullopt},
      {".p.html.tmp-12-3~", std::nullopt},
      {"..tmp-12-3", std::nullopt},
      {".p.html.tmp-0-3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(os::TemporaryDestination(c.name), c.want) << c.name;
}

// What a writer killed before Commit leaves is swept once its writer is
// gone and it has been quiet for a while; files that only look like it,
// or that a live writer may still commit, are left alone.
TEST(Os, SweepStaleTemporaries) {
  TempDir t;
  const std::string page = t.path("p.html");
  ASSERT_TRUE(os::WriteFile(page, "old"));
  // A writer that dies between writing and committing, as kill -9 does.
  pid_t child = ::fork();
  if (child == 0) {
    auto f = os::AtomicFile::Create(page);
    if (f && f->Write("half")) ::_exit(0);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  auto left = t.names();
  ASSERT_EQ(left.size(), 2u);
  const std::string killed = left[0];
  ASSERT_EQ(os::TemporaryDestination(killed), "p.html") << killed;

  const std::string dead = std::to_string(child), self = std::to_string(::getpid());
  struct Entry {
    std::string name;
    std::chrono::seconds ago;
    bool removed;
  } entries[] = {
      {killed, std::chrono::seconds(20), true},
      {".q.html.tmp-" + dead + "-1", std::chrono::seconds(0), false},  // its writer may be elsewhere
      {".r.html.tmp-" + self + "-2", std::chrono::seconds(20), false},  // a write in flight
      {".s.html.tmp-" + self + "-3", std::chrono::hours(2), true},
      {".notes.tmp-" + dead + "-4", std::chrono::seconds(20), false},  // not a page
      {"t.html.tmp-" + dead + "-5", std::chrono::seconds(20), false},
      {".u.html.tmp-" + dead + "-x", std::chrono::seconds(20), false},
  };
  for (const auto& e : entries) {
    if (e.name != killed) {
      ASSERT_TRUE(os::WriteFile(t.path(e.name.c_str()), "x"));
    }
  }
  // Only a plain file of one link is taken.
  const std::string link = ".v.html.tmp-" + dead + "-6", linked = ".w.html.tmp-" + dead + "-7";
  const std::string dir = ".x.html.tmp-" + dead + "-8";
  std::filesystem::create_symlink("p.html", t.dir / link);
  std::filesystem::create_hard_link(page, t.dir / linked);
  std::filesystem::create_directory(t.dir / dir);
  for (const auto& e : entries) age(t.dir / e.name, e.ago);
  for (const auto& n : {link, linked, dir}) age(t.dir / n, std::chrono::hours(2));

  auto removed = os::SweepStaleTemporaries(t.dir.string(), [](std::string_view d) { return d.ends_with(".html"); });
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> want, kept{dir, link, linked, "p.html"};
  for (const auto& e : entries) {
    (e.removed ? want : kept).push_back(e.name);
  }
  for (auto& w : want) w = t.path(w.c_str());
  std::sort(want.begin(), want.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(removed, want);
  EXPECT_EQ(t.names(), kept);
  EXPECT_EQ(os::ReadFile(page).value(), "old");
}
