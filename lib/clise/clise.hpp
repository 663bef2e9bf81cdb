// A fixed-capacity circular list with its own lock: pushing past the
// capacity overwrites the oldest values. With capacity one it always holds
// the value pushed last.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace lib::clise {

template <class T>
class Clise {
 public:
  explicit Clise(std::size_t size) : v_(size == 0 ? 1 : size), size_(size == 0 ? 1 : size) {}

  void Push(std::initializer_list<T> values) {
    std::lock_guard lock(mu_);
    for (const T& x : values) pushLocked(x);
  }
  void Push(const T& x) {
    std::lock_guard lock(mu_);
    pushLocked(x);
  }

  // The values held, oldest first.
  std::vector<T> Slice() const {
    std::lock_guard lock(mu_);
    std::vector<T> out;
    if (over_) {
      for (std::size_t i = last_; i < size_; ++i) out.push_back(v_[i]);
    }
    for (std::size_t i = 0; i < last_; ++i) out.push_back(v_[i]);
    return out;
  }

  // Drops every value.
  void Reset() {
    std::lock_guard lock(mu_);
    v_.assign(size_, T{});
    last_ = 0;
    over_ = false;
  }

 private:
  void pushLocked(const T& x) {
    v_[last_] = x;
    ++last_;
    if (last_ == size_) {
      last_ = 0;
      over_ = true;
    }
  }

  mutable std::mutex mu_;  // guards v_, last_ and over_
  std::vector<T> v_;
  std::size_t size_;
  std::size_t last_ = 0;
  bool over_ = false;
};

}  // namespace lib::clise
