// A search query: its words, folded as the index folds them, and the
// items a page may hold. An item is one word, or a phrase: words in
// double quotes ("live preview"), or a piece of the query that folding
// splits into several words ("e-mail", "3.x"), which match only in
// sequence. Repeated words and items count once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lib::search {

// Distinct words a query may have; those beyond are left out.
inline constexpr std::size_t maxQueryWords = 32;

struct Query {
  std::vector<std::string> words;                // distinct, in order of appearance
  std::vector<std::vector<std::uint8_t>> items;  // word indexes; more than one: a phrase
  bool empty() const { return items.empty(); }
};

Query parseQuery(std::string_view text);

}  // namespace lib::search
