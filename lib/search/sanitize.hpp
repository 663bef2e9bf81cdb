// Plain text of an HTML page, for full-text search.
#pragma once

#include <string>
#include <string_view>

namespace lib::search {

// The text of the page with character references decoded: the content of
// title and script elements is left out (style text is kept), tags and
// comments are dropped, every run of tabs, newlines and spaces becomes one
// space, and carriage returns and vertical tabs are removed.
std::string Sanitize(std::string_view html);

}  // namespace lib::search
