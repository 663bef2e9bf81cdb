// Letter case of ASCII text, independent of the locale.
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

}  // namespace platform
