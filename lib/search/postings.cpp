/*
 * Appends page entries to a shard's word lists and rewrites those lists without dead pages. Both
 * store page ids as differences, so lastPage must match the final entry in the list's bytes.
 * Cursor walks the same bytes and gets here, through getVarintTail, for values longer than one
 * byte.
 */
#include "lib/search/postings.hpp"

#include <cstring>

namespace lib::search {

void putVarint(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t bytes[5];
  std::uint8_t* end = bytes;
  writeVarint(end, v);
  out.insert(out.end(), bytes, end);
}

// Each byte adds seven bits, lowest first: 300 is stored as AC 02 and read as 0x2C + (2 << 7). The
// fifth byte, at shift 28, ends the value whatever its top bit says.
VarintTail getVarintTail(std::uint8_t first, const std::uint8_t* p) {
  std::uint32_t v = first & 0x7F;
  for (int shift = 7;; shift += 7) {
    const std::uint8_t b = *p++;
    v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
    if (b < 0x80 || shift >= 28) return {v, p};
  }
}

const Postings* Shard::find(std::string_view word) const {
  const std::uint32_t id = words.find(word, Dictionary::hash(word));
  return id == Dictionary::none ? nullptr : &lists[id];
}


void Shard::append(std::uint32_t list, PageID page, std::uint32_t titleCount, std::uint32_t bodyCount,
                   std::span<const std::uint8_t> positions) {
  Postings& p = lists[list];
  std::uint8_t head[4 * 5];
  std::uint8_t* end = head;
  // The page id must be above lastPage, or this unsigned difference wraps around.
  writeVarint(end, page - p.lastPage);
  writeVarint(end, titleCount);
  writeVarint(end, bodyCount);
  writeVarint(end, static_cast<std::uint32_t>(positions.size()));
  const auto headBytes = static_cast<std::size_t>(end - head);
  const std::size_t at = p.bytes.size();
  p.bytes.resize(at + headBytes + positions.size());
  std::uint8_t* out = p.bytes.data() + at;
  std::memcpy(out, head, headBytes);
  if (!positions.empty()) std::memcpy(out + headBytes, positions.data(), positions.size());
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
      // Differences are redone against the last kept entry: pages 3, 7, 12, stored as 3, 4, 5,
      // become 3, 9 once page 7 is dead.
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
    // Later appends take their difference from this id, which is 0 when no entry was kept.
    p.lastPage = prev;
  }
  deadEntries = 0;
}

std::size_t Shard::bytes() const {
  std::size_t n = lists.capacity() * sizeof(Postings);
  for (const auto& p : lists) n += p.bytes.capacity();
  return n + words.memory();
}

}  // namespace lib::search
