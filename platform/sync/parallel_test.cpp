/*
 * Checks parallelFor and workersFor by what a caller can observe: how often each index is called,
 * how many threads take part and what has finished on return. The callbacks may run concurrently,
 * so what they share is atomic or guarded by a mutex.
 */
#include "platform/sync/parallel.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ParallelFor, EveryItemOnceWhateverTheWorkers) {
  for (std::size_t workers : {0, 1, 3, 64}) {
    for (std::size_t n : {0, 1, 2, 1000}) {
      std::vector<std::atomic<int>> calls(n);
      parallelFor(n, workers, [&](std::size_t i) { calls[i].fetch_add(1); });
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(calls[i].load(), 1) << "n=" << n << " workers=" << workers;
    }
  }
}

TEST(ParallelFor, SpreadsOverThreadsAndJoinsBeforeReturning) {
  std::mutex mu;
  std::set<std::thread::id> seen;
  std::atomic<int> running{0};
  // The sleep keeps one thread from finishing all 64 items before another starts; the lower bound
  // on distinct ids relies on that.
  parallelFor(64, 4, [&](std::size_t) {
    running.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
      std::lock_guard lock(mu);
      seen.insert(std::this_thread::get_id());
    }
    running.fetch_sub(1);
  });
  EXPECT_EQ(running.load(), 0);
  EXPECT_GT(seen.size(), 1u);
  EXPECT_LE(seen.size(), 4u);
}

TEST(ParallelFor, WorkersFor) {
  EXPECT_EQ(workersFor(0), 1u);
  EXPECT_EQ(workersFor(31), 1u);
  EXPECT_LE(workersFor(1'000'000), 8u);
  EXPECT_LE(workersFor(1'000'000, 1, 2), 2u);
}

}  // namespace
}  // namespace platform
