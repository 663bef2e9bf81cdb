// Go-style double-quoted strings ("%q"): printable UTF-8 kept, quotes and
// backslashes escaped, control characters as \n \t \r \a \b \f \v, other
// bytes as \xNN and non-printable code points as \uNNNN or \UNNNNNNNN.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string quote(std::string_view s);

// Appends the quoted form of s to out; with asciiOnly every rune from
// U+0080 up is escaped too (Go's strconv.QuoteToASCII).
void appendQuoted(std::string& out, std::string_view s, bool asciiOnly = false);

// Appends r as a Go character constant ('x', '\n', '\u2028'); a code point
// that is no valid rune becomes U+FFFD (strconv.QuoteRune, QuoteRuneToASCII).
void appendQuotedRune(std::string& out, char32_t r, bool asciiOnly = false);

// Whether s can be written between backquotes unchanged (strconv.CanBackquote).
bool canBackquote(std::string_view s);

// Decodes one UTF-8 sequence at the start of s. Returns the code point and
// sets len to the bytes used; an invalid or truncated sequence gives
// 0xFFFD with len 1 (0 for empty input).
char32_t decodeRune(std::string_view s, std::size_t& len);

// Appends the UTF-8 encoding of a code point.
void appendRune(std::string& out, char32_t r);

// True when the code point is printable in the sense of Go's strconv:
// letters, marks, numbers, punctuation, symbols and the ASCII space, by
// the categories of libutf8proc's Unicode tables.
bool isPrintRune(char32_t r);

}  // namespace platform
