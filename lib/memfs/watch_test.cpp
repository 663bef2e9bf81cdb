// Watching a mounted tree: rescans on the trigger file deliver created,
// updated and removed nodes, and the options' defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "lib/memfs/memfs.hpp"
#include "lib/memfs/testutil.hpp"

namespace lib::memfs {
namespace {

using namespace std::chrono_literals;
using testing::TempTree;

// Waits (bounded) for the next list of the watch.
std::optional<std::vector<NodePtr>> next(WatchQueue& q) { return q.receiveFor(10s); }

std::vector<std::string> pathsOf(const std::vector<NodePtr>& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n ? n->Path : "<null>");
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Watch, CreatedUpdatedDeletedAndExcluded) {
  TempTree t;
  t.file("a.txt", "a", 0644, 1000);
  auto fs = MemFS::New(Options{.Root = t.root(), .Excludes = {R"(\.skip$)"}});
  ASSERT_TRUE(fs) << fs.error().message();
  auto& m = **fs;
  const std::string trigger = t.path(".memfs_rescan");
  auto q = m.Watch(WatchOptions{.File = trigger, .Interval = 20ms});
  ASSERT_TRUE(q) << q.error().message();

  // A new file, an edited one and an excluded one (which the directory
  // watcher leaves out with the same patterns); a new directory too.
  t.file("new.txt", "fresh");
  t.file("a.txt", "a changed", 0644, 2000);
  t.file("x.skip", "left out");
  t.file("sub/deep.txt", "deep");
  t.file(".memfs_rescan", "1");
  auto list = next(**q);
  ASSERT_TRUE(list);
  EXPECT_EQ(pathsOf(*list), (std::vector<std::string>{"/a.txt", "/new.txt", "/sub/deep.txt"}));
  auto a = m.Get("/a.txt");
  ASSERT_TRUE(a);
  {
    auto lock = m.RLock();
    EXPECT_EQ((*a)->Content, "a changed");
  }
  EXPECT_TRUE(m.Get("/sub/deep.txt"));

  // Deleting a file and a directory removes them from the tree and index;
  // the directory's node stands for its whole subtree.
  std::filesystem::remove(t.path("new.txt"));
  std::filesystem::remove_all(t.path("sub"));
  t.file(".memfs_rescan", "22");
  list = next(**q);
  ASSERT_TRUE(list);
  EXPECT_EQ(pathsOf(*list), (std::vector<std::string>{"/new.txt", "/sub"}));
  EXPECT_FALSE(m.Get("/new.txt"));
  EXPECT_FALSE(m.Get("/sub/deep.txt"));
  {
    auto lock = m.RLock();
    for (const auto& c : m.Root->Childs) EXPECT_NE(c->Name(), "new.txt");
  }
  auto names = m.ListNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "/sub/deep.txt"), 0);

  m.StopWatch();
  EXPECT_FALSE((*q)->receiveFor(5s));  // closed
  EXPECT_TRUE((*q)->closed());
}

TEST(Watch, DefaultsAndRestart) {
  TempTree t;
  t.file("a.txt", "a");
  auto fs = MemFS::New(Options{.Root = t.root()});
  ASSERT_TRUE(fs);
  // No trigger file given: ".memfs_rescan" in the root. A tiny interval is
  // raised to 5 s, so the first rescan comes only after that.
  auto q1 = (*fs)->Watch(WatchOptions{.Interval = 1ms});
  ASSERT_TRUE(q1);
  t.file(".memfs_rescan", "");
  t.file("b.txt", "b");
  EXPECT_FALSE((*q1)->receiveFor(1s));
  auto list = (*q1)->receiveFor(10s);
  ASSERT_TRUE(list);
  EXPECT_EQ(pathsOf(*list), std::vector<std::string>{"/b.txt"});

  // A second Watch stops the first one, whose queue closes.
  auto q2 = (*fs)->Watch(WatchOptions{.File = t.path("other"), .Interval = 20ms});
  ASSERT_TRUE(q2);
  EXPECT_FALSE((*q1)->receiveFor(5s));
  EXPECT_TRUE((*q1)->closed());
  // Destroying the file system ends its watch.
  fs->reset();
  EXPECT_FALSE((*q2)->receiveFor(5s));
}

TEST(Watch, WaitingForTheReaderDoesNotBlockStop) {
  TempTree t;
  auto fs = MemFS::New(Options{.Root = t.root()});
  ASSERT_TRUE(fs);
  auto q = (*fs)->Watch(WatchOptions{.File = t.path("trigger"), .Interval = 10ms});
  ASSERT_TRUE(q);
  // Two rescans without a reader: the second list waits in the thread.
  t.file("1.txt", "1");
  t.file("trigger", "1");
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((*q)->size() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  t.file("2.txt", "2");
  t.file("trigger", "22");
  std::this_thread::sleep_for(100ms);
  (*fs)->StopWatch();  // returns although nobody takes the second list
  EXPECT_TRUE((*q)->closed());
}

}  // namespace
}  // namespace lib::memfs
