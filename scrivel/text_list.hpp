// A list of short texts (an element's roles or options) in one word.
//
// Most attribute records have neither roles nor options, and those that
// have some hold one or two, so the list is a single pointer to a heap
// block - its size, its capacity, then the entries - instead of the three
// words of a std::vector; null while the list is empty.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <new>
#include <string_view>
#include <utility>

#include "scrivel/small_string.hpp"

namespace scrivel {

class textList {
 public:
  textList() noexcept = default;
  textList(std::initializer_list<std::string_view> init) {
    reserve(init.size());
    for (std::string_view s : init) emplace_back(s);
  }
  textList(const textList& o) {
    reserve(o.size());
    for (const smallString& s : o) emplace_back(s);
  }
  textList(textList&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
  textList& operator=(const textList& o) {
    if (this != &o) *this = textList(o);
    return *this;
  }
  textList& operator=(textList&& o) noexcept {
    if (this != &o) {
      destroy();
      block_ = std::exchange(o.block_, nullptr);
    }
    return *this;
  }
  ~textList() { destroy(); }

  std::size_t size() const noexcept { return block_ != nullptr ? block_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  const smallString* begin() const noexcept { return items(); }
  const smallString* end() const noexcept { return items() + size(); }
  smallString* begin() noexcept { return items(); }
  smallString* end() noexcept { return items() + size(); }
  const smallString& operator[](std::size_t i) const noexcept { return items()[i]; }
  smallString& operator[](std::size_t i) noexcept { return items()[i]; }
  const smallString& back() const noexcept { return items()[size() - 1]; }

  template <class... Args>
  smallString& emplace_back(Args&&... args) {
    smallString v(std::forward<Args>(args)...);  // before growing: args may name an entry
    if (size() == capacity()) reserve(std::max<std::size_t>(1, 2 * size()));
    smallString* at = new (items() + block_->size) smallString(std::move(v));
    ++block_->size;
    return *at;
  }
  void push_back(std::string_view s) { emplace_back(s); }
  void clear() noexcept { destroy(); }

  friend bool operator==(const textList& a, const textList& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  template <class C, class T>
  friend std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const textList& l) {
    os << '[';
    for (std::size_t i = 0; i < l.size(); ++i) os << (i > 0 ? ", " : "") << l[i];
    return os << ']';
  }

 private:
  struct header {
    std::size_t size;
    std::size_t capacity;
  };
  static_assert(sizeof(header) % alignof(smallString) == 0);
  header* block_ = nullptr;

  std::size_t capacity() const noexcept { return block_ != nullptr ? block_->capacity : 0; }
  smallString* items() const noexcept {
    return block_ != nullptr ? reinterpret_cast<smallString*>(reinterpret_cast<char*>(block_) + sizeof(header)) : nullptr;
  }
  void reserve(std::size_t n) {
    if (n <= capacity()) return;
    auto* b = static_cast<header*>(::operator new(sizeof(header) + n * sizeof(smallString)));
    b->size = 0;
    b->capacity = n;
    auto* to = reinterpret_cast<smallString*>(reinterpret_cast<char*>(b) + sizeof(header));
    for (std::size_t i = 0; i < size(); ++i) {
      new (to + i) smallString(std::move(items()[i]));
      ++b->size;
    }
    destroy();
    block_ = b;
  }
  void destroy() noexcept {
    if (block_ == nullptr) return;
    for (std::size_t i = 0; i < block_->size; ++i) items()[i].~smallString();
    ::operator delete(block_);
    block_ = nullptr;
  }
};

}  // namespace scrivel
