#include "lib/search/postings.hpp"

namespace lib::search {

void putVarint(std::vector<std::uint8_t>& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

VarintTail getVarintTail(std::uint8_t first, const std::uint8_t* p) {
  std::uint32_t v = first & 0x7F;
  for (int shift = 7;; shift += 7) {
    const std::uint8_t b = *p++;
    v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
    if (b < 0x80 || shift >= 28) return {v, p};
  }
}

std::uint32_t Shard::listOf(std::string_view word) {
  if (auto it = ids.find(word); it != ids.end()) return it->second;
  const auto id = static_cast<std::uint32_t>(lists.size());
  ids.emplace(std::string(word), id);
  lists.emplace_back();
  return id;
}

const Postings* Shard::find(std::string_view word) const {
  auto it = ids.find(word);
  return it == ids.end() ? nullptr : &lists[it->second];
}

namespace {

std::uint32_t varintSize(std::uint32_t v) {
  std::uint32_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

// putVarint into room already made.
void writeVarint(std::uint8_t*& out, std::uint32_t v) {
  while (v >= 0x80) {
    *out++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(v);
}

}  // namespace

void Shard::append(std::uint32_t list, PageID page, std::uint32_t titleCount,
                   const std::vector<std::uint32_t>& positions) {
  Postings& p = lists[list];
  // The byte length of the differences goes first, so it is counted first.
  std::uint32_t len = 0, prev = 0;
  for (std::uint32_t pos : positions) {
    len += varintSize(pos - prev);
    prev = pos;
  }
  const auto count = static_cast<std::uint32_t>(positions.size());
  const std::uint32_t head[] = {page - p.lastPage, titleCount, count, len};
  std::size_t bytes = len;
  for (std::uint32_t v : head) bytes += varintSize(v);
  const std::size_t at = p.bytes.size();
  p.bytes.resize(at + bytes);
  std::uint8_t* out = p.bytes.data() + at;
  for (std::uint32_t v : head) writeVarint(out, v);
  prev = 0;
  for (std::uint32_t pos : positions) {
    writeVarint(out, pos - prev);
    prev = pos;
  }
  p.lastPage = page;
  ++p.live;
  ++liveEntries;
}

void Shard::compact(const std::function<bool(PageID)>& live) {
  std::vector<std::uint8_t> out;
  for (Postings& p : lists) {
    if (p.live == 0 && p.bytes.empty()) continue;
    out.clear();
    Cursor c(p);
    Entry e;
    PageID prev = 0;
    while (c.next(e)) {
      if (!live(e.page)) continue;
      putVarint(out, e.page - prev);
      prev = e.page;
      const std::uint8_t* rest = e.at;
      (void)Cursor::read(rest, 0);  // the entry's end
      // Everything after the page difference is copied as it is.
      const std::uint8_t* body = e.at;
      (void)getVarint(body);
      out.insert(out.end(), body, rest);
    }
    p.bytes.assign(out.begin(), out.end());
    p.bytes.shrink_to_fit();
    p.lastPage = prev;
  }
  deadEntries = 0;
}

std::size_t Shard::bytes() const {
  std::size_t n = lists.capacity() * sizeof(Postings);
  for (const auto& p : lists) n += p.bytes.capacity();
  // A dictionary node: the key, the list number, the cached hash and the
  // link; keys beyond the string's own buffer take their bytes besides.
  for (const auto& [k, v] : ids) n += sizeof(std::string) + 2 * sizeof(void*) + 8 + (k.size() > 15 ? k.capacity() + 1 : 0);
  n += ids.bucket_count() * sizeof(void*);
  return n;
}

}  // namespace lib::search
