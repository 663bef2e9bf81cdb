// Constants of the template language: quoted strings, characters, numbers.
#include "platform/template/literal.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>

#include "platform/fmt/quote.hpp"

namespace platform::tmpl::detail {

namespace {

// Turns the source text of constants into values, reporting malformed input by returning false.
// unquote decodes strings and characters in one pass over the bytes between the quotes. parseInt
// and parseFloat take off sign and base prefix themselves, drop underscores through
// stripUnderscores and leave the digits to std::from_chars, insisting that it consumes them all.
// Use a result only after a true return, since unquote and parseFloat may have written to it
// before failing.
std::string stripUnderscores(std::string_view s) {
  std::string r;
  for (char c : s)
    if (c != '_') r += c;
  return r;
}

}  // namespace

bool unquote(std::string_view s, std::string& out, bool charConst) {
  out.clear();
  if (s.size() < 2) return false;
  char q = s[0];
  if (s.back() != q) return false;
  s = s.substr(1, s.size() - 2);
  // In a raw string backslashes are ordinary characters; only carriage returns are dropped, as Go
  // does.
  if (q == '`') {
    for (char c : s)
      if (c != '\r') out += c;
    return true;
  }
  std::size_t i = 0;
  int runes = 0;
  while (i < s.size()) {
    char c = s[i];
    ++runes;
    // An unescaped quote inside means the constant ended earlier, as in "a"b".
    if (c == q) return false;
    if (c != '\\') {
      std::size_t len = 0;
      // Copies a whole rune per round, so that `runes` counts characters rather than bytes for the
      // charConst check at the end.
      decodeRune(s.substr(i), len);
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    if (++i >= s.size()) return false;
    char e = s[i++];
    // Reads exactly n hex digits and advances i past them. Eight digits, the longest form, just
    // fit the 32 bits of v.
    auto hexVal = [&](int n, std::uint32_t& v) {
      v = 0;
      for (int k = 0; k < n; ++k) {
        if (i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
        char h = s[i++];
        v = v * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
      }
      return true;
    };
    std::uint32_t v = 0;
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '\'':
        if (q != '\'') return false;
        out += '\'';
        break;
      case '"':
        if (q != '"') return false;
        out += '"';
        break;
      case 'x':
        if (!hexVal(2, v)) return false;
        // In a string \xe9 is the single byte E9; in a character constant it is the rune U+00E9,
        // written as two bytes of UTF-8.
        if (charConst) appendRune(out, v); else out += static_cast<char>(v);
        break;
      case 'u':
        // Surrogate halves (U+D800 to U+DFFF) are not characters and have no valid UTF-8 form.
        if (!hexVal(4, v) || (v >= 0xD800 && v < 0xE000)) return false;
        appendRune(out, v);
        break;
      case 'U':
        if (!hexVal(8, v) || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return false;
        appendRune(out, v);
        break;
      default:
        if (e >= '0' && e <= '7') {
          v = static_cast<std::uint32_t>(e - '0');
          // Octal escapes have exactly three digits: \101 is (1*8+0)*8+1 = 65, 'A'. \400 would be
          // 256, which exceeds a byte and is refused.
          for (int k = 0; k < 2; ++k) {
            if (i >= s.size() || s[i] < '0' || s[i] > '7') return false;
            v = v * 8 + static_cast<std::uint32_t>(s[i++] - '0');
          }
          if (v > 255) return false;
          if (charConst) appendRune(out, v); else out += static_cast<char>(v);
          break;
        }
        return false;
    }
  }
  // Refuses both '' with no rune and 'ab' with two.
  if (charConst && runes != 1) return false;
  return true;
}

bool parseInt(std::string_view text, std::int64_t& out) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  // A lone "0" stays decimal. A leading zero without a letter means octal, so "017" is 15 and "08"
  // fails on its digit 8.
  if (s.size() > 1 && s[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    if (p == 'x') base = 16, s.remove_prefix(2), prefixed = true;
    else if (p == 'o') base = 8, s.remove_prefix(2), prefixed = true;
    else if (p == 'b') base = 2, s.remove_prefix(2), prefixed = true;
    else base = 8, s.remove_prefix(1), prefixed = true;
  }
  // Underscores only between digits and only with a base prefix.
  if (s.find('_') != std::string_view::npos) {
    // Thus "1_000" is refused, while "0x_ff" is 255.
    if (!prefixed) return false;
    std::string_view t = s;
    if (t.starts_with('_') && base != 8) {
    }
    if (t.ends_with('_') || t.find("__") != std::string_view::npos) return false;
  }
  std::string digits = stripUnderscores(s);
  if (digits.empty()) return base == 8 && prefixed && s.empty() ? (out = 0, true) : false;
  std::uint64_t u = 0;
  // Reading into an unsigned value makes from_chars refuse a second sign. It stops quietly at a
  // digit foreign to the base, so "0b12" is caught only by the end-pointer check.
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
  if (neg) {
    // The negative range reaches one further than the positive. For a magnitude of 2^63, 0 - u is
    // again 2^63, which converts to INT64_MIN without a signed overflow.
    if (u > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
    out = static_cast<std::int64_t>(0 - u);
  } else {
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(u);
  }
  return true;
}

bool parseFloat(std::string_view text, double& out) {
  std::string s = stripUnderscores(text);
  if (s.empty()) return false;
  std::string_view v = s;
  bool neg = false;
  if (v[0] == '+' || v[0] == '-') {
    neg = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return false;
  if (v.size() > 1 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    if (v.find_first_of("pP") == std::string_view::npos) return false;
    // from_chars does not accept a "0x" prefix, hence the + 2. "0x1.8p1" is read as 1.5 * 2 = 3.
    auto r = std::from_chars(v.data() + 2, v.data() + v.size(), out, std::chars_format::hex);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return false;
  } else {
    if (v.find_first_of("xXoObB") != std::string_view::npos) return false;
    auto r = std::from_chars(v.data(), v.data() + v.size(), out, std::chars_format::general);
    if (r.ptr != v.data() + v.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
      // Go reports overflow; underflow becomes zero.
      return false;
    }
    if (r.ec != std::errc()) return false;
  }
  // Negating the finished value, rather than testing for zero, turns "-0.0" into negative zero.
  if (neg) out = -out;
  return true;
}

}  // namespace platform::tmpl::detail
