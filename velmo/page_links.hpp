// What a written page offers to links and what it links to: the values of
// its id attributes and the href of each of its <a> elements, with
// character references decoded.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct pageLinks {
  std::set<std::string, std::less<>> ids;
  std::vector<std::string> hrefs;  // in document order
};

// Scans HTML text (comments, and the text of script and style elements,
// are passed over).
pageLinks scanPageLinks(std::string_view html);

}  // namespace velmo
