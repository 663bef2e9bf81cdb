// The inline parser: one piece of inline text (paragraph lines joined by line
// feeds, a title, a list item, a table cell, a footnote or link text) turned
// into a tree of inline elements.
//
// Entry points (declared in element.hpp):
//
//   element* parseInlineMarkup(Document& doc, std::string_view text);
//     Parses `text` and returns the root, a new element of kind elKindText
//     owned by `doc`. Never fails: unbalanced marks stay literal text.
//
//   void element::parseInlineMarkup(Document& doc, int kind);
//     When the element's `raw` is not empty: parses it, gives the root `kind`
//     when kind is not 0 (list items use elKindInlineParagraph), inserts the
//     root as the element's first child and empties `raw`.
//
//   std::string toText(const element* el);
//     The plain text of an inline tree (closed format marks dropped, links'
//     addresses kept, anchors, footnotes and images contributing nothing).
//
// The text of the tree is already HTML: "<" and ">" are entities, the
// typographic replacements are done, attribute references are spliced in
// and macros are elements. The writer writes each element's opening, its
// children, its closing, then its next sibling.
//
// Shape of the tree. Elements whose closing writes nothing (plain text,
// passthroughs, curved quotes) never get children: what follows them is
// linked as their next sibling instead, which writes the same bytes in the
// same order as nesting it would. So the tree is only as deep as the format
// spans and ID spans that are open at the same time, however long the text.
// Empty text elements are not created.
//
// Storage. Element texts are smallStrings; once a parse has finished, the
// texts of its tree that live on the heap and are short move into storage
// owned by the same document (Document::textRoom), which lives exactly as
// long as the elements. Nothing else may keep such a text: copies of it own
// their bytes.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "scrivel/document.hpp"
#include "scrivel/element.hpp"

namespace scrivel {

// The same parse as parseInlineMarkup, but every look-ahead search scans
// the text afresh instead of answering from earlier searches. Slow on texts
// full of unpartnered marks; tests compare it with parseInlineMarkup.
element* parseInlineMarkupScanning(Document& doc, std::string_view text);

// The stack of open format kinds of one inline parse.
class inlineParserState {
 public:
  void push(int kind);
  // Removes and returns the top kind; 0 when the stack is empty.
  int pop();
  bool has(int kind) const;
  bool empty() const { return size_ == 0; }

 private:
  // The first entries lie in place: most texts open a few marks at a time,
  // and a heap block for each parse would cost more than the parse of a
  // short text. Deeper entries go to `deeper_`.
  static constexpr std::size_t inPlace = 16;
  std::array<int, inPlace> near_{};
  std::vector<int> deeper_;
  std::size_t size_ = 0;
  std::array<int, 80> count_{};  // open entries per kind, so `has` is O(1)
};

}  // namespace scrivel
