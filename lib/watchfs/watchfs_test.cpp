/*
 * Runs the polling and the inotify watchers against real files in temporary directories. Each test
 * builds a tree, starts a watcher, changes files and compares what arrives on the queue. The
 * polling tests use a 10 ms interval and waits limited to seconds; the DirWatcher ones start a
 * rescan through the trigger file or ForceRescan. The inotify tests gather paths until the wanted
 * one appears, since one change may be spread over several batches.
 */
#include "lib/watchfs/watchfs.hpp"
#include "lib/watchfs/inotify.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lib::watchfs::DirWatcher;
using lib::watchfs::DirWatcherOptions;
using lib::watchfs::FileWatcher;
using lib::watchfs::node;

namespace {

// Process id and counter give each instance its own directory, such as watchfs_test_<pid>_0, which
// the destructor removes with its contents. The ExcludedRootIndexesNothing test relies on the
// "watchfs_test" part of the name.
class TempDir {
 public:
  TempDir() {
    static int n = 0;
    path_ = fs::temp_directory_path() / ("watchfs_test_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string path(const std::string& rel = "") const { return rel.empty() ? path_.string() : (path_ / rel).string(); }
  void write(const std::string& rel, const std::string& text) const {
    // Missing parents are created first, so a single write can make new directories and put a file
    // in them right away.
    fs::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel, std::ios::binary) << text;
  }

 private:
  fs::path path_;
};

std::vector<std::string> names(const std::vector<node>& batch) {
  std::vector<std::string> out;
  // Size -1 marks a deletion, so a deleted b.md becomes "b.md deleted" and cannot pass for a
  // changed one.
  for (const node& n : batch) out.push_back(n.name + (n.size == -1 ? " deleted" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

DirWatcherOptions markupOptions(const TempDir& dir) {
  DirWatcherOptions opts;
  opts.fileOptions.File = dir.path(".velmo_rescan");
  opts.fileOptions.Interval = 10ms;
  opts.Root = dir.path();
  opts.Includes = {".*\\.(adoc|md)$"};
  // The blank entry checks that blank patterns are dropped; otherwise it would exclude everything.
  // "skip" is not anchored, so it matches the directory skip as well as the file new/skip.adoc.
  opts.Excludes = {"  ", "skip"};
  return opts;
}

// Waits for the next batch; empty optional when none came within the bound.
std::optional<std::vector<node>> nextBatch(DirWatcher& w) { return w.C().receiveFor(5s); }

}  // namespace

TEST(FileWatcher, ReportsCreationChangeAndDeletion) {
  TempDir dir;
  // The file does not exist yet, and WatchFile takes its first look before returning, so the write
  // below counts as a creation.
  auto w = FileWatcher::WatchFile({dir.path("t.gohtml"), 10ms});
  dir.write("t.gohtml", "a");
  auto created = w->C().receiveFor(5s);
  ASSERT_TRUE(created && *created);
  EXPECT_EQ((*created)->name, "t.gohtml");
  EXPECT_EQ((*created)->size, 1);
  // Going from 1 byte to 3 makes the change visible even if both writes get the same modification
  // time.
  dir.write("t.gohtml", "abc");
  auto changed = w->C().receiveFor(5s);
  ASSERT_TRUE(changed && *changed);
  EXPECT_EQ((*changed)->size, 3);
  fs::remove(dir.path("t.gohtml"));
  auto deleted = w->C().receiveFor(5s);
  // The outer optional says that an event arrived, the inner one is empty because the event is a
  // deletion.
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(*deleted);
  w->Stop();
  EXPECT_FALSE(w->C().receiveFor(1s));
  // An empty result alone could also be a timeout, so the closed state is checked as well.
  EXPECT_TRUE(w->C().closed());
}

TEST(DirWatcher, InitialIndexAndRescans) {
  TempDir dir;
  dir.write("a.adoc", "= A");
  dir.write("b.md", "# B");
  dir.write("img.png", "png");
  dir.write("skip/c.adoc", "= C");
  dir.write("sub/d.adoc", "= D");
  dir.write(".velmo_rescan", "");
  auto w = DirWatcher::WatchDir(markupOptions(dir));
  ASSERT_TRUE(w) << w.error().message();
  std::vector<std::string> files;
  for (const auto& [path, n] : (*w)->Files()) files.push_back(path);
  // Files() returns a map, so the paths come sorted. img.png matches no include, and skip/c.adoc
  // lies below an excluded directory.
  EXPECT_EQ(files, (std::vector<std::string>{dir.path("a.adoc"), dir.path("b.md"), dir.path("sub/d.adoc")}));

  // A new directory with two included files and one excluded, an edit, a
  // deletion; the trigger file itself is never reported.
  dir.write("new/e.adoc", "= E");
  dir.write("new/f.md", "# F");
  dir.write("new/skip.adoc", "= no");
  dir.write("a.adoc", "= A edited");
  fs::remove(dir.path("b.md"));
  // Written after the other changes so that a single rescan finds them together; an earlier
  // trigger could split them over two batches.
  dir.write(".velmo_rescan", "1");
  auto batch = nextBatch(**w);
  ASSERT_TRUE(batch);
  EXPECT_EQ(names(*batch), (std::vector<std::string>{dir.path("a.adoc"), dir.path("b.md") + " deleted",
                                                      dir.path("new/e.adoc"), dir.path("new/f.md")}));

  // Nothing changed: a forced rescan delivers an empty batch.
  (*w)->ForceRescan();
  batch = nextBatch(**w);
  ASSERT_TRUE(batch);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(batch->empty()) << names(*batch).front();

  // A deleted directory is reported once, its files by the same rescan.
  fs::remove_all(dir.path("sub"));
  (*w)->ForceRescan();
  batch = nextBatch(**w);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 2u);
  // Directory reports come before file reports in a batch, which fixes these two positions.
  EXPECT_EQ((*batch)[0].name, dir.path("sub"));
  EXPECT_TRUE((*batch)[0].IsDir());
  EXPECT_EQ((*batch)[0].size, -1);
  EXPECT_EQ((*batch)[1].name, dir.path("sub/d.adoc"));
  EXPECT_EQ((*batch)[1].size, -1);

  // Deleting the trigger file also triggers a rescan.
  fs::remove(dir.path(".velmo_rescan"));
  batch = nextBatch(**w);
  // Only the arrival of a batch matters here: the deletion reaches scanLoop as an empty event and
  // must still cause a rescan.
  ASSERT_TRUE(batch);
  (*w)->Stop();
  EXPECT_FALSE((*w)->C().receiveFor(2s));
}

TEST(DirWatcher, ExcludedRootIndexesNothing) {
  TempDir dir;
  dir.write("a.adoc", "= A");
  auto opts = markupOptions(dir);
  // initialScan then stores the root as ignored, and rescan passes over ignored directories, so
  // b.adoc written later stays unseen too.
  opts.Excludes = {"watchfs_test"};  // matches the root itself
  auto w = DirWatcher::WatchDir(opts);
  ASSERT_TRUE(w);
  EXPECT_TRUE((*w)->Files().empty());
  dir.write("b.adoc", "= B");
  (*w)->ForceRescan();
  auto batch = nextBatch(**w);
  ASSERT_TRUE(batch);
  // The forced rescan still delivers its batch, which shows that the watcher runs and simply found
  // nothing.
  EXPECT_TRUE(batch->empty());
}

TEST(DirWatcher, BadPatternFails) {
  TempDir dir;
  auto opts = markupOptions(dir);
  // An unclosed group does not compile, so WatchDir returns before it creates a watcher or starts
  // a thread.
  opts.Excludes = {"("};
  auto w = DirWatcher::WatchDir(opts);
  ASSERT_FALSE(w);
  // rfind with position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(w.error().message().rfind("WatchDir: ", 0), 0u) << w.error().message();
}

namespace {

// Kernel events: collects changes until want is among them (bounded).
bool waitFor(lib::watchfs::TreeWatcher& w, std::vector<std::string>& seen, const std::string& want) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // seen is searched before receiving, so a path that came in a batch during an earlier wait
  // satisfies this one at once.
  while (std::find(seen.begin(), seen.end(), want) == seen.end()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    auto batch = w.C().receive();
    if (!batch) return false;
    // The suffix keeps a removal apart from a write to the same path, so a wait for one is not met
    // by the other.
    for (const auto& c : *batch) seen.push_back(c.path + (c.removed ? " removed" : ""));
  }
  return true;
}

TEST(TreeWatcher, ReportsWritesRenamesNewDirectoriesAndDeletes) {
  TempDir d;
  d.write("a.md", "a");
  d.write("skip/x.md", "x");
  lib::watchfs::TreeWatcherOptions o;
  o.Root = d.path();
  o.SkipDir = [&](const std::string& dir) { return dir == d.path("skip"); };
  auto w = lib::watchfs::TreeWatcher::Watch(o);
  ASSERT_TRUE(w) << w.error().message();
  std::vector<std::string> seen;

  d.write("a.md", "in place");
  EXPECT_TRUE(waitFor(**w, seen, d.path("a.md"))) << ::testing::PrintToString(seen);
  // An editor's save: a temporary file renamed over the source.
  d.write("a.md.tmp", "renamed");
  // a.md is already in the list from the first write; without clearing it the next wait would
  // succeed before the rename was noticed.
  seen.clear();
  fs::rename(d.path("a.md.tmp"), d.path("a.md"));
  EXPECT_TRUE(waitFor(**w, seen, d.path("a.md"))) << ::testing::PrintToString(seen);
  // A new directory with a file in it, written at once: both are seen,
  // whether the file came before the directory's watch or after.
  d.write("new/deep/b.md", "b");
  EXPECT_TRUE(waitFor(**w, seen, d.path("new/deep/b.md"))) << ::testing::PrintToString(seen);
  d.write("new/deep/c.md", "c");
  EXPECT_TRUE(waitFor(**w, seen, d.path("new/deep/c.md"))) << ::testing::PrintToString(seen);
  fs::remove(d.path("new/deep/b.md"));
  EXPECT_TRUE(waitFor(**w, seen, d.path("new/deep/b.md") + " removed")) << ::testing::PrintToString(seen);
  // Skipped directories stay unwatched.
  d.write("skip/x.md", "changed");
  // Written after the skipped file as a marker: events keep their order, so once last.md has
  // arrived, an event for skip/x.md would already be in seen.
  d.write("last.md", "l");
  EXPECT_TRUE(waitFor(**w, seen, d.path("last.md")));
  EXPECT_EQ(std::find(seen.begin(), seen.end(), d.path("skip/x.md")), seen.end());
  (*w)->Stop();
  EXPECT_FALSE((*w)->C().receive());
}

TEST(TreeWatcher, AFileOutsideTheTreeAndTheWatchLimit) {
  TempDir d;
  d.write("tree/a.md", "a");
  d.write("other/layout.gohtml", "t");
  d.write("other/unrelated.txt", "u");
  lib::watchfs::TreeWatcherOptions o;
  o.Root = d.path("tree");
  o.Files = {d.path("other/layout.gohtml")};
  auto w = lib::watchfs::TreeWatcher::Watch(o);
  ASSERT_TRUE(w) << w.error().message();
  std::vector<std::string> seen;
  // The unrelated file is written first, so its event would come before the one waited for. read
  // drops it because its name is not listed for that directory.
  d.write("other/unrelated.txt", "changed");
  d.write("other/layout.gohtml", "t2");
  EXPECT_TRUE(waitFor(**w, seen, d.path("other/layout.gohtml")));
  EXPECT_EQ(std::find(seen.begin(), seen.end(), d.path("other/unrelated.txt")), seen.end());

  d.write("tree/sub/b.md", "b");
  // The root uses up the one allowed watch, so addWatch refuses tree/sub, which must exist before
  // this second Watch call for the limit to be reached.
  o.MaxWatches = 1;
  auto limited = lib::watchfs::TreeWatcher::Watch(o);
  ASSERT_FALSE(limited);
  // The wording is the same as for the kernel's own limit, because addWatch reports both as
  // ENOSPC.
  EXPECT_NE(limited.error().message().find("watch limit reached"), std::string::npos) << limited.error().message();
}

}  // namespace
