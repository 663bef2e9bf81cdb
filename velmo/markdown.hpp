// Markdown to HTML: CommonMark through libcmark with its default options
// (raw HTML omitted, unsafe link destinations emptied, no heading ids),
// after a YAML front-matter block at the very start of the text.
#pragma once

#include <string_view>

#include "velmo/page.hpp"

namespace velmo {

// Renders source into page.rawBody and fills the page from its front
// matter: a block at the very start, opened and closed by lines of three
// or more hyphens. Front matter that is not a valid YAML mapping leaves
// the block in the document and writes "<!-- <the YAML error> -->" at the
// start of the body.
void renderMarkdown(std::string_view source, fileHTML& page);

}  // namespace velmo
