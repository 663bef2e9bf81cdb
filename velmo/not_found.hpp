// The preview's answer to a browser asking for a page that does not exist:
// a small page in the site's look, still with status 404.
#pragma once

#include <string>
#include <string_view>

#include "lib/http/types.hpp"
#include "velmo/converter.hpp"

namespace velmo {

// Whether the client takes HTML: its Accept header names text/html.
bool acceptsHTML(const lib::http::Request& r);

// The page through the page template: the path asked for and a link to
// the root of the site (under basePath); the template's search box points
// to the site's search.
Result<std::string> notFoundPage(const Converter& conv, std::string_view path, std::string_view basePath);

// Answers r with status 404: the page for a browser, the plain text
// "404 page not found" for any other client or when the page cannot be
// made.
void writeNotFound(lib::http::ResponseWriter& w, const lib::http::Request& r, const Converter& conv,
                   std::string_view basePath);

}  // namespace velmo
