// AsciiDoc pages through the scrivel engine.
#include <climits>
#include <cstdlib>
#include <mutex>

#include "scrivel/document.hpp"
#include "velmo/file_markup.hpp"
#include "velmo/markup.hpp"
#include "velmo/options.hpp"

namespace velmo {

namespace {

std::mutex includeMu;  // guards the policy below
scrivel::OpenOptions includePolicy;

// Returns a copy, so the lock is released before a document is opened and a later policy change
// does not reach a conversion under way.
scrivel::OpenOptions currentIncludePolicy() {
  std::lock_guard lock(includeMu);
  return includePolicy;
}

}  // namespace

void setAdocIncludePolicy(const std::string& root, bool allowOutside) {
  char real[PATH_MAX];
  std::lock_guard lock(includeMu);
  // realpath fails when the root does not exist, for example; the path is then kept as given and
  // the flag records that it is unresolved.
  const bool resolved = ::realpath(root.c_str(), real) != nullptr;
  includePolicy.includeRoot = resolved ? std::string(real) : root;
  includePolicy.includeRootResolved = resolved;
  includePolicy.allowIncludeOutside = allowOutside;
}

Result<fileHTML> adocToHTML(const FileMarkup& markup) {
  auto doc = scrivel::Open(markup.path, currentIncludePolicy());
  if (!doc) return platform::fail(platform::wrap("adocToHTML", doc.error()));
  fileHTML page;
  (*doc)->ToHTMLBody(page.rawBody);
  page.unpackAdocMetadata((*doc)->Title.PlainString(), (*doc)->Attributes.Entry);
  // Moved rather than copied, as doc is not used after this.
  page.Includes = std::move(*(*doc)->IncludedFiles);
  return page;
}

}  // namespace velmo
