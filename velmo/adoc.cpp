// AsciiDoc pages through the scrivel engine.
#include "scrivel/document.hpp"
#include "velmo/converter.hpp"

namespace velmo {

Result<fileHTML> Converter::adocToHTML(const FileMarkup& markup) {
  auto doc = scrivel::Open(markup.path);
  if (!doc) return platform::fail(platform::wrap("adocToHTML", doc.error()));
  fileHTML page;
  (*doc)->ToHTMLBody(page.rawBody);
  page.unpackAdocMetadata((*doc)->Title.String(), (*doc)->Attributes.Entry);
  return page;
}

}  // namespace velmo
