// Preprocessor conditionals: ifdef::, ifndef::, ifeval:: and endif:: lines,
// which keep or drop the lines up to the matching endif before any other
// parsing sees them.
#pragma once

#include <optional>
#include <string_view>

#include "scrivel/document.hpp"

namespace scrivel {

// One conditional directive line, read against the attributes as they stand.
struct conditionalLine {
  enum Form { Open, Close, Inline };
  Form form = Open;
  bool holds = false;     // Open and Inline: the condition is true
  std::string_view text;  // Inline: the text kept when the condition holds
};

// The directive on `line`, or nothing when the line is not one. Attributes
// names are tested in `doc`; ifeval compares numbers or quoted strings after
// replacing attribute references.
std::optional<conditionalLine> parseConditional(const Document& doc, std::string_view line);

}  // namespace scrivel
