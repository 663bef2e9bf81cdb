/*
 * Renders a finished search answer as an HTML fragment or as a JSON object, appending to one
 * string in a single pass over the results. Both forms take a page's link from the same helper, so
 * they lead to the same address. Marks arrive as byte offsets into the snippet's text: the HTML
 * form cuts the text at them, the JSON form recounts them.
 */
#include "velmo/search_page.hpp"

#include "lib/http/types.hpp"
#include "lib/search/words.hpp"
#include "platform/fmt/html.hpp"
#include "platform/fmt/json.hpp"

namespace velmo {

namespace {

// Joins by plain concatenation: "/docs" and "/a.html" give "/docs/a.html". The result is escaped
// as a URL only, so callers still escape it for HTML or JSON.
std::string pageURL(std::string_view basePath, std::string_view path) {
  return lib::http::EscapePath(std::string(basePath) + std::string(path));
}

void appendSnippetHTML(std::string& out, const lib::search::Snippet& s) {
  out += "<p class=\"search-snippet\">";
  if (!s.fromStart) out += "\xe2\x80\xa6 ";
  std::size_t at = 0;
  // Marks must be in ascending order and not overlap, since the unsigned m.begin - at would wrap
  // otherwise. With "a big cat" and the mark [2, 5), the pieces are "a ", a marked "big" and,
  // after the loop, " cat".
  for (const auto& m : s.marks) {
    platform::appendHTML(out, std::string_view(s.text).substr(at, m.begin - at));
    out += "<mark>";
    platform::appendHTML(out, std::string_view(s.text).substr(m.begin, m.end - m.begin));
    out += "</mark>";
    at = m.end;
  }
  platform::appendHTML(out, std::string_view(s.text).substr(at));
  if (!s.toEnd) out += " \xe2\x80\xa6";
  out += "</p>\n";
}

}  // namespace

std::string searchResultsHTML(const lib::search::SearchAnswer& answer, std::string_view query,
                              std::string_view basePath) {
  std::string out = "<h1 class=\"search-heading\">Search: ";
  platform::appendHTML(out, query);
  out += "</h1>\n<p class=\"search-count\">";
  const std::size_t shown = answer.Results.size();
  if (answer.Total == 0) {
    out += "No page holds these words.";
  } else if (shown < answer.Total) {
    out += "The best " + std::to_string(shown) + " of " + std::to_string(answer.Total) + " pages.";
  } else {
    out += answer.Total == 1 ? "1 page." : std::to_string(answer.Total) + " pages.";
  }
  out += "</p>\n";
  if (shown == 0) return out;
  out += "<ol class=\"search-results\">\n";
  for (const auto& r : answer.Results) {
    out += "<li class=\"search-result\">\n<a class=\"search-link\" href=\"";
    platform::appendHTML(out, pageURL(basePath, r.Path));
    out += "\">";
    // A page without a title is linked by its path, as the link would have no text to click.
    platform::appendHTML(out, r.Title.empty() ? r.Path : r.Title);
    out += "</a>\n<div class=\"search-path\">";
    platform::appendHTML(out, r.Path);
    out += "</div>\n";
    for (const auto& s : r.Snippets) appendSnippetHTML(out, s);
    out += "</li>\n";
  }
  out += "</ol>\n";
  return out;
}

std::string searchJSON(const lib::search::SearchAnswer& answer, std::string_view query, std::string_view basePath) {
  const platform::JSONStringStyle style{.htmlSafe = true};
  std::string out = "{\"query\":";
  platform::appendJSONString(out, query, style);
  out += ",\"total\":" + std::to_string(answer.Total) + ",\"results\":[";
  bool firstResult = true;
  for (const auto& r : answer.Results) {
    if (!firstResult) out += ',';
    firstResult = false;
    out += "{\"title\":";
    // An empty title stays empty here; only the HTML form falls back to the path.
    platform::appendJSONString(out, r.Title, style);
    out += ",\"path\":";
    platform::appendJSONString(out, r.Path, style);
    out += ",\"url\":";
    platform::appendJSONString(out, pageURL(basePath, r.Path), style);
    out += ",\"snippets\":[";
    bool firstSnippet = true;
    for (const auto& s : r.Snippets) {
      if (!firstSnippet) out += ',';
      firstSnippet = false;
      out += "{\"text\":";
      platform::appendJSONString(out, s.text, style);
      out += ",\"marks\":[";
      for (std::size_t i = 0; i < s.marks.size(); ++i) {
        // Counts the text before the mark, then the mark itself. In "é cat" the bytes [3, 6)
        // become [2, 5], because "é" takes two bytes but one UTF-16 unit.
        const auto begin = lib::search::utf16Length(std::string_view(s.text).substr(0, s.marks[i].begin));
        const auto len = lib::search::utf16Length(
            std::string_view(s.text).substr(s.marks[i].begin, s.marks[i].end - s.marks[i].begin));
        if (i > 0) out += ',';
        out += "[" + std::to_string(begin) + "," + std::to_string(begin + len) + "]";
      }
      out += "]}";
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

}  // namespace velmo
