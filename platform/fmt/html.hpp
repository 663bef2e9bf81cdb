// HTML escaping: byte replacement tables, the scan that skips the bytes a
// table leaves alone eight at a time, and the escapers built on them.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// What to write for each ASCII byte that must not pass through, and the
// bytes that stop a scan: `stopASCII` holds the replaced ones, `stopAll`
// also every byte of a multi-byte sequence, for scans that look at runes.
struct ByteEscapes {
  std::array<const char*, 128> repl{};
  std::array<bool, 256> stopASCII{};
  std::array<bool, 256> stopAll{};

  constexpr ByteEscapes() = default;
  constexpr ByteEscapes(std::initializer_list<std::pair<char, const char*>> pairs) {
    for (const auto& [c, with] : pairs) set(c, with);
  }
  // Replaces c by `with`; a null `with` lets c pass through again.
  constexpr void set(char c, const char* with) {
    auto b = static_cast<unsigned char>(c);
    repl[b] = with;
    stopASCII[b] = with != nullptr;
    stopAll[b] = with != nullptr;
    for (int k = 128; k < 256; ++k) stopAll[k] = true;
  }
};

// The first index from i on whose byte is in stop, or s.size(). Eight
// bytes are looked up per step with a single branch: most text has long
// runs that pass through unchanged.
inline std::size_t skipPlain(std::string_view s, std::size_t i, const bool* stop) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i + 8 <= s.size() && !(stop[p[i]] | stop[p[i + 1]] | stop[p[i + 2]] | stop[p[i + 3]] | stop[p[i + 4]] |
                                stop[p[i + 5]] | stop[p[i + 6]] | stop[p[i + 7]])) {
    i += 8;
  }
  while (i < s.size() && !stop[p[i]]) ++i;
  return i;
}

// Appends s with every byte the table replaces written as its replacement;
// runs that pass through are copied in one piece. Non-ASCII bytes pass.
void appendEscaped(std::string& out, std::string_view s, const ByteEscapes& table);
// s escaped by the table, as a new string.
std::string escapeWith(std::string_view s, const ByteEscapes& table);

// Element text: & < > as &amp; &lt; &gt;. Quotes pass, so the result may
// stand between tags but not inside an attribute value.
inline constexpr ByteEscapes htmlTextEscapes{{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}};
void appendHTMLText(std::string& out, std::string_view s);
std::string escapeHTMLText(std::string_view s);

// Element text or a quoted attribute value: & < > " ' as &amp; &lt; &gt;
// &#34; &#39; (numeric references, which every HTML version reads).
inline constexpr ByteEscapes htmlEscapes{
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&#34;"}, {'\'', "&#39;"}};
void appendHTML(std::string& out, std::string_view s);
std::string escapeHTML(std::string_view s);

}  // namespace platform
