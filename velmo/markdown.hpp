// Markdown to HTML: GitHub-flavoured Markdown through cmark-gfm (CommonMark
// with tables, strikethrough, bare-URL links, task lists and footnotes; raw
// HTML omitted, unsafe link destinations emptied), after a YAML
// front-matter block at the very start of the text. Headings get ids and
// hover anchors, fenced code in a known language is highlighted.
#pragma once

#include <cstddef>
#include <string_view>

#include "velmo/page.hpp"

namespace velmo {

// What a page gets beyond CommonMark and its extensions. Front matter may
// turn either off ("anchors: false", "highlight: false"); highlighting is
// also off for the whole run when the highlighter is switched off.
struct markdownSwitches {
  bool anchors = true;    // heading ids and their hover anchors
  bool highlight = true;  // fenced code in a known language as coloured runs
};

// A text at least `from` bytes long is cut into pieces that are parsed
// on several threads, with the HTML one parse would give. Pieces are of
// at least `piece` bytes (0: as many pieces as twice the machine's
// threads); tests cut small texts wherever they can.
struct markdownSplitting {
  std::size_t from = 1 << 20;
  std::size_t piece = 0;
};

// Renders source into page.rawBody and fills the page from its front
// matter: a block at the very start, opened and closed by lines of three
// or more hyphens. Front matter that is not a valid YAML mapping leaves
// the block in the document and writes "<!-- <the YAML error> -->" at the
// start of the body.
void renderMarkdown(std::string_view source, fileHTML& page, markdownSwitches on = {},
                    markdownSplitting split = {});

}  // namespace velmo
