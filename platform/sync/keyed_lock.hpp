// One lock per key, for keys only a few threads use at a time (a page's
// path): a thread waits only for another that holds the same key, never
// for one that merely shares a slot of a fixed set of locks.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace platform {

class KeyedLock {
 public:
  // Holds key for the lifetime of the guard.
  class Guard {
   public:
    Guard(KeyedLock& locks, std::string key) : locks_(locks), key_(std::move(key)) { locks_.acquire(key_); }
    ~Guard() { locks_.release(key_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    KeyedLock& locks_;
    const std::string key_;
  };

 private:
  // The held keys are spread over shards by their hash, each with its own
  // mutex: with one for all, every thread that writes a page queued on it
  // twice, and a holder descheduled for a moment stalled them all.
  struct alignas(64) shard {
    std::mutex mu;  // guards held and waiting
    std::condition_variable released;
    std::unordered_set<std::string> held;
    int waiting = 0;
  };
  static constexpr std::size_t shardCount = 64;

  shard& shardOf(const std::string& key) { return shards_[std::hash<std::string_view>{}(key) % shardCount]; }

  void acquire(const std::string& key) {
    shard& s = shardOf(key);
    std::unique_lock lock(s.mu);
    while (s.held.contains(key)) {
      ++s.waiting;
      s.released.wait(lock);
      --s.waiting;
    }
    s.held.insert(key);
  }

  void release(const std::string& key) {
    shard& s = shardOf(key);
    std::lock_guard lock(s.mu);
    s.held.erase(key);
    if (s.waiting > 0) s.released.notify_all();
  }

  std::array<shard, shardCount> shards_;
};

}  // namespace platform
