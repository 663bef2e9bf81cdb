#include "lib/search/words.hpp"

#include <cstring>

#include "platform/fmt/quote.hpp"

namespace lib::search {

std::vector<std::size_t> Indexes(std::string_view text, std::string_view token) {
  std::vector<std::size_t> out;
  if (text.empty() || token.empty()) return out;
  std::size_t from = 0;
  while (from + token.size() <= text.size()) {
    std::size_t i = text.find(token, from);
    if (i == std::string_view::npos) break;
    out.push_back(i);
    from = i + token.size();
  }
  return out;
}

bool isSpaceByte(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
}

std::vector<std::size_t> WordIndexes(std::string_view text, std::string_view word) {
  std::vector<std::size_t> out = Indexes(text, word);
  std::size_t kept = 0;
  for (std::size_t i : out) {
    bool startOk = i == 0 || isSpaceByte(static_cast<unsigned char>(text[i - 1]));
    std::size_t end = i + word.size();
    bool endOk = end == text.size() || isSpaceByte(static_cast<unsigned char>(text[end]));
    if (startOk && endOk) out[kept++] = i;
  }
  out.resize(kept);
  return out;
}

namespace {

// Unicode simple lower-case mapping for the scripts documentation is
// commonly written in; code points outside these ranges map to themselves.
char32_t lowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if ((r >= 0xC0 && r <= 0xDE && r != 0xD7)) return r + 32;        // Latin-1
  if (r >= 0x100 && r <= 0x17F) {                                   // Latin Extended-A
    if (r == 0x130) return 'i';
    if (r == 0x178) return 0xFF;
    if ((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) return (r % 2 == 1) ? r + 1 : r;
    if (r == 0x131 || r == 0x138 || r == 0x149 || r == 0x17F) return r;
    return (r % 2 == 0) ? r + 1 : r;
  }
  if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 32;        // Greek
  if (r == 0x386) return 0x3AC;
  if (r >= 0x388 && r <= 0x38A) return r + 37;
  if (r == 0x38C) return 0x3CC;
  if (r == 0x38E || r == 0x38F) return r + 63;
  if (r >= 0x410 && r <= 0x42F) return r + 32;                      // Cyrillic
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  if ((r >= 0x460 && r <= 0x481) || (r >= 0x48A && r <= 0x4BF) || (r >= 0x4D0 && r <= 0x52F))
    return (r % 2 == 0) ? r + 1 : r;
  if (r >= 0x531 && r <= 0x556) return r + 48;                      // Armenian
  if (r >= 0x1E00 && r <= 0x1EFF && r != 0x1E9E && !(r >= 0x1E96 && r <= 0x1E9F))
    return (r % 2 == 0) ? r + 1 : r;                                // Latin Extended Additional
  if (r == 0x1E9E) return 0xDF;
  if (r >= 0x2160 && r <= 0x216F) return r + 16;                    // Roman numerals
  if (r >= 0x24B6 && r <= 0x24CF) return r + 26;                    // circled letters
  if (r >= 0xFF21 && r <= 0xFF3A) return r + 32;                    // full-width Latin
  if (r >= 0x10400 && r <= 0x10427) return r + 40;                  // Deseret
  return r;
}

}  // namespace

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t r = platform::decodeRune(text.substr(i), len);
    platform::appendRune(out, lowerRune(r));
    i += len;
  }
  return out;
}

}  // namespace lib::search
