// The CSS classes of highlighted runs. Tree-sitter's capture names
// ("keyword.return", "string.special", ...) fold into a dozen classes that
// velmo.css colours for the light and the dark scheme; names such as
// punctuation and plain variables get no run at all.
#pragma once

#include <cstdint>
#include <string_view>

namespace highlight {

// The class number of a capture name; 0 for captures left uncoloured.
uint8_t classOfCapture(std::string_view capture);

// The CSS class of a class number other than 0 ("hl-keyword", ...).
std::string_view className(uint8_t cls);

}  // namespace highlight
