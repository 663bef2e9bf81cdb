// The preview's answers to a search: the body of the results page (laid
// out by the page template around it) and the JSON form the search box
// asks as the reader types. Links to the pages hold the server's base
// path; every text from the pages and the query is escaped.
#pragma once

#include <string>
#include <string_view>

#include "lib/search/index.hpp"

namespace velmo {

// Results a JSON answer lists.
inline constexpr std::size_t jsonResults = 8;

// The results: a heading with the query, the count, and per page its
// title as a link, its path, and its snippets with the matches in <mark>.
std::string searchResultsHTML(const lib::search::SearchAnswer& answer, std::string_view query,
                              std::string_view basePath);

// {"query": ..., "total": N, "results": [{"title", "path", "url",
// "snippets": [{"text", "marks": [[begin, end], ...]}]}]}, with the marks'
// offsets in UTF-16 code units (as JavaScript strings count).
std::string searchJSON(const lib::search::SearchAnswer& answer, std::string_view query, std::string_view basePath);

}  // namespace velmo
