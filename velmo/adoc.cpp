// AsciiDoc pages through the scrivel engine. The engine is linked when the
// build enables it (VELMO_ASCIIDOC); without it an AsciiDoc page fails to
// convert with "adocToHTML: AsciiDoc engine not available" and Markdown
// pages are unaffected.
#include "velmo/converter.hpp"

#if VELMO_ASCIIDOC
#include "scrivel/document.hpp"
#endif

namespace velmo {

Result<fileHTML> Converter::adocToHTML(const FileMarkup& markup) {
#if VELMO_ASCIIDOC
  auto doc = scrivel::Open(markup.path);
  if (!doc) return platform::fail(platform::wrap("adocToHTML", doc.error()));
  fileHTML page;
  (*doc)->ToHTMLBody(page.rawBody);
  page.unpackAdocMetadata((*doc)->Title.String(), (*doc)->Attributes.Entry);
  return page;
#else
  (void)markup;
  return platform::fail(platform::wrap("adocToHTML", Error("AsciiDoc engine not available")));
#endif
}

}  // namespace velmo
