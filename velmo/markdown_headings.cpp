#include "velmo/markdown_headings.hpp"

#include <cmark-gfm.h>

#include <cstdint>

#include "platform/fmt/ascii.hpp"

namespace velmo {

std::string headingText(cmark_node* heading) {
  std::string text;
  cmark_iter* it = cmark_iter_new(heading);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(it);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        if (const char* lit = cmark_node_get_literal(node)) text += lit;
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        text += ' ';
        break;
      default:
        break;
    }
  }
  cmark_iter_free(it);
  return text;
}

namespace {

// The code point of the UTF-8 sequence at s[i] and its length; a broken
// sequence reads as its first byte alone.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) return {b, 1};
  char32_t cp = b & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {b, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

// Punctuation and symbols outside ASCII that GitHub drops too: the Latin-1
// signs, the general punctuation block (dashes, curly quotes, ellipsis),
// arrows, mathematical and technical signs, box drawing and shapes, and CJK
// punctuation.
bool isWidePunctuation(char32_t cp) {
  return (cp >= 0xA0 && cp <= 0xBF) || cp == 0xD7 || cp == 0xF7 || (cp >= 0x2000 && cp <= 0x2BFF) ||
         (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF01 && cp <= 0xFF0F);
}

// The lower-case letter of an upper-case one in the Latin, Greek and
// Cyrillic blocks; other code points as they are.
char32_t lowerLetter(char32_t cp) {
  if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) ||
      (cp >= 0x410 && cp <= 0x42F))
    return cp + 0x20;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
  if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x138 && cp != 0x149 && cp != 0x17F) {
    // Pairs: even upper, odd lower, except between U+0139 and U+0148 and
    // from U+0179 on, where the upper letter is the odd one.
    bool oddUpper = (cp >= 0x139 && cp <= 0x148) || cp >= 0x179;
    if ((cp % 2 == 1) == oddUpper) return cp + 1;
  }
  return cp;
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

}  // namespace

std::string headingSlug(std::string_view text) {
  std::string slug;
  slug.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (platform::isASCIIAlnum(c) || c == '_' || c == '-') {
        slug += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      } else if (c == ' ') {
        slug += '-';
      }
      ++i;
      continue;
    }
    auto [cp, len] = decode(text, i);
    char32_t lower = lowerLetter(cp);
    if (lower != cp)
      appendUTF8(slug, lower);
    else if (!isWidePunctuation(cp))
      slug.append(text.substr(i, len));
    i += len;
  }
  return slug;
}

std::string headingIDs::next(std::string_view text) {
  std::string base = headingSlug(text);
  // A heading of punctuation only still needs an id to link to.
  if (base.empty()) base = "section";
  std::string id = base;
  while (seen_.contains(id)) id = base + "-" + std::to_string(++seen_[base]);
  seen_[id] = 0;
  return id;
}

}  // namespace velmo
