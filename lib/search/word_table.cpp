/*
 * Finds whole words in a page's lower-cased text through a hash table built once per page. index()
 * must run after lower is set and again whenever it changes, because pos and tab hold offsets into
 * it. wordPositions probes that table and checks the bytes of each candidate, or searches the text
 * directly when the table is empty or the word contains white space.
 */
#include "lib/search/word_table.hpp"

#include <algorithm>

#include "lib/search/words.hpp"

namespace lib::search {

namespace {

bool hasSpace(std::string_view w) {
  for (unsigned char c : w) {
    if (isSpaceByte(c)) return true;
  }
  return false;
}

}  // namespace

std::uint32_t wordHash(std::string_view w) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : w) h = (h ^ c) * 16777619u;
  return h;
}

// A whole-word match of a word without white space is exactly a run of
// non-white-space bytes equal to the word, so the runs of a text, grouped
// by hash once, answer every later search with a table look-up.
void pageWords::index() {
  std::string_view text = lower;
  pos.clear();
  tab.clear();
  // Offsets are stored in 32 bits; a longer text leaves tab empty, which sends wordPositions to
  // the direct search.
  if (text.size() > UINT32_MAX) return;
  std::vector<std::uint64_t> runs;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpaceByte(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !isSpaceByte(static_cast<unsigned char>(text[i]))) ++i;
    // With the hash in the high half and the offset in the low half, one plain sort groups equal
    // hashes and orders offsets within each group.
    if (i > start) runs.push_back(std::uint64_t{wordHash(text.substr(start, i - start))} << 32 | start);
  }
  if (runs.empty()) return;
  std::sort(runs.begin(), runs.end());
  std::size_t groups = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (k == 0 || (runs[k] >> 32) != (runs[k - 1] >> 32)) ++groups;
  }
  // A power of two lets a mask pick the slot, and keeping at least half the slots free ensures
  // that every probe ends. For example, 5 groups get 16 slots.
  std::size_t slots = 4;
  while (slots < groups * 2) slots *= 2;
  tab.assign(slots * 3, 0);
  pos.reserve(runs.size());
  for (std::size_t k = 0; k < runs.size();) {
    const std::uint32_t h = static_cast<std::uint32_t>(runs[k] >> 32);
    const auto first = static_cast<std::uint32_t>(pos.size());
    for (; k < runs.size() && static_cast<std::uint32_t>(runs[k] >> 32) == h; ++k) {
      pos.push_back(static_cast<std::uint32_t>(runs[k]));
    }
    std::size_t slot = h & (slots - 1);
    while (tab[slot * 3 + 2] != 0) slot = (slot + 1) & (slots - 1);
    tab[slot * 3] = h;
    tab[slot * 3 + 1] = first;
    tab[slot * 3 + 2] = static_cast<std::uint32_t>(pos.size()) - first;
  }
}

void pageWords::prefetch(std::uint32_t hash) const {
  const std::size_t slots = tab.size() / 3;
  if (slots != 0) __builtin_prefetch(&tab[(hash & (slots - 1)) * 3]);
}

// text is declared first, so it is already lower-cased when hash and inTable are computed from it.
queryWord::queryWord(std::string_view w) : text(ToLower(w)), hash(wordHash(text)), inTable(!hasSpace(text)) {}

void wordPositions(const pageWords& page, const queryWord& word, std::vector<std::int64_t>& out) {
  std::string_view text = page.lower;
  if (word.text.empty()) return;
  if (page.tab.empty() || !word.inTable) {
    for (std::size_t i : WordIndexes(text, word.text)) out.push_back(static_cast<std::int64_t>(i));
    return;
  }
  const std::uint32_t h = word.hash;
  const std::size_t slots = page.tab.size() / 3;
  std::size_t slot = h & (slots - 1);
  for (; page.tab[slot * 3 + 2] != 0; slot = (slot + 1) & (slots - 1)) {
    // Another group's hash may occupy this slot, so probing moves on until a free slot shows the
    // word is absent.
    if (page.tab[slot * 3] != h) continue;
    const std::uint32_t first = page.tab[slot * 3 + 1], count = page.tab[slot * 3 + 2];
    for (std::uint32_t k = first; k < first + count; ++k) {
      const std::size_t p = page.pos[k];
      const std::size_t end = p + word.text.size();
      // Runs of another word with the same hash differ here.
      if (text.compare(p, word.text.size(), word.text) != 0) continue;
      // A longer run that shares the hash could begin with the word, so the run must end here too.
      if (end != text.size() && !isSpaceByte(static_cast<unsigned char>(text[end]))) continue;
      out.push_back(static_cast<std::int64_t>(p));
    }
    return;
  }
}

}  // namespace lib::search
