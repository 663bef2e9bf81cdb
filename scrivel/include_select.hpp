// The parts of an included file that an include directive asks for: the
// lines between tag markers, line ranges, and a new indentation.
#pragma once

#include <string>
#include <string_view>

#include "scrivel/element.hpp"

namespace scrivel {

// The content with the directive's `tag`/`tags`, `lines` and `indent`
// attributes applied, in that order. Without them it is the content as it is.
// Tag marker lines ("tag::name[]", "end::name[]", usually in a comment) are
// left out of a tagged selection.
std::string selectIncluded(const elementAttribute& attrs, std::string_view content);

// The lines with the indentation their non-empty lines share replaced by
// n spaces (0 to 64).
std::string reindent(std::string_view text, long n);

}  // namespace scrivel
