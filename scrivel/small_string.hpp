// A byte string of 16 bytes for the texts that every element of a tree
// carries (its raw text, attribute names and values).
//
// std::string takes 32 bytes whatever it holds; a document of formatted
// prose has about one element per 17 input bytes, so that record size is
// most of a parsed tree. smallString keeps up to 15 bytes in place and
// longer texts on the heap:
//
//   short: bytes 0-14 the text, byte 15 its length (0 to 15)
//   long:  bytes 0-7 the heap pointer, bytes 8-14 the length (56 bits),
//          byte 15 a tag: tagGrowing (the block holds capacityFor(size)
//          bytes, so appending byte by byte is amortised O(1)), tagExact
//          (the block holds exactly size bytes, after shrink_to_fit) or
//          tagBorrowed (the bytes lie in storage that someone else owns and
//          frees, see relocate; the text may still change in place, and
//          moves to a heap block of its own once it grows).
//
// Fields are read and written byte-wise with memcpy, so the layout does not
// depend on the byte order of the machine. The text is not terminated by a
// NUL byte: use view() (or the implicit std::string_view) to read it.
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace scrivel {

class smallString {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  smallString() noexcept { bytes_[shortMax] = 0; }
  smallString(std::string_view s) { init(s); }  // NOLINT: implicit, like std::string
  smallString(const char* s) { init(std::string_view(s)); }
  smallString(const std::string& s) { init(std::string_view(s)); }
  smallString(const smallString& o) { init(o.view()); }
  smallString(smallString&& o) noexcept {
    std::memcpy(bytes_, o.bytes_, sizeof bytes_);
    o.bytes_[shortMax] = 0;
  }
  ~smallString() { release(); }

  smallString& operator=(const smallString& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  smallString& operator=(smallString&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(bytes_, o.bytes_, sizeof bytes_);
      o.bytes_[shortMax] = 0;
    }
    return *this;
  }
  smallString& operator=(std::string_view s) { return assign(s); }
  smallString& operator=(const char* s) { return assign(std::string_view(s)); }
  smallString& operator=(const std::string& s) { return assign(std::string_view(s)); }

  // --- reading ---
  std::size_t size() const noexcept { return isLong() ? longSize() : bytes_[shortMax]; }
  std::size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  const char* data() const noexcept { return isLong() ? longPtr() : reinterpret_cast<const char*>(bytes_); }
  char* data() noexcept { return isLong() ? longPtr() : reinterpret_cast<char*>(bytes_); }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit by design
  std::string str() const { return std::string(view()); }
  explicit operator std::string() const { return str(); }
  // Bytes the text can grow to without a new block.
  std::size_t capacity() const noexcept {
    if (!isLong()) return shortMax;
    return bytes_[shortMax] == tagGrowing ? capacityFor(longSize()) : longSize();
  }
  // Whether the text lies in a heap block of its own (and not in place or
  // in storage given to relocate).
  bool onHeap() const noexcept { return isLong() && bytes_[shortMax] != tagBorrowed; }

  char operator[](std::size_t i) const noexcept { return data()[i]; }
  char& operator[](std::size_t i) noexcept { return data()[i]; }
  char front() const noexcept { return data()[0]; }
  char back() const noexcept { return data()[size() - 1]; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }

  std::size_t find(std::string_view s, std::size_t pos = 0) const noexcept { return view().find(s, pos); }
  std::size_t find(char c, std::size_t pos = 0) const noexcept { return view().find(c, pos); }
  std::string_view substr(std::size_t pos, std::size_t n = npos) const { return view().substr(pos, n); }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
  bool ends_with(char c) const noexcept { return view().ends_with(c); }

  // --- writing ---
  smallString& assign(std::string_view s) {
    if (s.size() <= capacity()) {  // memmove: s may be a part of this text
      // An empty view may hold no pointer at all, which memmove must not get.
      if (!s.empty()) std::memmove(data(), s.data(), s.size());
      setSize(s.size());
      return *this;
    }
    smallString t(s);
    return *this = std::move(t);
  }
  smallString& assign(std::string_view s, std::size_t pos, std::size_t n) { return assign(s.substr(pos, n)); }
  smallString& assign(std::size_t count, char c) {
    clear();
    return append(count, c);
  }
  smallString& append(std::string_view s) {
    const std::size_t n = size();
    if (s.empty()) return *this;
    if (n + s.size() > capacity()) {
      if (overlaps(s)) {
        std::string keep(s);
        grow(n + keep.size());
        std::memcpy(data() + n, keep.data(), keep.size());
        setSize(n + keep.size());
        return *this;
      }
      grow(n + s.size());
    }
    std::memmove(data() + n, s.data(), s.size());
    setSize(n + s.size());
    return *this;
  }
  smallString& append(std::size_t count, char c) {
    const std::size_t n = size();
    if (count > maxSize - n) throw std::length_error("smallString: text too long");
    if (n + count > capacity()) grow(n + count);
    std::memset(data() + n, c, count);
    setSize(n + count);
    return *this;
  }
  smallString& operator+=(std::string_view s) { return append(s); }
  smallString& operator+=(const char* s) { return append(std::string_view(s)); }
  smallString& operator+=(const std::string& s) { return append(std::string_view(s)); }
  smallString& operator+=(const smallString& s) { return append(s.view()); }
  smallString& operator+=(char c) {
    const std::size_t n = size();
    if (n + 1 > capacity()) grow(n + 1);
    data()[n] = c;
    setSize(n + 1);
    return *this;
  }
  void push_back(char c) { *this += c; }
  void pop_back() noexcept { setSize(size() - 1); }
  void clear() noexcept { setSize(0); }
  // Shortens the text, or lengthens it with `c` bytes.
  void resize(std::size_t n, char c = '\0') {
    const std::size_t s = size();
    if (n <= s)
      setSize(n);
    else
      append(n - s, c);
  }
  void reserve(std::size_t n) {
    if (n > capacity()) grow(n);
  }
  // Gives back room the text does not use: a short text moves in place, a
  // long one into a block of exactly its size.
  void shrink_to_fit() {
    if (!isLong()) return;
    const std::size_t n = longSize();
    if (bytes_[shortMax] != tagGrowing) return;
    if (n <= shortMax) {
      char* p = longPtr();
      std::memcpy(bytes_, p, n);
      bytes_[shortMax] = static_cast<unsigned char>(n);
      std::free(p);
      return;
    }
    char* p = static_cast<char*>(allocate(n));
    std::memcpy(p, longPtr(), n);
    std::free(longPtr());
    setLong(p, n, tagExact);
  }
  // Moves a heap text into `storage`, which holds at least size() bytes and
  // must outlive this string and whatever it is moved to; the heap block is
  // freed. Copies of the string get heap blocks of their own. The owner of
  // many small texts uses this to keep them without a heap block each.
  void relocate(char* storage) noexcept {
    if (!onHeap()) return;
    const std::size_t n = longSize();
    char* p = longPtr();
    std::memcpy(storage, p, n);
    std::free(p);
    setLong(storage, n, tagBorrowed);
  }
  void swap(smallString& o) noexcept {
    unsigned char t[sizeof bytes_];
    std::memcpy(t, bytes_, sizeof t);
    std::memcpy(bytes_, o.bytes_, sizeof t);
    std::memcpy(o.bytes_, t, sizeof t);
  }

  // --- comparing ---
  friend bool operator==(const smallString& a, const smallString& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const smallString& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const smallString& a, const char* b) noexcept { return a.view() == std::string_view(b); }
  friend bool operator==(const smallString& a, const std::string& b) noexcept { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const smallString& a, const smallString& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const smallString& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::strong_ordering operator<=>(const smallString& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const smallString& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  // --- joining into a std::string ---
  friend std::string operator+(const smallString& a, std::string_view b) { return join(a.view(), b); }
  friend std::string operator+(std::string_view a, const smallString& b) { return join(a, b.view()); }
  friend std::string operator+(const smallString& a, const char* b) { return join(a.view(), b); }
  friend std::string operator+(const char* a, const smallString& b) { return join(a, b.view()); }
  friend std::string operator+(const smallString& a, const std::string& b) { return join(a.view(), b); }
  friend std::string operator+(const std::string& a, const smallString& b) { return join(a, b.view()); }
  friend std::string operator+(std::string&& a, const smallString& b) { return std::move(a.append(b.view())); }
  friend std::string operator+(const smallString& a, const smallString& b) { return join(a.view(), b.view()); }
  friend std::string operator+(const smallString& a, char b) { return join(a.view(), std::string_view(&b, 1)); }

  template <class C, class T>
  friend std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, const smallString& s) {
    return os << s.view();
  }

 private:
  static constexpr std::size_t shortMax = 15;
  static constexpr unsigned char tagGrowing = 0x80;
  static constexpr unsigned char tagExact = 0x81;
  static constexpr unsigned char tagBorrowed = 0x82;
  static constexpr std::size_t maxSize = (std::size_t{1} << 56) - 1;

  alignas(8) unsigned char bytes_[16];

  static std::string join(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a);
    out.append(b);
    return out;
  }
  // The block size of a growing long text of n bytes: a power of two, at
  // least 32, so that appending doubles the block.
  static std::size_t capacityFor(std::size_t n) noexcept { return std::bit_ceil(std::max<std::size_t>(n, 32)); }
  static void* allocate(std::size_t n) {
    if (n > maxSize) throw std::length_error("smallString: text too long");
    void* p = std::malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }

  bool isLong() const noexcept { return (bytes_[shortMax] & 0x80) != 0; }
  char* longPtr() const noexcept {
    char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  std::size_t longSize() const noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      std::uint64_t w;
      std::memcpy(&w, bytes_ + 8, sizeof w);
      return static_cast<std::size_t>(w & maxSize);
    }
    std::size_t n = 0;
    for (int i = 6; i >= 0; --i) n = (n << 8) | bytes_[8 + i];
    return n;
  }
  void setLongSize(std::size_t n) noexcept {
    for (int i = 0; i < 7; ++i) bytes_[8 + i] = static_cast<unsigned char>(n >> (8 * i));
  }
  void setLong(char* p, std::size_t n, unsigned char tag) noexcept {
    std::memcpy(bytes_, &p, sizeof p);
    setLongSize(n);
    bytes_[shortMax] = tag;
  }
  // Sets the size within the current capacity. A growing text that shrinks
  // keeps its block, which holds at least capacityFor of any smaller size.
  void setSize(std::size_t n) noexcept {
    if (isLong())
      setLongSize(n);
    else
      bytes_[shortMax] = static_cast<unsigned char>(n);
  }
  // Makes room for n bytes (n > capacity()), keeping the text.
  void grow(std::size_t n) {
    const std::size_t cap = capacityFor(n);
    char* p = static_cast<char*>(allocate(cap));
    const std::size_t s = size();
    std::memcpy(p, data(), s);
    release();
    setLong(p, s, tagGrowing);
  }
  bool overlaps(std::string_view s) const noexcept {
    const char* b = data();
    return !s.empty() && std::less_equal<const char*>()(b, s.data()) && std::less<const char*>()(s.data(), b + capacity());
  }
  void init(std::string_view s) {
    if (s.size() <= shortMax) {
      if (!s.empty()) std::memcpy(bytes_, s.data(), s.size());
      bytes_[shortMax] = static_cast<unsigned char>(s.size());
      return;
    }
    // A text built in one piece is usually final: a block of its size.
    char* p = static_cast<char*>(allocate(s.size()));
    std::memcpy(p, s.data(), s.size());
    setLong(p, s.size(), tagExact);
  }
  void release() noexcept {
    if (onHeap()) std::free(longPtr());
    bytes_[shortMax] = 0;
  }
};

static_assert(sizeof(smallString) == 16);

}  // namespace scrivel

template <>
struct std::hash<scrivel::smallString> {
  std::size_t operator()(const scrivel::smallString& s) const noexcept { return std::hash<std::string_view>()(s.view()); }
};
