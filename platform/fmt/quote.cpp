/*
 * Turns text into quoted literals by decoding one rune at a time and choosing how to write it.
 * decodeRune reports failure through its length, which lets the quoting loops tell a broken byte
 * from a genuine U+FFFD and step on by one byte. Strings and single runes share appendEscapedRune,
 * which relies on isPrintRune to decide between keeping a rune and escaping it.
 */
#include "platform/fmt/quote.hpp"

#include <utf8proc.h>

namespace platform {

char32_t decodeRune(std::string_view s, std::size_t& len) {
  if (s.empty()) {
    len = 0;
    return 0xFFFD;
  }
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  // Each failing path below returns with this length, so a caller steps over one bad byte and
  // tries again at the next.
  len = 1;
  if (c0 < 0x80) return c0;
  // The bounds test comes before the read, so a sequence cut off by the end of s counts as
  // invalid.
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 could only spell values below 0x80, so starting at 0xC2 rules out overlong
  // forms. C3 A9 gives (3 << 6) | 0x29, which is U+00E9.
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
    // F0 can begin an overlong form and F4 can reach past U+10FFFF, so the assembled value is
    // checked while len is still 1.
    if (r < 0x10000 || r > 0x10FFFF) return 0xFFFD;
    len = 4;
    return r;
  }
  return 0xFFFD;
}

// The limits are the first values that no longer fit in 7, 11 and 16 bits. U+00E9 takes the second
// branch and becomes C3 A9. Surrogates and values above U+10FFFF are not filtered here.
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
  // ASCII is settled without the library, which is why U+0020 counts as printable although its
  // category is rejected below.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CN:  // unassigned
    case UTF8PROC_CATEGORY_ZS:  // spaces other than U+0020
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:  // format characters: bidi controls, U+0600..U+0605, ...
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
      return false;
    default:
      return true;
  }
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, const char* prefix, char32_t r, int digits) {
  out += prefix;
  // Highest digit first: four digits use the shifts 12, 8, 4 and 0, so U+00A0 gives 00a0.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
}

// One rune inside quotes: the quote character and backslash escaped,
// printable runes kept (only ASCII ones with asciiOnly), the rest escaped.
void appendEscapedRune(std::string& out, char32_t r, char quoteChar, bool asciiOnly) {
  // Has to come before the printable test, since these characters are printable and would go out
  // bare. Only the quote in use is escaped: ' passes inside double quotes.
  if (r == static_cast<char32_t>(quoteChar) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (isPrintRune(r) && (!asciiOnly || r < 0x80)) {
    appendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out.append("\\a"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    case '\v': out.append("\\v"); return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    appendHex(out, "\\x", r, 2);
  } else if (r < 0x10000) {
    appendHex(out, "\\u", r, 4);
  } else {
    appendHex(out, "\\U", r, 8);
  }
}

bool isValidRune(char32_t r) { return r <= 0x10FFFF && (r < 0xD800 || r > 0xDFFF); }

}  // namespace

void appendQuoted(std::string& out, std::string_view s, bool asciiOnly) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    char32_t r = decodeRune(s.substr(i), len);
    if (r == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      appendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);  // a byte that is no UTF-8
      ++i;
      continue;
    }
    i += len;
    appendEscapedRune(out, r, '"', asciiOnly);
  }
  out.push_back('"');
}

void appendQuotedRune(std::string& out, char32_t r, bool asciiOnly) {
  out.push_back('\'');
  appendEscapedRune(out, isValidRune(r) ? r : 0xFFFD, '\'', asciiOnly);
  out.push_back('\'');
}

bool canBackquote(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    char32_t r = decodeRune(s.substr(i), len);
    i += len;
    if (len > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    // An invalid byte. A genuine U+FFFD has length 3 and went through the branch above.
    if (r == 0xFFFD) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return out;
}

}  // namespace platform
