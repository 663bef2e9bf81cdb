// The state machine of contextual escaping: the context that follows a
// piece of a template's HTML text.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/template/context.hpp"

namespace platform::tmpl::detail {

// A context and the number of bytes of text consumed to reach it.
using Step = std::pair<Ctx, std::size_t>;

// The state an attribute value of kind `a` starts in.
St attrStartState(Attr a);

// Starts in `c`, consumes some of the front of `s`, and returns the context
// after it with the number of bytes consumed; a whole attribute value is
// decoded before it is followed.
Step contextAfterText(Ctx c, std::string_view s);

}  // namespace platform::tmpl::detail
