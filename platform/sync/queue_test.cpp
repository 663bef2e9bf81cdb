/*
 * Exercises Queue from one thread for order, bounds and closing, and from several for blocking and
 * wake-up. The short sleeps make it likely that another thread is already blocked, but the
 * expectations also hold when it is not, so a slow machine causes no false failure.
 */
#include "platform/sync/queue.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Queue, FifoAndBounded) {
  Queue<int> q(2);
  EXPECT_TRUE(q.trySend(1));
  EXPECT_TRUE(q.trySend(2));
  EXPECT_FALSE(q.trySend(3));  // full
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q.receive(), 1);
  EXPECT_EQ(q.tryReceive(), 2);
  EXPECT_EQ(q.tryReceive(), std::nullopt);
  EXPECT_EQ(q.receiveFor(5ms), std::nullopt);
  EXPECT_FALSE(q.closed());
}

TEST(Queue, SendWaitsForRoom) {
  Queue<int> q(1);
  ASSERT_TRUE(q.send(1));
  std::atomic<bool> sent{false};
  std::thread t([&] {
    EXPECT_TRUE(q.send(2));
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(q.receive(), 1);
  // The first receive made the room that t waits for; this one blocks until 2 is queued, so no
  // second sleep is needed.
  EXPECT_EQ(q.receive(), 2);
  t.join();
  EXPECT_TRUE(sent.load());
}

TEST(Queue, CloseDrainsThenReportsClosed) {
  Queue<std::string> q(4);
  ASSERT_TRUE(q.send("a"));
  ASSERT_TRUE(q.send("b"));
  q.close();
  q.close();
  EXPECT_FALSE(q.send("c"));
  EXPECT_FALSE(q.trySend("c"));
  EXPECT_EQ(q.receive(), "a");
  // The full second is not spent: an item is queued, so the wait ends at once.
  EXPECT_EQ(q.receiveFor(1s), "b");
  EXPECT_EQ(q.receive(), std::nullopt);
  EXPECT_TRUE(q.closed());
}

TEST(Queue, CloseWakesBlockedSenderAndReceiver) {
  Queue<int> full(1);
  ASSERT_TRUE(full.send(1));
  Queue<int> empty(1);
  std::thread sender([&] { EXPECT_FALSE(full.send(2)); });
  std::thread receiver([&] { EXPECT_EQ(empty.receive(), std::nullopt); });
  std::this_thread::sleep_for(10ms);
  full.close();
  empty.close();
  sender.join();
  receiver.join();
  EXPECT_EQ(full.receive(), 1);  // what was queued stays
}

TEST(Queue, ManyProducersEveryItemOnceInOrderPerProducer) {
  constexpr int kProducers = 4, kEach = 2000;
  Queue<std::pair<int, int>> q(8);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&q, p] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(q.send({p, i}));
    });
  }
  std::vector<int> next(kProducers, 0);
  for (int n = 0; n < kProducers * kEach; ++n) {
    auto item = q.receive();
    ASSERT_TRUE(item.has_value());
    // Producers interleave freely, so order is fixed only within each one: next[p] holds the i due
    // from p, and a lost, repeated or swapped item breaks the match.
    EXPECT_EQ(item->second, next[item->first]++);
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(q.tryReceive(), std::nullopt);
}

}  // namespace
}  // namespace platform
