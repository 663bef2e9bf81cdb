// Letter case and classes of ASCII text, independent of the locale.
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

}  // namespace platform
