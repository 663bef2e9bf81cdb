// AsciiDoc pages through the scrivel engine.
#include "scrivel/document.hpp"
#include "velmo/file_markup.hpp"
#include "velmo/markup.hpp"

namespace velmo {

Result<fileHTML> adocToHTML(const FileMarkup& markup) {
  auto doc = scrivel::Open(markup.path);
  if (!doc) return platform::fail(platform::wrap("adocToHTML", doc.error()));
  fileHTML page;
  (*doc)->ToHTMLBody(page.rawBody);
  page.unpackAdocMetadata((*doc)->Title.String(), (*doc)->Attributes.Entry);
  return page;
}

}  // namespace velmo
