// The check operation: every page of a tree converted in memory, nothing
// written, and each internal link that leads nowhere reported.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/errors/errors.hpp"
#include "velmo/options.hpp"

namespace velmo {

// A link that leads nowhere, or a page that could not be converted (target
// empty then).
struct brokenLink {
  std::string source;  // the markup file
  std::string target;  // the link as the page writes it
  std::string reason;
};

struct checkResult {
  std::size_t pages = 0;
  std::vector<brokenLink> broken;  // by source, then in document order
};

// Converts every markup file under opts.Root with opts' template and
// exclusions and checks the links of each page body: a link to a file or
// page must find it (a link to an ".adoc" or ".md" source counts as one to
// its page), and a "#id" must name an id of the target page. Links with a
// scheme ("https:", "mailto:") or a host ("//x.org") are external and not
// looked at. Errors read "Check: ..." (a missing root, a bad template).
Result<checkResult> Check(ConvertOptions opts);

// One line per broken link: "source: target: reason".
std::string formatBrokenLink(const brokenLink& b);

}  // namespace velmo
