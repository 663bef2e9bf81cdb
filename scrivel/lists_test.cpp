// Ordered, unordered and description lists.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scrivel/document.hpp"

namespace scrivel {
namespace {

// Checks list parsing from source text to finished tree through Parse. shape renders a tree as a
// string such as "UL(ui(UL(ui)) ui)", with isListOrBlock choosing the kinds to show and kindName
// their short names, so a whole structure fits one comparison. The later tests walk child and next
// for what that string leaves out: item texts, levels, numbers, styles and roles. The last one
// feeds far more levels than the parser will nest.
bool isListOrBlock(int k) {
  return k == elKindListOrdered || k == elKindListOrderedItem || k == elKindListUnordered ||
         k == elKindListUnorderedItem || k == elKindListDescription || k == elKindListDescriptionItem ||
         k == elKindParagraph || k == elKindLiteralParagraph || k == elKindBlockListing ||
         k == elKindBlockListingNamed || k == elKindBlockOpen || k == elKindTable || k == elKindSectionL1;
}

std::string kindName(int k) {
  switch (k) {
    case elKindListOrdered: return "OL";
    case elKindListOrderedItem: return "oi";
    case elKindListUnordered: return "UL";
    case elKindListUnorderedItem: return "ui";
    case elKindListDescription: return "DL";
    case elKindListDescriptionItem: return "di";
    case elKindParagraph: return "P";
    case elKindLiteralParagraph: return "LP";
    case elKindBlockListing: return "LST";
    case elKindBlockListingNamed: return "LSTN";
    case elKindBlockOpen: return "OPEN";
    case elKindSectionL1: return "S1";
    // Kinds without a short name print their number. The table row relies on this with "K46", so
    // renumbering the kinds changes that expectation.
    default: return fmt::format("K{}", k);
  }
}

std::string shape(const element* parent) {
  std::string out;
  for (const element* c = parent->child; c != nullptr; c = c->next) {
    // Skips the whole subtree, not just the node, so a list below a kind that is not listed would
    // not show up.
    if (!isListOrBlock(c->kind)) continue;
    if (!out.empty()) out += ' ';
    out += kindName(c->kind);
    std::string inner = shape(c);
    if (!inner.empty()) out += "(" + inner + ")";
  }
  return out;
}

// The text of an item (its inline paragraph).
std::string itemText(const element* item) {
  for (const element* c = item->child; c != nullptr; c = c->next)
    if (c->kind == elKindInlineParagraph) return c->raw + (c->child != nullptr ? toText(c->child) : "");
  // An item without text has no inline paragraph and yields the empty string.
  return "";
}

TEST(Lists, Structure) {
  // Many rows differ in one line: "* a" with "== S" right below keeps the heading as item text,
  // while a blank or comment line between them ends the list.
  struct {
    std::string src;
    std::string want;
  } cases[] = {
      {"* a\n** b\n* c\n", "UL(ui(UL(ui)) ui)"},
      {"* a\n- b\n", "UL(ui ui)"},
      {"* a\n\n* b\n", "UL(ui ui)"},
      {"* a\n\ntext\n", "UL(ui) P"},
      {"* a\ncontinued\n", "UL(ui)"},
      {". one\n. two\n.. nested\n. three\n", "OL(oi oi(OL(oi)) oi)"},
      {"* a\n. ordered\n* b\n", "UL(ui(OL(oi)) ui)"},
      {"a:: b\nc::: d\ne:: f\n", "DL(di(DL(di)) di)"},
      {"a:: b\n* u\nc:: d\n", "DL(di(UL(ui)) di)"},
      {"* a\n+\n----\ncode\n----\n* b\n", "UL(ui(LST) ui)"},
      {"* a\n+\n====\nx\n\n* b\n", "UL(ui(P) ui)"},
      {"* a\n+\n--\ninside\n--\n", "UL(ui(OPEN(P)))"},
      {"* a\n+\nmore text\n", "UL(ui(P))"},
      {"* a\n\n  literal\n", "UL(ui(LP))"},
      {"* a\n  not literal\n", "UL(ui)"},
      {"* a\n[listing]\ncode\n", "UL(ui(LSTN))"},
      {"* a\n\n|===\n|x\n|===\n", "UL(ui) K46"},  // a block after an empty line ends the list
      {"* a\n----\ncode\n----\n", "UL(ui) LST"},
      {"* a\n\n== S\n", "UL(ui) S1"},
      {"* a\n== S\n", "UL(ui)"},
      {"* a\n// c\n== S\n", "UL(ui) S1"},
      {"term::\n  indented definition\n", "DL(di)"},
  };
  for (const auto& c : cases) {
    auto doc = Parse(c.src);
    // A list before a section is the preamble.
    std::string got = doc->preamble != nullptr ? shape(doc->preamble) : "";
    // Adds the separating space only when both parts have something to show.
    if (!got.empty() && doc->content->child != nullptr) got += ' ';
    got += shape(doc->content);
    EXPECT_EQ(got, c.want) << c.src;
  }
}

TEST(Lists, ItemTexts) {
  auto doc = Parse("* a\ncontinued\n* [x] done\n* [ ] open\n\n|===\n");
  element* ul = doc->content->child;
  ASSERT_EQ(ul->kind, elKindListUnordered);
  element* a = ul->child;
  // The continuation line joins the item's text with an LF between them.
  EXPECT_EQ(itemText(a), "a\ncontinued");
  EXPECT_EQ(a->level, 1);
  element* done = a->next;
  EXPECT_EQ(itemText(done), "&#10003; done");
  // A table delimiter after a blank line ends the list.
  EXPECT_EQ(itemText(done->next), "&#10063; open");
  EXPECT_EQ(done->lists().roles, textList{"checklist"});
  EXPECT_EQ(ul->lists().rawStyle, "checklist");
  EXPECT_EQ(ul->lists().roles, (textList{"ulist", "checklist"}));

  // The pointers taken above lead into the previous document, so nothing from here on uses them.
  doc = Parse(". one\n. two\n");
  element* ol = doc->content->child;
  EXPECT_EQ(ol->child->block().listItemNumber, 1);
  EXPECT_EQ(ol->child->next->block().listItemNumber, 2);

  // The C++ literal holds one backslash. It keeps the first "::" from ending the term, so the
  // split happens at the second one.
  doc = Parse("[horizontal]\nCPU\\::x:: The processor\nRAM::\n");
  element* dl = doc->content->child;
  ASSERT_EQ(dl->kind, elKindListDescription);
  element* cpu = dl->child;
  ASSERT_NE(cpu->block().label, nullptr);
  EXPECT_EQ(toText(cpu->block().label), "CPU::x");
  EXPECT_EQ(itemText(cpu), "The processor");
  EXPECT_TRUE(cpu->hasStyle(styleDescriptionHorizontal));
  // "::" is level 0 in a description list, whereas a single star is level 1.
  EXPECT_EQ(cpu->next->level, 0);
  EXPECT_TRUE(cpu->next->raw.empty());
}

TEST(Lists, Attributes) {
  auto doc = Parse(".Steps\n[loweralpha]\n. one\n");
  element* ol = doc->content->child;
  EXPECT_EQ(ol->block().rawTitle, "Steps");
  // parseListOrdered is handed a title but no attribute element, so "[loweralpha]" leaves no trace
  // on the list.
  EXPECT_EQ(ol->style, 0u);
  EXPECT_TRUE(ol->lists().rawStyle.empty());

  // "[circle]" is read while the outer list is open; it is kept aside and given to the next nested
  // list instead of changing the outer "square".
  doc = Parse(".Things\n[square.extra]\n* one\n[circle]\n** nested\n");
  element* ul = doc->content->child;
  EXPECT_EQ(ul->block().rawTitle, "Things");
  EXPECT_EQ(ul->lists().rawStyle, "square");
  EXPECT_EQ(ul->lists().roles, (textList{"ulist", "square", "extra"}));
  // Searches by kind, because an item's children also include its inline paragraph.
  element* nested = ul->child->child;
  while (nested != nullptr && nested->kind != elKindListUnordered) nested = nested->next;
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->lists().rawStyle, "circle");

  doc = Parse("[qanda]\nQ1:: A1\nQ2::: nested\n");
  element* dl = doc->content->child;
  EXPECT_TRUE(dl->hasStyle(styleDescriptionQandA));
  element* inner = dl->child->child;
  while (inner != nullptr && inner->kind != elKindListDescription) inner = inner->next;
  ASSERT_NE(inner, nullptr);
  // The nested list has no attribute line of its own; its style comes from the list around it.
  EXPECT_TRUE(inner->hasStyle(styleDescriptionQandA));
}

TEST(Lists, DeepNestingIsBounded) {
  std::string src;
  // Line i has i stars, so each line asks for one level more than the line before.
  for (int i = 1; i <= 1000; ++i) src += std::string(static_cast<std::size_t>(i), '*') + " item\n";
  auto doc = Parse(src);
  // Nesting stops at the limit; deeper items become text of the innermost item.
  int depth = 0;
  const element* e = doc->content->child;
  while (e != nullptr && e->kind == elKindListUnordered) {
    ++depth;
    const element* item = e->child;
    // Cleared first, so the walk ends at the innermost item, where no nested list is found.
    e = nullptr;
    for (const element* c = item->child; c != nullptr; c = c->next)
      if (c->kind == elKindListUnordered) e = c;
  }
  // Accepts any depth from 101 to 999, so the limit can be tuned without touching this test.
  EXPECT_GT(depth, 100);
  EXPECT_LT(depth, 1000);
}

}  // namespace
}  // namespace scrivel
