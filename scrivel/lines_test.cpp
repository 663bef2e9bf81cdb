// Line cutting, the line grammar and the line consumers.
#include <gtest/gtest.h>

#include "scrivel/parser.hpp"

namespace scrivel {
namespace {

// Pins down how documentParser turns raw content into classified lines and how its consumers
// gather them, below the level of whole documents. Tests build a parser straight from a Document
// and a string, call one or two methods and compare the result. whatKindOfLine judges the line it
// is handed, while line(), stepBack, include and the consumers work on a shared read position. A
// consumer that meets a line it must not swallow hands it back, so the tests check that pending
// line next to the collected raw text.
struct kindCase {
  std::string line;
  int kind;
  // Leading blanks that must be split off; a row without it asserts that nothing was.
  std::string ind = "";
};

TEST(WhatKindOfLine, Grammar) {
  // Neighbouring rows mark the boundaries: "--" opens a block, "---" is a rule and "----" delimits
  // a listing. "==Title" is text for want of a blank, yet a bare "===" is a level 2 heading, while
  // "====" delimits an example.
  const kindCase cases[] = {
      {"", lineKindEmpty},
      {"////", lineKindBlockComment},
      {"//////", lineKindBlockComment},
      {"// note", lineKindComment},
      {"--", elKindBlockOpen},
      {"'''", lineKindHorizontalRule},
      {"---", lineKindHorizontalRule},
      {"***", lineKindHorizontalRule},
      {"* * *", lineKindHorizontalRule},
      {"- - -", lineKindHorizontalRule},
      {"<<<", lineKindPageBreak},
      {"toc::[]", elKindMacroTOC},
      {"[listing]", elKindBlockListingNamed},
      {"[literal]", elKindBlockLiteralNamed},
      {"****", elKindBlockSidebar},
      {"++++", elKindBlockPassthrough},
      {"----", elKindBlockListing},
      {"-----", elKindBlockListing},
      {"....", elKindBlockLiteral},
      {"...", lineKindText},
      {"====", elKindBlockExample},
      {"======", elKindBlockExample},
      {"____", elKindBlockQuote},
      {"|===", elKindTable},
      {"|=== x", elKindTable},
      {"image::a.png[]", elKindBlockImage},
      {"include::a.adoc[]", lineKindInclude},
      {"video::v.mp4[]", elKindBlockVideo},
      {"audio::a.ogg[]", elKindBlockAudio},
      {"NOTE: text", lineKindAdmonition},
      {"WARNING:\ttext", lineKindAdmonition},
      {"NOTE:text", lineKindText},
      {"Note: text", lineKindText},
      {"=", elKindSectionL0},
      {"= Title", elKindSectionL0},
      {"== Title", elKindSectionL1},
      {"===", elKindSectionL2},
      {"==== Four", elKindSectionL3},
      {"====== Six", elKindSectionL5},
      {"======= Seven", lineKindText},
      {"### Hash", elKindSectionL2},
      {"#=# Mixed", lineKindText},
      {"==Title", lineKindText},
      {"* item", elKindListUnorderedItem},
      {"*** item", elKindListUnorderedItem},
      {"- item", elKindListUnorderedItem},
      {"*", lineKindText},
      {"-", lineKindText},
      {"*bold* text", lineKindText},
      {"**", lineKindText},
      {".Title", lineKindBlockTitle},
      {".1 Title", lineKindBlockTitle},
      {". item", elKindListOrderedItem},
      {".. item", elKindListOrderedItem},
      {".", lineKindText},
      {".-x", lineKindText},
      {":name: value", lineKindAttribute},
      {":", lineKindAttribute},
      {"[[id]]", lineKindID},
      {"[[id,Label]]", lineKindID},
      {"[#id]", lineKindIDShort},
      {"[.role]", lineKindStyleClass},
      {"[quote]", lineKindAttributeElement},
      {"[x]", lineKindAttributeElement},
      {"[[]", lineKindAttributeElement},
      {"[quote", lineKindText},
      {"[quote] x", lineKindText},
      {"+", lineKindListContinue},
      {"++", lineKindText},
      {"term:: definition", elKindListDescriptionItem},
      {"term::", elKindListDescriptionItem},
      {"term\\:: definition", lineKindText},
      {"plain text", lineKindText},
      // Indented lines.
      {"  literal", elKindLiteralParagraph, "  "},
      {"\t* item", elKindListUnorderedItem, "\t"},
      {"  . item", elKindListOrderedItem, "  "},
      {"  term:: def", elKindListDescriptionItem, "  "},
      {"  ----", elKindBlockListing, "  "},
      {"  ---", lineKindText, "  "},
      {"  .Title", lineKindBlockTitle, "  "},
      {"  == not a heading", elKindLiteralParagraph, "  "},
  };
  Document doc;
  documentParser p(doc, "");
  for (const auto& c : cases) {
    auto got = p.whatKindOfLine(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(p.kind, c.kind) << c.line;
    EXPECT_EQ(got.ind, c.ind) << c.line;
    // ind and rest must add up to the line with no byte lost: "\t* item" splits into a tab and "*
    // item". The list item parsers count markers from the start of rest.
    EXPECT_EQ(std::string(got.ind) + std::string(got.rest), c.line) << c.line;
  }
}

TEST(WhatKindOfLine, LevelOffsetShiftsSections) {
  Document doc;
  documentParser p(doc, "");
  // Set after p was built and changed twice below, so the offset has to be read from the document
  // at each call.
  doc.Attributes.LevelOffset = 5;
  EXPECT_EQ(p.whatKindOfLine("== Title").kind, elKindText);  // level 6: out of range
  EXPECT_EQ(p.whatKindOfLine("plain").kind, lineKindText);
  doc.Attributes.LevelOffset = -1;
  EXPECT_EQ(p.whatKindOfLine("== Title").kind, elKindSectionL0);
  // Level 0 - 1 = -1 lies below the first section kind, so the heading turns into text, just as 1
  // + 5 = 6 does above the last.
  EXPECT_EQ(p.whatKindOfLine("= Title").kind, elKindText);
  doc.Attributes.LevelOffset = 1;
  EXPECT_EQ(p.whatKindOfLine("= Title").kind, elKindSectionL1);
}

// Drains a parser through line() and copies each text, so the result outlives the parser, which is
// destroyed on return.
std::vector<std::string> readAll(std::string_view content) {
  Document doc;
  documentParser p(doc, content);
  std::vector<std::string> out;
  while (auto l = p.line()) out.emplace_back(l->text);
  return out;
}

TEST(DocumentParser, CutsLines) {
  using v = std::vector<std::string>;
  // Empty content still yields one empty line, and a final LF is followed by one more: "a\n" gives
  // two lines.
  EXPECT_EQ(readAll(""), v{""});
  EXPECT_EQ(readAll("a\n"), (v{"a", ""}));
  EXPECT_EQ(readAll("a\r\nb\r\n"), readAll("a\nb\n"));
  // Vertical tab and form feed count as trailing blanks. Leading blanks stay, because the
  // indentation helps decide the kind of a line.
  EXPECT_EQ(readAll("a \t\nb\v\f \n  c"), (v{"a", "b", "  c"}));
  // Invalid UTF-8 tails and a trailing U+FFFD go; valid characters stay.
  EXPECT_EQ(readAll("x\xff\n"), (v{"x", ""}));
  // The content ends inside a two-byte character here and inside a three-byte one below; the
  // unfinished sequence goes as a whole.
  EXPECT_EQ(readAll("x\xc3"), v{"x"});
  EXPECT_EQ(readAll("x\xe2\x82"), v{"x"});
  // Blanks and bad bytes alternate: the last byte goes, then the space, then the U+FFFD. Trimming
  // must repeat until neither is left.
  EXPECT_EQ(readAll("x\xef\xbf\xbd \xff"), v{"x"});
  EXPECT_EQ(readAll("caf\xc3\xa9 "), v{"caf\xc3\xa9"});
  EXPECT_EQ(readAll("\xff\xfe"), v{""});
  // A lone CR inside a line stays.
  EXPECT_EQ(readAll("a\rb"), v{"a\rb"});
}

TEST(DocumentParser, StepBackAndPrevKind) {
  Document doc;
  documentParser p(doc, "a\n\n== S");
  ASSERT_TRUE(p.line());
  ASSERT_TRUE(p.line());
  EXPECT_EQ(p.kind, lineKindEmpty);
  EXPECT_EQ(p.prevKind, lineKindText);
  auto s = p.line();
  EXPECT_EQ(s->kind, elKindSectionL1);
  // Rewinds by one line, so the next line() cuts "== S" a second time.
  p.stepBack();
  auto again = p.line();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text, "== S");
  EXPECT_FALSE(p.line());
  EXPECT_EQ(p.kind, elKindSectionL1);  // unchanged at the end
}

TEST(DocumentParser, SkipCommentAndEmptyLine) {
  Document doc;
  // The second delimiter carries trailing text and must still close the comment block; otherwise
  // "text" would be swallowed and nothing returned.
  documentParser p(doc, "\n// c\n////\nhidden\n//// x\n\ntext\n");
  auto l = p.skipCommentAndEmptyLine();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->text, "text");
  // An unclosed comment block runs to the end of the content, so "text" stays hidden.
  documentParser q(doc, "////\nnever closed\ntext");
  EXPECT_FALSE(q.skipCommentAndEmptyLine());
}

// One run of consumeLinesUntil: elKind and src describe the element to fill, closeKind ends it,
// content is what the parser reads, and raw and pending are what must come out.
struct consumeCase {
  std::string name;
  int elKind;
  int closeKind;
  std::string src;
  std::string content;
  std::string raw;
  std::string pending;  // empty: none
};

TEST(DocumentParser, ConsumeLinesUntil) {
  const consumeCase cases[] = {
      {"listing keeps comments and indentation", elKindBlockListing, elKindBlockListing, "----",
       "// kept\n  indented\n----\nafter", "// kept\n  indented", ""},
      {"literal drops comments", elKindBlockLiteral, elKindBlockLiteral, "....", "a\n// dropped\nb\n....", "a\nb", ""},
      {"longer delimiter does not close", elKindBlockListing, elKindBlockListing, "----", "a\n-----\nb\n----",
       "a\n-----\nb", ""},
      {"unterminated runs to the end", elKindBlockListing, elKindBlockListing, "----", "a\nb", "a\nb\n", ""},
      {"comment block skipped", elKindBlockListing, elKindBlockListing, "----", "a\n////\nx\n////\nb\n----",
       "a\nb", ""},
      {"paragraph closes at blank", elKindParagraph, lineKindEmpty, "", "b\n  c\n\nd", "b\n c", ""},
      {"paragraph stops before listing", elKindParagraph, lineKindEmpty, "", "b\n----\nx", "b\n", "----"},
      {"paragraph stops before continuation", elKindParagraph, lineKindEmpty, "", "b\n+\nx", "b\n", "+"},
  };
  for (const auto& c : cases) {
    Document doc;
    documentParser p(doc, c.content);
    element* el = doc.newElement(c.elKind);
    // "----" and "-----" have the same kind, so the kind alone cannot close a block; src gives the
    // consumer the exact opening delimiter to compare with.
    el->editBlock().src = c.src;
    // Delimited blocks collect without terminators, paragraphs with theirs.
    auto pend = c.closeKind != lineKindEmpty
                    ? p.consumeLinesUntil(el, c.closeKind, {})
                    : p.consumeLinesUntil(el, c.closeKind,
                                          {elKindBlockListing, elKindBlockListingNamed, elKindBlockLiteral,
                                           elKindBlockLiteralNamed, lineKindListContinue});
    // In these rows a proper close drops the last LF ("a\nb"), while stopping at a terminator or
    // at the end of input keeps it ("b\n").
    EXPECT_EQ(el->raw, c.raw) << c.name;
    EXPECT_EQ(pend ? std::string(pend->text) : "", c.pending) << c.name;
  }
}

TEST(DocumentParser, ConsumeLiteralParagraph) {
  Document doc;
  documentParser p(doc, "    deeper\n\tone tab\nunindented\n\nafter");
  element* el = doc.newElement(elKindLiteralParagraph);
  // The first line is already in raw when the consumer starts; it appends the rest and takes that
  // line's indentation as an argument.
  el->raw = "first\n";
  auto pend = p.consumeLiteralParagraph(el, "  ", {lineKindEmpty});
  ASSERT_TRUE(pend);
  // The blank line is listed as a terminator, so it comes back as pending instead of being
  // dropped.
  EXPECT_EQ(pend->kind, lineKindEmpty);
  // Deeper indentation is kept relative to the first line; another
  // indentation loses its first byte.
  EXPECT_EQ(el->raw, "first\n  deeper\none tab\nunindented");
}

TEST(DocumentParser, HasPreamble) {
  // A preamble needs both content and a section after it: "text only" has no section, and blank
  // lines are no content. A comment line does count, while "[#id]" belongs to the heading below
  // it.
  struct {
    std::string body;
    bool want;
  } cases[] = {
      {"text\n\n== S", true},
      {"\n\n== S\ntext", false},
      {"text only", false},
      {"", false},
      {"// comment\n== S", true},
      {"text\n[[id]]\n== S", true},
      {"[#id]\n== S", false},
      {"[id=s]\n[.wide]\n== S", false},  // attribute lists belong to the section
  };
  for (const auto& c : cases) {
    Document doc;
    documentParser p(doc, c.body);
    EXPECT_EQ(p.hasPreamble(), c.want) << c.body;
    auto first = p.line();  // nothing consumed
    if (!c.body.empty()) {
      // A look-ahead that moved the read position would show up here. Without an LF in the body,
      // find gives npos and substr takes the whole string.
      EXPECT_EQ(first->text, c.body.substr(0, c.body.find('\n')));
    }
  }
}

TEST(DocumentParser, IncludeSplicesAndIsBounded) {
  Document doc;
  documentParser p(doc, "include::x[]\nafter");
  elementInclude inc;
  inc.content = "one\r\ntwo  \n\n";
  // The include line has to be read first, so that the spliced lines land between it and "after".
  ASSERT_TRUE(p.line());
  ASSERT_TRUE(p.include(inc));
  std::vector<std::string> got;
  while (auto l = p.line()) got.emplace_back(l->text);
  // CR LF split like LF, trailing blanks of included lines kept, trailing LFs dropped.
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two  ", "after"}));

  // A file that includes itself stops at the nesting limit.
  documentParser q(doc, "x");
  inc.content = "again";
  // In the loop below line() runs first, so each new splice happens from within the content of the
  // one before and the depth grows by one per pass.
  int spliced = 0;
  while (q.line() && q.canInclude() && q.include(inc)) ++spliced;
  EXPECT_EQ(spliced, maxIncludeDepth);
}

}  // namespace
}  // namespace scrivel
