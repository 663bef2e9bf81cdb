/*
 * Writes a string as a JSON literal in one walk from front to back. ASCII bytes go through a
 * switch of escapes, while anything from 0x80 up is decoded as a UTF-8 sequence and copied or
 * escaped whole. Each pass consumes at least one byte, so the loop ends on malformed input too.
 */
#include "platform/fmt/json.hpp"

#include "platform/fmt/quote.hpp"

namespace platform {

namespace {

void appendUnicodeEscape(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u00";
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 15]);
}

// One ASCII byte of a string.
void appendASCII(std::string& out, unsigned char c, const JSONStringStyle& style) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b':
    case '\f':
      if (style.shortBackspaceFormFeed) {
        out += c == '\b' ? "\\b" : "\\f";
        return;
      }
      break;
    case '<':
    case '>':
    case '&':
      if (style.htmlSafe) {
        appendUnicodeEscape(out, c);
        return;
      }
      break;
    default: break;
  }
  if (c < 0x20) {
    appendUnicodeEscape(out, c);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s, JSONStringStyle style) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      appendASCII(out, c, style);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t r = decodeRune(s.substr(i), len);
    // Length 1 marks a decoding failure. A U+FFFD that is really in the text decodes with length 3
    // and is copied below.
    if (r == 0xFFFD && len <= 1) {
      out += "\\ufffd";
      i += 1;
      continue;
    }
    if (style.htmlSafe && (r == 0x2028 || r == 0x2029)) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
}

}  // namespace platform
