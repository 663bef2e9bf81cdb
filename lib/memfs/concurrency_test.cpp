// Look-ups with TryDirect from many threads while the files change on disk,
// the tree is listed and serialised, and nodes are updated, with content
// read when mounting and read on demand; directories are many enough that
// mounting and rescans list them on several threads: run under the thread
// sanitizer to show the locking rule of memfs.hpp holds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/memfs/memfs.hpp"
#include "lib/memfs/testutil.hpp"

namespace lib::memfs {
namespace {

using testing::TempTree;

class MemFSConcurrency : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(MemFSConcurrency, DirectLookupsWhileFilesChange) {
  TempTree t;
  constexpr int files = 8;
  for (int i = 0; i < files; ++i) t.file("d/f" + std::to_string(i) + ".txt", "v0");
  for (int i = 0; i < 16; ++i) t.file("d/sub" + std::to_string(i) + "/in/x.txt", "v-sub");
  auto fs = MemFS::New(Options{.Root = t.path("d"), .TryDirect = true, .OnDemandBytes = GetParam()});
  ASSERT_TRUE(fs) << fs.error().message();
  auto& m = **fs;

  std::atomic<bool> stop{false};
  std::atomic<long> served{0};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      int i = r;
      while (!stop.load()) {
        std::string path = "/f" + std::to_string(i++ % files) + ".txt";
        auto node = m.Get(path);
        if (!node) continue;
        Bytes body;
        std::int64_t size = 0;
        {
          auto lock = m.RLock();
          body = (*node)->Content;
          size = (*node)->Size();
          (void)(*node)->ContentType.size();
          (void)(*node)->ModTime();
        }
        // The handle stays valid and unchanged after the lock is gone. On
        // demand, a change seen by another look-up may have dropped the
        // bytes since this one read them: the file is then read from the
        // host.
        EXPECT_TRUE(body.view().starts_with("v") || (GetParam() > 0 && body.empty())) << path;
        (void)size;
        served.fetch_add(1);
        (void)m.Get("/new" + std::to_string(i % 4) + ".txt");
        (void)m.Get("/sub" + std::to_string(i % 16) + "/in/x.txt");
      }
    });
  }
  std::jthread lister([&] {
    while (!stop.load()) {
      if (auto d = m.Get("/")) m.GenerateIndexHTML(*d);
      (void)m.MarshalJSON();
      (void)m.ListNames();
    }
  });

  for (int round = 1; round <= 40; ++round) {
    for (int i = 0; i < files; ++i) {
      // Growing contents, so every edit changes the size; replaced by a
      // rename, so that a reader never sees a half-written file.
      t.file("tmp", "v" + std::string(static_cast<std::size_t>(round), 'x'));
      std::filesystem::rename(t.path("tmp"), t.path("d/f" + std::to_string(i) + ".txt"));
    }
    t.file("d/new" + std::to_string(round % 4) + ".txt", "v-new");
    if (auto n = m.MustGet("/f0.txt")) m.Update(n, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  readers.clear();
  lister.join();

  EXPECT_GT(served.load(), 0);
  for (int i = 0; i < files; ++i) {
    auto n = m.MustGet("/f" + std::to_string(i) + ".txt");
    ASSERT_NE(n, nullptr);
    auto lock = m.RLock();
    EXPECT_EQ(n->Content, "v" + std::string(40, 'x'));
  }
  EXPECT_NE(m.MustGet("/new0.txt"), nullptr);
  auto sub = m.MustGet("/sub15/in/x.txt");
  ASSERT_NE(sub, nullptr);
  auto lock = m.RLock();
  EXPECT_EQ(sub->Content, "v-sub");
}

INSTANTIATE_TEST_SUITE_P(Content, MemFSConcurrency, ::testing::Values(0, 1 << 20), [](const auto& info) {
  return std::string(info.param == 0 ? "ReadWhenMounting" : "ReadOnDemand");
});

}  // namespace
}  // namespace lib::memfs
