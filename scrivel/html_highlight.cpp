/*
 * Finds a listing's language and passes its code to the highlighter, which expects plain source,
 * so the escapes already in the code are undone first.
 */
#include "scrivel/html_highlight.hpp"

#include "lib/highlight/highlight.hpp"

namespace scrivel::html {

namespace {

// The listing's text before the special-character substitution, which
// wrote & < > as &amp; &lt; &gt; and nothing else.
std::string unescapeSpecialChars(std::string_view code) {
  std::string text;
  text.reserve(code.size());
  for (std::size_t i = 0; i < code.size();) {
    std::string_view rest = code.substr(i);
    if (rest.starts_with("&lt;")) {
      text += '<', i += 4;
    } else if (rest.starts_with("&gt;")) {
      text += '>', i += 4;
    } else if (rest.starts_with("&amp;")) {
      // One pass decodes one level: "&amp;lt;" yields "&lt;", since i has moved past the ampersand
      // and the rest is copied as it stands.
      text += '&', i += 5;
    } else {
      text += code[i++];
    }
  }
  return text;
}

}  // namespace

std::optional<std::string_view> listingLanguage(const Document& doc, const element* el) {
  if (const smallString* lang = el->attr("source"); lang != nullptr) return *lang;
  if (!el->hasStyle(styleSource)) return std::nullopt;
  if (const std::string* lang = doc.Attributes.get("source-language"); lang != nullptr) return *lang;
  return std::nullopt;
}

bool appendHighlightedListing(const Document& doc, std::string_view lang, std::string_view code, std::string& out) {
  // Literal "<" is already escaped at this point, so a raw one can only come from inserted markup.
  if (!doc.Attributes.has("source-highlighter") || code.find('<') != std::string_view::npos) return false;
  return highlight::Highlight(lang, unescapeSpecialChars(code), out);
}

}  // namespace scrivel::html
