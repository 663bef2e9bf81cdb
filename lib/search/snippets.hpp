// Where a result's snippets come from: the stretches of the page's body
// with the most distinct items of the query close together.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/search/page_text.hpp"

namespace lib::search {

// A match of one query item in a page body: its first word's number and
// how many words it spans (a phrase spans several).
struct Match {
  std::uint32_t pos;
  std::uint32_t len;
  std::uint32_t item;
};

inline constexpr std::uint32_t snippetWindow = 12;   // words a snippet's matches may span
inline constexpr std::uint32_t snippetContext = 8;   // words shown before and after them
inline constexpr std::uint32_t leadingWords = 24;    // a snippet of the body's start

// Up to `count` spans, in page order: the windows of snippetWindow words
// that hold the most distinct items (the earlier one on a tie), widened
// by snippetContext words on each side, with every match in them marked.
// Without matches, the body's first leadingWords words.
std::vector<Span> chooseSpans(std::vector<Match> matches, std::size_t count);

}  // namespace lib::search
