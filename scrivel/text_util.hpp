// Small byte-string helpers of the block parser files.
#pragma once

#include <string>
#include <string_view>

#include "platform/fmt/ascii.hpp"

namespace scrivel::textutil {

inline constexpr std::string_view whiteSpace = " \t\n\v\f\r";

inline bool isSpace(char c) { return platform::isASCIISpace(static_cast<unsigned char>(c)); }
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAlnum(char c) { return platform::isASCIIAlnum(static_cast<unsigned char>(c)); }

inline std::string_view trim(std::string_view s, std::string_view set = whiteSpace) {
  auto b = s.find_first_not_of(set);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(set);
  return s.substr(b, e - b + 1);
}
inline std::string_view trimLeft(std::string_view s, std::string_view set = whiteSpace) {
  auto b = s.find_first_not_of(set);
  return b == std::string_view::npos ? std::string_view{} : s.substr(b);
}
inline std::string_view trimRight(std::string_view s, std::string_view set = whiteSpace) {
  auto e = s.find_last_not_of(set);
  return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}
template <class Text>  // std::string or smallString
inline void trimRightInPlace(Text& s, std::string_view set) {
  auto e = std::string_view(s).find_last_not_of(set);
  s.resize(e == std::string::npos ? 0 : e + 1);
}
inline std::string toLower(std::string_view s) { return platform::asciiLower(s); }
inline std::string toUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The index of the first occurrence of tok at or after `from` that is not
// escaped by a backslash, or npos. A backslash toggles an escape mark; the
// token's first byte met while the mark is set is literal and clears it;
// other bytes leave the mark unchanged.
inline std::size_t indexUnescape(std::string_view s, std::string_view tok, std::size_t from = 0) {
  bool esc = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      esc = !esc;
      continue;
    }
    if (c == tok[0]) {
      if (esc) {
        esc = false;
        continue;
      }
      if (i >= from && s.substr(i, tok.size()) == tok) return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace scrivel::textutil
