// A bounded, blocking, closable queue between threads.
//
// send blocks while the queue is full and fails (returns false) once the
// queue is closed; receive blocks while the queue is empty and returns
// std::nullopt once the queue is closed and every queued item has been taken.
// Items queued before close are still delivered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

template <class T>
class Queue {
 public:
  // A capacity below one is taken as one.
  explicit Queue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Waits for room, then queues the item. False when the queue is closed
  // (also when it is closed while waiting); the item is then dropped.
  bool send(T item) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }

  // Queues the item only when there is room at once and the queue is open.
  bool trySend(T item) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }

  // Waits for an item. std::nullopt when the queue is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return popLocked();
  }

  // An item when one is queued now, std::nullopt otherwise.
  std::optional<T> tryReceive() {
    std::lock_guard lock(mu_);
    return popLocked();
  }

  // Waits at most the given time for an item. std::nullopt on time-out or
  // when the queue is closed and drained (closed() tells them apart).
  template <class Rep, class Period>
  std::optional<T> receiveFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    notEmpty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
    return popLocked();
  }

  // Closes the queue: waiting senders fail, waiting receivers drain what is
  // left and then get std::nullopt. Closing twice is harmless.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

  std::size_t capacity() const { return capacity_; }

 private:
  std::optional<T> popLocked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    notFull_.notify_one();
    return item;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;  // guards items_ and closed_
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace platform
