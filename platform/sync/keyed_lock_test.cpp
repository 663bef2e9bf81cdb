#include "platform/sync/keyed_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

// A held key keeps out only the threads that want the same key.
TEST(KeyedLock, SameKeyWaitsOtherKeysGoOn) {
  KeyedLock locks;
  std::atomic<bool> otherDone{false}, sameDone{false};
  std::thread same;
  {
    KeyedLock::Guard held(locks, "a.html");
    // Would never end if another key waited for this one.
    std::thread([&] {
      KeyedLock::Guard g(locks, "b.html");
      otherDone = true;
    }).join();
    EXPECT_TRUE(otherDone);

    same = std::thread([&] {
      KeyedLock::Guard g(locks, "a.html");
      sameDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(sameDone) << "a second holder of the same key";
  }
  same.join();  // would never end if the release let no waiter in
  EXPECT_TRUE(sameDone);
}

}  // namespace
}  // namespace platform
