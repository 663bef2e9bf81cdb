#include "platform/fmt/quote.hpp"

namespace platform {

char32_t decodeRune(std::string_view s, std::size_t& len) {
  if (s.empty()) {
    len = 0;
    return 0xFFFD;
  }
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  len = 1;
  if (c0 < 0x80) return c0;
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  if (c0 >= 0xC2 && c0 <= 0xDF && cont(1)) {
    len = 2;
    return static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F));
  }
  if (c0 >= 0xE0 && c0 <= 0xEF && cont(1) && cont(2)) {
    char32_t r = ((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;  // overlong or surrogate
    len = 3;
    return r;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t r = ((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return 0xFFFD;
    len = 4;
    return r;
  }
  return 0xFFFD;
}

void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool isPrintRune(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0)) return false;
  if (r == 0xAD) return false;                                   // soft hyphen (format)
  if (r >= 0x2000 && r <= 0x200F) return false;                  // spaces and zero-width marks
  if (r >= 0x2028 && r <= 0x202F) return false;                  // separators, bidi controls
  if (r >= 0x205F && r <= 0x206F) return false;                  // invisible operators
  if (r == 0x3000 || r == 0xFEFF || r == 0x1680) return false;   // ideographic space, BOM
  if (r >= 0xD800 && r <= 0xDFFF) return false;                  // surrogates
  if (r >= 0xE000 && r <= 0xF8FF) return false;                  // private use
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;                  // interlinear annotations
  if ((r & 0xFFFE) == 0xFFFE) return false;                      // noncharacters
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if (r >= 0xF0000) return false;                                // supplementary private use
  if (r >= 0xE0000 && r <= 0xE0FFF) return false;                // tags and variation selectors
  return r <= 0x10FFFF;
}

void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    char32_t r = decodeRune(s.substr(i), len);
    if (r == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      unsigned char byte = static_cast<unsigned char>(s[i]);
      out.append("\\x").push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0xF]);
      ++i;
      continue;
    }
    i += len;
    switch (r) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\a': out.append("\\a"); continue;
      case '\b': out.append("\\b"); continue;
      case '\f': out.append("\\f"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      case '\v': out.append("\\v"); continue;
      default: break;
    }
    if (isPrintRune(r)) {
      appendRune(out, r);
    } else if (r < 0x80) {
      out.append("\\x").push_back(hex[(r >> 4) & 0xF]);
      out.push_back(hex[r & 0xF]);
    } else if (r < 0x10000) {
      out.append("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(r >> shift) & 0xF]);
    } else {
      out.append("\\U");
      for (int shift = 28; shift >= 0; shift -= 4) out.push_back(hex[(r >> shift) & 0xF]);
    }
  }
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return out;
}

}  // namespace platform
