// One lock per key, for keys only a few threads use at a time (a page's
// path): a thread waits only for another that holds the same key, never
// for one that merely shares a slot of a fixed set of locks.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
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
  void acquire(const std::string& key) {
    std::unique_lock lock(mu_);
    while (held_.contains(key)) {
      ++waiting_;
      released_.wait(lock);
      --waiting_;
    }
    held_.insert(key);
  }

  void release(const std::string& key) {
    std::lock_guard lock(mu_);
    held_.erase(key);
    if (waiting_ > 0) released_.notify_all();
  }

  std::mutex mu_;  // guards held_ and waiting_
  std::condition_variable released_;
  std::unordered_set<std::string> held_;
  int waiting_ = 0;
};

}  // namespace platform
