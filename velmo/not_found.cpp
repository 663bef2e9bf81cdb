/*
 * Builds and sends the 404 answer: writeNotFound picks the form by the Accept header, has
 * notFoundPage render the HTML through the converter, and otherwise sends plain text.
 */
#include "velmo/not_found.hpp"

#include "platform/fmt/ascii.hpp"
#include "platform/fmt/html.hpp"

namespace velmo {

bool acceptsHTML(const lib::http::Request& r) {
  return platform::asciiLower(r.Header.Get("Accept")).find("text/html") != std::string::npos;
}

Result<std::string> notFoundPage(const Converter& conv, std::string_view path, std::string_view basePath) {
  // The slash is added here, so a basePath of "/docs" gives "/docs/".
  const std::string root = std::string(basePath) + "/";
  fileHTML page;
  page.Title = "Page not found";
  page.initCSS(true);
  // The page may be asked for at any depth: links from it are absolute.
  page.Root = root;
  page.Body = "<div class=\"sect1\"><h2 id=\"not-found\">Page not found</h2>\n<div class=\"sectionbody\">\n"
              "<p>There is no page at <code>" +
              platform::escapeHTMLText(path) + "</code>.</p>\n<p><a href=\"" + platform::escapeHTML(root) +
              "\">Go to the start page</a>, or search the site with the box above.</p>\n</div></div>\n";
  std::string out;
  if (auto r = conv.executePage(out, page); !r) return platform::fail(r.error());
  return out;
}

void writeNotFound(lib::http::ResponseWriter& w, const lib::http::Request& r, const Converter& conv,
                   std::string_view basePath) {
  if (acceptsHTML(r)) {
    // The page is complete before w is touched, so a failed render can still fall through to the
    // plain text.
    if (auto page = notFoundPage(conv, r.Path, basePath)) {
      // A length set earlier would describe another body.
      w.Header().Del("Content-Length");
      w.Header().Set("Content-Type", "text/html; charset=utf-8");
      w.WriteHeader(404);
      if (r.Method != "HEAD") (void)w.Write(*page);
      return;
    }
  }
  lib::http::WriteError(w, "404 page not found", 404);
}

}  // namespace velmo
