// Painting code with a language's highlight query: every capture of the
// query colours the bytes of its node, inner nodes over the nodes around
// them and, for one node, the first pattern over later ones; the runs of
// one colour are then written as spans of escaped text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "languages.hpp"

namespace highlight {

// How long the parser may take over a block, in microseconds. Error
// recovery over text far from the language (lines of "==" in a Go block)
// can take the square of its length, seconds for 56 KB, so the parse is
// cut short and the block left plain. Ordinary code parses at well under a
// microsecond a byte, and under valgrind or a sanitizer still far below
// this limit, which only such text reaches.
std::uint64_t parseTimeLimit(std::size_t codeBytes);

// Appends code highlighted as HTML to out; false (out unchanged) when the
// parser gives up on it (or runs out of time) or the grammar's query does
// not compile.
bool paint(const grammar& g, std::string_view code, std::string& out, std::uint64_t parseMicros);
inline bool paint(const grammar& g, std::string_view code, std::string& out) {
  return paint(g, code, out, parseTimeLimit(code.size()));
}

}  // namespace highlight
