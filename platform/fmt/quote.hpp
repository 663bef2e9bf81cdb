// Go-style double-quoted strings ("%q"): printable UTF-8 kept, quotes and
// backslashes escaped, control characters as \n \t \r \a \b \f \v, other
// bytes as \xNN and non-printable code points as \uNNNN or \UNNNNNNNN.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string quote(std::string_view s);

// Appends the quoted form of s to out.
void appendQuoted(std::string& out, std::string_view s);

// Decodes one UTF-8 sequence at the start of s. Returns the code point and
// sets len to the bytes used; an invalid or truncated sequence gives
// 0xFFFD with len 1 (0 for empty input).
char32_t decodeRune(std::string_view s, std::size_t& len);

// Appends the UTF-8 encoding of a code point.
void appendRune(std::string& out, char32_t r);

// True when the code point is printable in the sense of Go's strconv:
// letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintRune(char32_t r);

}  // namespace platform
