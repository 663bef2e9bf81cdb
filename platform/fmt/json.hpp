// JSON string literals, as the records of this system write them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// How appendJSONString escapes beyond quote, backslash, \n, \r and \t.
struct JSONStringStyle {
  // <, > and & as \u003c, \u003e and \u0026, and U+2028/U+2029 as \u2028
  // and \u2029, so the text can stand inside HTML and script elements.
  bool htmlSafe = false;
  // Backspace and form feed as \b and \f; otherwise as \u0008 and \u000c
  // like every other control character.
  bool shortBackspaceFormFeed = true;
};

// Appends s as a JSON string, quotes included. Control characters are
// escaped and invalid UTF-8 is written as \ufffd, so the result always
// parses.
void appendJSONString(std::string& out, std::string_view s, JSONStringStyle style = {});

}  // namespace platform
