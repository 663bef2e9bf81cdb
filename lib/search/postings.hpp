// The inverted lists of the index. A shard holds a dictionary of words and,
// per word, the pages holding it in ascending page id, each entry written
// as variable-length integers:
//   page id (as the difference to the previous entry's), title count,
//   body count, byte length of the positions, then the body positions
//   (word numbers in the body, each as the difference to the previous one).
// Entries of pages that were replaced or removed stay in the lists until
// the shard is compacted; readers skip them by the page's liveness.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/search/dictionary.hpp"

namespace lib::search {

using PageID = std::uint32_t;

// Writes one value (at most five bytes) at out and moves out past it.
inline void writeVarint(std::uint8_t*& out, std::uint32_t v) {
  while (v >= 0x80) {
    *out++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(v);
}
void putVarint(std::vector<std::uint8_t>& out, std::uint32_t v);
// A value of several bytes whose first byte was `first` and whose other
// bytes start at `rest`, and where it ends. Both come back by value, so
// that a reader's position can stay in a register.
struct VarintTail {
  std::uint32_t value;
  const std::uint8_t* end;
};
VarintTail getVarintTail(std::uint8_t first, const std::uint8_t* rest);
// Reads one value and moves p past it. Most values in the lists (counts
// and differences) fit in one byte: that case is inline.
inline std::uint32_t getVarint(const std::uint8_t*& p) {
  const std::uint8_t b = *p++;
  if (b < 0x80) return b;
  const VarintTail t = getVarintTail(b, p);
  p = t.end;
  return t.value;
}

struct Postings {
  std::vector<std::uint8_t> bytes;
  PageID lastPage = 0;
  // Entries appended (each of a live page then): no fewer than the list
  // holds, since compaction only takes entries out.
  std::uint32_t live = 0;
};

// One entry as a reader sees it.
struct Entry {
  PageID page = 0;
  std::uint32_t titleCount = 0, bodyCount = 0;
  const std::uint8_t* positions = nullptr;  // bodyCount differences
  const std::uint8_t* at = nullptr;         // where the entry starts
};

// Reads the entries of a list in order.
class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(const Postings& p) : p_(p.bytes.data()), end_(p.bytes.data() + p.bytes.size()) {}
  // Reads one entry starting at `at` (of a list whose previous entry had
  // page id `prev`).
  static Entry read(const std::uint8_t*& at, PageID prev) {
    Entry e;
    e.at = at;
    e.page = prev + getVarint(at);
    e.titleCount = getVarint(at);
    e.bodyCount = getVarint(at);
    const std::uint32_t len = getVarint(at);
    e.positions = at;
    at += len;
    return e;
  }
  bool next(Entry& e) {
    if (p_ == end_) return false;
    e = read(p_, page_);
    page_ = e.page;
    return true;
  }

 private:
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  PageID page_ = 0;
};

struct stringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One shard of the index: its pages are those whose path hashes to it.
struct Shard {
  Dictionary words;  // a word's number is its list's
  std::vector<Postings> lists;
  std::uint64_t deadEntries = 0, liveEntries = 0;

  // The list of a word (h: its Dictionary::hash), made when missing.
  std::uint32_t listOf(std::string_view word, std::uint64_t h) {
    const std::uint32_t id = words.add(word, h);
    if (id == lists.size()) lists.emplace_back();
    return id;
  }
  const Postings* find(std::string_view word) const;
  // Appends an entry for a page newer than every page in the list: its
  // counts, and its body positions already written as the entry holds
  // them (count differences, see above).
  void append(std::uint32_t list, PageID page, std::uint32_t titleCount, std::uint32_t bodyCount,
              std::span<const std::uint8_t> positions);
  // Rewrites every list without the entries of dead pages.
  void compact(const std::function<bool(PageID)>& live);
  // Bytes held, by the lists and the dictionary.
  std::size_t bytes() const;
};

}  // namespace lib::search
