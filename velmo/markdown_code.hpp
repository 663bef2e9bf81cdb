// Highlighted fenced code in a parsed Markdown tree. A block's HTML is not
// put into the tree, from which the library would copy it into its output,
// to be copied again into the page: the block's code is replaced by a mark
// of one byte, which the library writes between the block's own
// "<pre><code ...>" tags like any code, and the HTML, shared with the
// highlighter's cache, takes the mark's place as the library's output is
// copied into the page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/highlight/highlight.hpp"

struct cmark_node;

namespace velmo {

// The language of a fenced block: the first word of its info string.
std::string_view fenceLanguage(cmark_node* code);

// The highlighted HTML of each block, in order (an empty handle for a block
// left as it is): taken from the highlighter's cache where it is kept, the
// rest painted on up to maxThreads threads when there is much of it.
std::vector<highlight::Highlighted> highlightBlocks(const std::vector<cmark_node*>& codes, std::size_t maxThreads);

// The blocks of a tree whose code was replaced by a mark, in the order of
// the tree, which is the order the library writes them in.
//
// A mark is the byte 0xFF, which is never part of UTF-8, right before the
// "</code></pre>" that closes its block. The library writes that closing
// tag only after a code block, whose code always ends in a newline (the
// library ends every line with one) or is empty; with raw HTML omitted, a
// text cannot write the tag itself. So a 0xFF of the text, which the
// library passes on as it is, is never taken for a mark.
class markedCode {
 public:
  // Replaces the code of every block that has HTML (codes[i] has html[i])
  // by a mark, for the HTML to take its place.
  void mark(const std::vector<cmark_node*>& codes, std::vector<highlight::Highlighted> html);

  // Appends rendered, the library's HTML of the tree, to out with every
  // mark replaced by its block's HTML.
  void appendTo(std::string& out, std::string_view rendered) const;

  // The same in two steps, for outputs joined from several trees: the size
  // of rendered once the marks are replaced, and writing it to dest (which
  // has that many bytes); write returns the bytes written, that size.
  std::size_t sizeOf(std::string_view rendered) const;
  std::size_t write(std::string_view rendered, char* dest) const;

 private:
  std::vector<highlight::Highlighted> html_;  // by block, empty for those left as they were
  std::size_t htmlBytes_ = 0;
};

}  // namespace velmo
