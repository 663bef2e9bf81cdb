// The named attributes of one element: a small map from name to value.
//
// An element carries a handful of attributes at most (a link its address,
// target and rel; an image its source, text and sizes), so they are kept
// in one vector sorted by name rather than a node per entry: a look-up is
// a binary search over a few entries, an entry is 32 bytes. Iteration is
// in name order, as with std::map. Adding an entry may move the others, so
// pointers and iterators into the map hold only until an entry is added or
// erased (changing a value in place keeps them).
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "scrivel/small_string.hpp"

namespace scrivel {

struct attributeEntry {
  smallString first;           // the name
  mutable smallString second;  // the value; entries are ordered by name only, so it may change in place
};

class attributeMap {
  struct byName {
    using is_transparent = void;
    bool operator()(const attributeEntry& a, const attributeEntry& b) const { return a.first.view() < b.first.view(); }
    bool operator()(const attributeEntry& a, std::string_view b) const { return a.first.view() < b; }
    bool operator()(std::string_view a, const attributeEntry& b) const { return a < b.first.view(); }
  };
  using bigSet = std::set<attributeEntry, byName>;

 public:
  // Entries up to this count live in the sorted vector; a map that grows
  // past it (a long attribute list written by hand) moves them into a
  // balanced tree, so that adding many entries stays O(log n) each.
  static constexpr std::size_t vectorMax = 16;

  // Iterates in name order over whichever storage is in use.
  class const_iterator {
   public:
    using value_type = attributeEntry;
    using reference = const attributeEntry&;
    using pointer = const attributeEntry*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const { return p_ != nullptr ? *p_ : *s_; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (p_ != nullptr)
        ++p_;
      else
        ++s_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++*this;
      return t;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.p_ == b.p_ && a.s_ == b.s_; }

   private:
    friend class attributeMap;
    explicit const_iterator(const attributeEntry* p) : p_(p) {}
    explicit const_iterator(bigSet::const_iterator s) : s_(s) {}
    const attributeEntry* p_ = nullptr;
    bigSet::const_iterator s_{};
  };
  using iterator = const_iterator;
  using value_type = attributeEntry;

  attributeMap() = default;
  attributeMap(std::initializer_list<std::pair<std::string_view, std::string_view>> init) {
    for (const auto& [k, v] : init) insert_or_assign(k, v);
  }
  attributeMap(const attributeMap& o) : entries_(o.entries_) {
    if (o.big_) big_ = std::make_unique<bigSet>(*o.big_);
  }
  attributeMap& operator=(const attributeMap& o) {
    if (this != &o) *this = attributeMap(o);
    return *this;
  }
  attributeMap(attributeMap&&) noexcept = default;
  attributeMap& operator=(attributeMap&&) noexcept = default;
  ~attributeMap() = default;

  std::size_t size() const noexcept { return big_ ? big_->size() : entries_.size(); }
  bool empty() const noexcept { return size() == 0; }
  const_iterator begin() const noexcept { return big_ ? const_iterator(big_->begin()) : const_iterator(vbegin()); }
  const_iterator end() const noexcept { return big_ ? const_iterator(big_->end()) : const_iterator(vbegin() + entries_.size()); }

  const_iterator find(std::string_view name) const {
    if (big_) return const_iterator(big_->find(name));
    auto it = lowerBound(name);
    return it != entries_.end() && it->first == name ? const_iterator(&*it) : end();
  }
  bool contains(std::string_view name) const { return find(name) != end(); }
  std::size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }
  const smallString& at(std::string_view name) const {
    auto it = find(name);
    if (it == end()) throw std::out_of_range("attributeMap::at");
    return it->second;
  }

  // Sets the value of `name`, adding the entry when absent.
  smallString& insert_or_assign(std::string_view name, std::string_view value) {
    smallString& v = (*this)[name];
    v = value;
    return v;
  }
  // The value of `name`, added empty when absent.
  smallString& operator[](std::string_view name) {
    if (!big_) {
      auto at = lowerBound(name);
      auto pos = static_cast<std::size_t>(at - entries_.cbegin());
      if (at != entries_.end() && at->first == name) return entries_[pos].second;
      if (entries_.size() < vectorMax) {
        // Entries are added one by one and few: grow the vector by one
        // entry at a time instead of doubling it, so no spare room is kept.
        if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() + 1);
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(pos), attributeEntry{smallString(name), smallString()});
        return entries_[pos].second;
      }
      big_ = std::make_unique<bigSet>(std::make_move_iterator(entries_.begin()), std::make_move_iterator(entries_.end()));
      std::vector<attributeEntry>().swap(entries_);
    }
    auto it = big_->find(name);
    if (it == big_->end()) it = big_->insert(attributeEntry{smallString(name), smallString()}).first;
    return it->second;
  }
  std::size_t erase(std::string_view name) {
    if (big_) {
      auto it = big_->find(name);
      if (it == big_->end()) return 0;
      big_->erase(it);
      return 1;
    }
    auto it = lowerBound(name);
    if (it == entries_.end() || it->first != name) return 0;
    entries_.erase(it);
    return 1;
  }

  friend bool operator==(const attributeMap& a, const attributeMap& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const attributeEntry& x, const attributeEntry& y) { return x.first == y.first && x.second == y.second; });
  }
  template <class C, class T>
  friend std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const attributeMap& m) {
    os << '{';
    for (const auto& [k, v] : m) os << ' ' << k << '=' << v;
    return os << " }";
  }

 private:
  std::vector<attributeEntry> entries_;  // sorted by name, while small
  std::unique_ptr<bigSet> big_;          // all entries, once the map grew past vectorMax

  const attributeEntry* vbegin() const noexcept { return entries_.data(); }
  std::vector<attributeEntry>::const_iterator lowerBound(std::string_view name) const {
    return std::lower_bound(entries_.cbegin(), entries_.cend(), name, byName());
  }
};

}  // namespace scrivel
