// Constants of the template language as written in actions: quoted
// strings, character constants and numbers, read as Go reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::tmpl::detail {

// Go's strconv.Unquote for "..." and `...`; for '...' (charConst) it yields one rune.
bool unquote(std::string_view s, std::string& out, bool charConst = false);

// Parses an integer literal as strconv.ParseInt(s, 0, 64) does.
bool parseInt(std::string_view text, std::int64_t& out);

// Parses a floating-point literal (decimal or hexadecimal, underscores allowed).
bool parseFloat(std::string_view text, double& out);

}  // namespace platform::tmpl::detail
