// Letter case, classes and trimming of ASCII text, independent of the locale.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// s with A-Z mapped to a-z; every other byte, UTF-8 included, unchanged.
inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A-Z, a-z or 0-9, as the "C" locale's isalnum, without its call.
inline bool isASCIIAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Space, tab, line feed, vertical tab, form feed or carriage return: the
// "C" locale's isspace, without its call.
inline bool isASCIISpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// s without the ASCII white space at either end.
inline std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isASCIISpace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && isASCIISpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace platform
