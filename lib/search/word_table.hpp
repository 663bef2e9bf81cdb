// The searchable text of one page: its plain text lower-cased, with a
// table of its words, and the query words that look themselves up in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lib::search {

// FNV-1a: cheap, and collisions only cost a comparison.
std::uint32_t wordHash(std::string_view w);

// The lower-cased plain text of a page and its words for quick look-up:
// pos holds the position of every run of non-white-space bytes, grouped
// by the run's hash and ascending within a group; tab is an
// open-addressing table of the groups, three numbers a slot (hash, first
// index into pos, count; count 0 marks a free slot), so that a search
// reads about one cache line of a page that lacks a word.
struct pageWords {
  std::string lower;
  std::vector<std::uint32_t> pos;
  std::vector<std::uint32_t> tab;

  // Fills pos and tab from lower.
  void index();
  // Asks for the table slot where hash starts, without waiting for it.
  void prefetch(std::uint32_t hash) const;
};

// A word of the query, lower-cased, with what its look-ups need: its
// hash, and whether a page's table of words can answer for it at all.
struct queryWord {
  std::string text;
  std::uint32_t hash;
  bool inTable;  // no white space in it: a whole run of a page's words

  explicit queryWord(std::string_view w);
};

// Appends the positions of word in the page's text, as WordIndexes gives them.
void wordPositions(const pageWords& page, const queryWord& word, std::vector<std::int64_t>& out);

}  // namespace lib::search
