/*
 * Turns word matches into a few disjoint spans of a page. It opens a window at each match in
 * position order, ranks the windows by distinct items and greedily keeps those whose widened span
 * is clear of the ones already kept. The kept spans then go back into page order and receive their
 * marks.
 */
#include "lib/search/snippets.hpp"

#include <algorithm>

namespace lib::search {

std::vector<Span> chooseSpans(std::vector<Match> matches, std::size_t count) {
  if (matches.empty()) return {Span{0, leadingWords - 1, {}}};
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.pos < b.pos; });
  // For each match as a window's first: how many distinct items the
  // window holds and the match after its last.
  struct window {
    std::size_t first, end;
    std::uint32_t items;
  };
  std::vector<window> windows;
  windows.reserve(matches.size());
  std::vector<std::uint32_t> items;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    items.clear();
    std::size_t j = i;
    for (; j < matches.size() && matches[j].pos < matches[i].pos + snippetWindow; ++j) {
      if (std::find(items.begin(), items.end(), matches[j].item) == items.end()) items.push_back(matches[j].item);
    }
    windows.push_back({i, j, static_cast<std::uint32_t>(items.size())});
  }
  // Windows were built in page order, and a stable sort keeps that order among equal counts.
  std::stable_sort(windows.begin(), windows.end(), [](const window& a, const window& b) { return a.items > b.items; });
  std::vector<Span> spans;
  for (const window& w : windows) {
    if (spans.size() == count) break;
    const std::uint32_t from = matches[w.first].pos;
    std::uint32_t to = from;
    // The last match need not end last: a phrase at 10 with len 5 reaches word 14, past a single
    // word at 12.
    for (std::size_t k = w.first; k < w.end; ++k) to = std::max(to, matches[k].pos + matches[k].len - 1);
    // The start is held at 0 because the subtraction is unsigned: from 5 gives 0, from 20 gives
    // 12.
    const Span s{from > snippetContext ? from - snippetContext : 0, to + snippetContext, {}};
    // Windows that would overlap a chosen one add nothing new.
    bool overlaps = false;
    for (const Span& c : spans) overlaps = overlaps || (s.from <= c.to && c.from <= s.to);
    if (overlaps) continue;
    spans.push_back(s);
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  for (Span& s : spans) {
    for (const Match& m : matches) {
      // Looks at all matches, since the added context can reach some outside the window.
      if (m.pos + m.len - 1 < s.from || m.pos > s.to) continue;
      for (std::uint32_t k = 0; k < m.len; ++k) {
        if (m.pos + k >= s.from && m.pos + k <= s.to) s.marks.push_back(m.pos + k);
      }
    }
    std::sort(s.marks.begin(), s.marks.end());
    s.marks.erase(std::unique(s.marks.begin(), s.marks.end()), s.marks.end());
  }
  return spans;
}

}  // namespace lib::search
