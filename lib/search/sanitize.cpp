#include "lib/search/sanitize.hpp"

#include <gumbo.h>

#include <vector>

namespace lib::search {

namespace {

// Appends the text of the tree in document order. An explicit stack keeps
// deeply nested pages from exhausting the call stack.
void collectText(const GumboNode* root, std::string& out) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        out.append(node->v.text.text);
        break;
      case GUMBO_NODE_DOCUMENT:
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        if (node->type != GUMBO_NODE_DOCUMENT) {
          GumboTag tag = node->v.element.tag;
          if (tag == GUMBO_TAG_TITLE || tag == GUMBO_TAG_SCRIPT) break;
        }
        const GumboVector& children =
            node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
        for (unsigned i = children.length; i > 0; --i) {
          stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
        }
        break;
      }
      default:
        break;  // comments
    }
  }
}

// Folds runs of tab, newline and space into one space and drops CR and VT,
// in place.
void compactSpaces(std::string& s) {
  std::size_t w = 0;
  bool inRun = false;
  for (char c : s) {
    if (c == '\r' || c == '\v') continue;
    if (c == '\t' || c == '\n' || c == ' ') {
      if (!inRun) s[w++] = ' ';
      inRun = true;
      continue;
    }
    inRun = false;
    s[w++] = c;
  }
  s.resize(w);
}

}  // namespace

std::string Sanitize(std::string_view html) {
  std::string out;
  if (html.empty()) return out;
  // Vertical tabs never reach the output; the parser would turn them into
  // replacement characters, so drop them first.
  std::string input;
  if (html.find('\v') != std::string_view::npos) {
    input.reserve(html.size());
    for (char c : html) {
      if (c != '\v') input.push_back(c);
    }
    html = input;
  }
  GumboOutput* doc = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  out.reserve(html.size() / 2);
  collectText(doc->document, out);
  gumbo_destroy_output(&kGumboDefaultOptions, doc);
  compactSpaces(out);
  return out;
}

}  // namespace lib::search
