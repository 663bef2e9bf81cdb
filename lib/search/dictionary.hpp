// The words of one shard of the index, each with its number: 0 for the
// first word added, 1 for the next, and so on (the number of its list).
//
// An open-addressing table: each slot holds the upper half of a word's
// hash and its number, so that a look-up compares a word's bytes only
// with words of the same hash; the words' bytes are kept one after the
// other in one buffer. A word is hashed once by the caller (see hash) and
// the hash serves every look-up of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace lib::search {

class Dictionary {
 public:
  static constexpr std::uint32_t none = UINT32_MAX;

  static std::uint64_t hash(std::string_view word);

  // The number of the word, or none.
  std::uint32_t find(std::string_view w, std::uint64_t h) const {
    if (slots_.empty()) return none;
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = h & ~std::uint64_t{0xFFFFFFFF};
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint64_t s = slots_[i];
      if (s == 0) return none;
      if ((s & ~std::uint64_t{0xFFFFFFFF}) != tag) continue;
      const auto n = static_cast<std::uint32_t>(s) - 1;
      if (sameBytes(word(n), w)) return n;
    }
  }
  // The number of the word, added as the next number when missing.
  std::uint32_t add(std::string_view w, std::uint64_t h) {
    const std::uint32_t n = find(w, h);
    return n != none ? n : insert(w, h);
  }

  std::size_t size() const { return ends_.size(); }
  std::string_view word(std::uint32_t n) const {
    const std::uint32_t begin = n == 0 ? 0 : ends_[n - 1];
    return std::string_view(bytes_).substr(begin, ends_[n] - begin);
  }
  // Bytes held.
  std::size_t memory() const;

 private:
  static std::uint64_t slotOf(std::uint64_t h, std::uint32_t n) { return (h & ~std::uint64_t{0xFFFFFFFF}) | (n + 1); }
  static bool sameBytes(std::string_view a, std::string_view b);
  // Adds a word that is missing.
  std::uint32_t insert(std::string_view w, std::uint64_t h);
  void grow();

  std::vector<std::uint64_t> slots_;  // 0 when empty; a power of two of them
  std::vector<std::uint32_t> ends_;   // by number: where the word's bytes end in bytes_
  std::string bytes_;
};

// Eight bytes at a time, the last load overlapping the one before, then
// a finish that spreads every input bit over the whole hash, as both its
// halves are used.
inline std::uint64_t Dictionary::hash(std::string_view word) {
  auto load = [&](std::size_t at, std::size_t bytes) {
    std::uint64_t v = 0;
    std::memcpy(&v, word.data() + at, bytes);
    return v;
  };
  auto mix = [](std::uint64_t h, std::uint64_t v) {
    h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
  };
  const std::size_t n = word.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 < n; i += 8) h = mix(h, load(i, 8));
    h = mix(h, load(n - 8, 8));
  } else if (n >= 4) {
    h = mix(h, load(0, 4) << 32 | load(n - 4, 4));
  } else if (n > 0) {
    h = mix(h, load(0, 1) << 16 | load(n / 2, 1) << 8 | load(n - 1, 1));
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// Words are short: they are compared in a few loads of eight or four
// bytes, the last of which may overlap the one before.
inline bool Dictionary::sameBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  auto same = [&](std::size_t at, std::size_t bytes) {
    std::uint64_t u = 0, v = 0;
    std::memcpy(&u, x + at, bytes);
    std::memcpy(&v, y + at, bytes);
    return u == v;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (!same(i, 8)) return false;
    }
    return same(n - 8, 8);
  }
  if (n >= 4) return same(0, 4) && same(n - 4, 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

}  // namespace lib::search
