// Highlighted listings: the code of a source block in a known language as
// coloured runs, while the document keeps its source-highlighter attribute
// (set by default; ":source-highlighter!:" turns highlighting off).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "scrivel/document.hpp"

namespace scrivel::html {

// The language of a listing: its [source,lang], else the document's
// source-language for a [source] block; null for other blocks.
std::optional<std::string_view> listingLanguage(const Document& doc, const element* el);

// Appends the listing's code highlighted; false (out unchanged) when
// highlighting is off, the language unknown, or the code holds markup
// from its substitutions (callouts, macros), which is left as it is.
bool appendHighlightedListing(const Document& doc, std::string_view lang, std::string_view code, std::string& out);

}  // namespace scrivel::html
