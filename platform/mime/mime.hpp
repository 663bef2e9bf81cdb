// MIME types by file extension and by content.
//
// TypeByExtension answers from a built-in table, extended by the host's
// /etc/mime.types; DetectContentType sniffs the first 512 bytes of a body
// with the WHATWG MIME Sniffing rules that an HTTP server applies to
// responses without a declared type. Both are safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform::mime {

// The MIME type for an extension such as ".css" (the leading dot included),
// or "" when there is none. Looked up as given first, then lower-cased, so
// ".HTML" finds ".html". Text types carry "; charset=utf-8".
std::string TypeByExtension(std::string_view ext);

// The number of leading bytes DetectContentType considers.
inline constexpr std::size_t sniffLen = 512;

// The sniffed type of data (only its first 512 bytes are looked at):
// a recognised signature's type, "text/plain; charset=utf-8" for text,
// otherwise "application/octet-stream". Never empty.
std::string DetectContentType(std::string_view data);

}  // namespace platform::mime
