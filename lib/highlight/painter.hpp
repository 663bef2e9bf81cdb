// Painting code with a language's highlight query: every capture of the
// query colours the bytes of its node, inner nodes over the nodes around
// them and, for one node, the first pattern over later ones; the runs of
// one colour are then written as spans of escaped text.
#pragma once

#include <string>
#include <string_view>

#include "languages.hpp"

namespace highlight {

// Appends code highlighted as HTML to out; false (out unchanged) when the
// parser gives up on it or the grammar's query does not compile.
bool paint(const grammar& g, std::string_view code, std::string& out);

}  // namespace highlight
