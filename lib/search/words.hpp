// Byte-text helpers for full-text search: token and whole-word positions,
// and lower-casing of UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lib::search {

// Positions of every non-overlapping occurrence of token in text, ascending.
// Empty when either is empty.
std::vector<std::size_t> Indexes(std::string_view text, std::string_view token);

// The positions of Indexes where the match is a whole word: preceded by the
// start of the text or a white-space byte, and followed by the end of the
// text or a white-space byte. Punctuation is no boundary.
std::vector<std::size_t> WordIndexes(std::string_view text, std::string_view word);

// True for the bytes that read as white-space code points: 0x09-0x0D, 0x20,
// 0x85 and 0xA0.
bool isSpaceByte(unsigned char c);

// Simple lower-case mapping over UTF-8; an invalid byte becomes U+FFFD.
std::string ToLower(std::string_view text);

}  // namespace lib::search
