// Callouts: the numbers "<1>" at the ends of the lines of a listing, which
// the list of "<1> text" items after the listing explains.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scrivel {

// Rewrites the callout numbers at the ends of the lines of an escaped
// listing text ("&lt;1&gt;", also behind a comment marker "// ", "# ",
// "-- " or ";; " that only guards them) as callout marks; nothing when the
// text has none.
std::optional<std::string> withCallouts(std::string_view text);

// The number of a callout list item line "<1> text" ("<.> text" counts as
// 0: the next number), or -1 when the line is not one.
int calloutItemNumber(std::string_view line);

}  // namespace scrivel
