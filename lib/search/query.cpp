/*
 * Cuts the query text into quoted phrases and unquoted runs, and turns each into an item of
 * indexes into one shared word list, leaving out repeats.
 */
#include "lib/search/query.hpp"

#include <algorithm>

#include "lib/search/words.hpp"

namespace lib::search {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void addItem(Query& q, std::string_view piece) {
  std::vector<std::uint8_t> item;
  for (auto& w : splitWords(piece)) {
    auto it = std::find(q.words.begin(), q.words.end(), w);
    if (it == q.words.end()) {
      // A piece that needs one more distinct word adds no item. The cap keeps indexes below 32, so
      // ranking can use them as bit numbers in a 32-bit mask.
      if (q.words.size() == maxQueryWords) return;
      q.words.push_back(std::move(w));
      it = q.words.end() - 1;
    }
    item.push_back(static_cast<std::uint8_t>(it - q.words.begin()));
  }
  if (item.empty() || std::find(q.items.begin(), q.items.end(), item) != q.items.end()) return;
  q.items.push_back(std::move(item));
}

}  // namespace

Query parseQuery(std::string_view text) {
  Query q;
  std::size_t i = 0;
  while (i < text.size()) {
    if (isSpace(text[i])) {
      ++i;
      continue;
    }
    std::size_t end;
    if (text[i] == '"') {
      // A phrase runs to the closing quote, or to the end without one.
      ++i;
      end = text.find('"', i);
      if (end == std::string_view::npos) end = text.size();
      addItem(q, text.substr(i, end - i));
      // Without a closing quote this lands one past the text's size, which still ends the loop.
      i = end + 1;
      continue;
    }
    end = i;
    while (end < text.size() && !isSpace(text[end]) && text[end] != '"') ++end;
    addItem(q, text.substr(i, end - i));
    i = end;
  }
  return q;
}

}  // namespace lib::search
