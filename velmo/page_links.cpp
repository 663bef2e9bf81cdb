/*
 * Makes one forward pass over HTML text and gathers link targets and link destinations, without
 * building a tree. scanPageLinks looks for each '<' and passes the rest of a start tag to
 * readAttributes, which hands raw values back through a callback; decodeReferences turns those
 * into plain text before they are stored. Broken markup is no error: what is left open runs to the
 * end of the text, and what was found so far is returned.
 */
#include "velmo/page_links.hpp"

#include <cstdlib>

#include "platform/fmt/ascii.hpp"
#include "platform/fmt/quote.hpp"

namespace velmo {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Decodes the character references an attribute value written by the
// converters can hold: numeric ones and the five of XML.
std::string decodeReferences(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '&') {
      out.push_back(v[i]);
      continue;
    }
    const std::size_t semi = v.find(';', i);
    // The ';' may stand at most ten characters after the '&': "&#x10FFFF;" has it at nine. In
    // "?a=1&b=2" there is none, so the '&' stays as written.
    if (semi == std::string_view::npos || semi - i > 10) {
      out.push_back('&');
      continue;
    }
    std::string_view name = v.substr(i + 1, semi - i - 1);
    static constexpr std::pair<std::string_view, char> named[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool done = false;
    for (const auto& [n, c] : named) {
      if (name == n) {
        out.push_back(c);
        done = true;
      }
    }
    if (!done && name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      std::string digits(name.substr(hex ? 2 : 1));
      char* end = nullptr;
      const unsigned long r = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // The whole number must have been read: "&#x41;" gives 65, an 'A', while "&#12z;" stops at
      // the z and stays as text. For "&#x;" end is still null, with the same outcome.
      if (end != nullptr && *end == '\0') {
        // NUL and values past Unicode read as the replacement character.
        platform::appendRune(out, r == 0 || r > 0x10FFFF ? char32_t{0xFFFD} : static_cast<char32_t>(r));
        done = true;
      }
    }
    if (!done) {
      out.push_back('&');
      continue;
    }
    // The loop's own step then moves past the ';'.
    i = semi;
  }
  return out;
}

// Reads the attributes of a start tag from pos (just after its name) to
// its '>', calling take(name, value) for each; returns the position after
// the tag.
template <class Take>
std::size_t readAttributes(std::string_view html, std::size_t pos, Take take) {
  const std::size_t n = html.size();
  while (pos < n) {
    while (pos < n && (isSpace(html[pos]) || html[pos] == '/')) ++pos;
    if (pos >= n || html[pos] == '>') return pos + 1;
    const std::size_t nameStart = pos;
    while (pos < n && !isSpace(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/') ++pos;
    std::string name = platform::asciiLower(html.substr(nameStart, pos - nameStart));
    while (pos < n && isSpace(html[pos])) ++pos;
    std::string_view value;
    if (pos < n && html[pos] == '=') {
      ++pos;
      while (pos < n && isSpace(html[pos])) ++pos;
      if (pos < n && (html[pos] == '"' || html[pos] == '\'')) {
        // Inside quotes a '>' does not end the tag. A quote that is never closed takes the rest of
        // the text as the value.
        const char quote = html[pos++];
        const std::size_t end = html.find(quote, pos);
        const std::size_t stop = end == std::string_view::npos ? n : end;
        value = html.substr(pos, stop - pos);
        pos = stop + 1;
      } else {
        // An unquoted value may contain '/', so href=a/b is read whole.
        const std::size_t start = pos;
        while (pos < n && !isSpace(html[pos]) && html[pos] != '>') ++pos;
        value = html.substr(start, pos - start);
      }
    }
    take(name, value);
  }
  return n;
}

}  // namespace

pageLinks scanPageLinks(std::string_view html) {
  pageLinks links;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.substr(pos, 4) == "<!--") {
      const std::size_t end = html.find("-->", pos + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    std::size_t p = pos + 1;
    while (p < html.size() && platform::isASCIIAlnum(static_cast<unsigned char>(html[p]))) ++p;
    // No letter or digit follows in "</a>", "<!DOCTYPE" or "a < b", so only the '<' is stepped
    // over.
    if (p == pos + 1) {
      ++pos;
      continue;
    }
    const std::string tag = platform::asciiLower(html.substr(pos + 1, p - pos - 1));
    pos = readAttributes(html, p, [&](const std::string& name, std::string_view value) {
      if (name == "id" && !value.empty()) links.ids.insert(decodeReferences(value));
      if (name == "name" && tag == "a" && !value.empty()) links.ids.insert(decodeReferences(value));
      // An empty href is recorded too, unlike an empty id, and repeated ones are kept.
      if (name == "href" && tag == "a") links.hrefs.push_back(decodeReferences(value));
    });
    // A '<' in script or style text is not markup, so the scan resumes at the closing tag. The
    // element's own attributes have been read by then.
    if (tag == "script" || tag == "style") {
      const std::size_t end = html.find("</" + tag, pos);
      if (end == std::string_view::npos) break;
      pos = end;
    }
  }
  return links;
}

}  // namespace velmo
