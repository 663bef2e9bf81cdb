// Heading ids for Markdown pages, made the way GitHub makes them: the
// heading's text in lower case, spaces as hyphens, punctuation dropped,
// and a repeated id numbered "-1", "-2", ... in document order.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

struct cmark_node;

namespace velmo {

// The text of a heading as a reader sees it: its text and code spans,
// without the markup around them.
std::string headingText(cmark_node* heading);

// The id that text gives, without numbering.
std::string headingSlug(std::string_view text);

// Ids for the headings of one page, in order.
class headingIDs {
 public:
  std::string next(std::string_view text);

 private:
  std::unordered_map<std::string, int> seen_;  // id -> times given
};

}  // namespace velmo
