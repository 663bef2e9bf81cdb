// The block parser: the tree built from whole documents.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scrivel/document.hpp"

namespace scrivel {
namespace {

bool isInlineKind(int k) {
  // Relies on the order of the kind constants. An inline kind placed outside these three ranges
  // would be taken for a block and show up in the expected shapes.
  return (k >= elKindCrossReference && k <= elKindInlineParagraph) ||
         (k >= elKindPassthrough && k <= elKindSymbolQuoteSingleEnd) || (k >= elKindText && k <= elKindURL);
}

std::string kindName(int k) {
  switch (k) {
    case elKindPreamble: return "PRE";
    case elKindSectionL1: return "S1";
    case elKindSectionL2: return "S2";
    case elKindSectionL3: return "S3";
    case elKindSectionL4: return "S4";
    case elKindSectionL5: return "S5";
    case elKindSectionDiscrete: return "D";
    case elKindParagraph: return "P";
    case elKindLiteralParagraph: return "LP";
    case elKindBlockAudio: return "AUD";
    case elKindBlockExample: return "EX";
    case elKindBlockQuote: return "Q";
    case elKindBlockImage: return "IMG";
    case elKindBlockListing: return "LST";
    case elKindBlockListingNamed: return "LSTN";
    case elKindBlockLiteral: return "LIT";
    case elKindBlockLiteralNamed: return "LITN";
    case elKindBlockOpen: return "OPEN";
    case elKindBlockPassthrough: return "PASS";
    case elKindBlockSidebar: return "SIDE";
    case elKindBlockVideo: return "VID";
    case elKindListOrdered: return "OL";
    case elKindListOrderedItem: return "OLI";
    case elKindListUnordered: return "UL";
    case elKindListUnorderedItem: return "ULI";
    case elKindListDescription: return "DL";
    case elKindListDescriptionItem: return "DLI";
    case elKindMacroTOC: return "TOC";
    case elKindTable: return "TBL";
    case lineKindAttribute: return "ATTR";
    case lineKindHorizontalRule: return "HR";
    case lineKindPageBreak: return "PB";
    // A kind without a short name shows its number, so a failed comparison still tells which
    // element was found.
    default: return fmt::format("K{}", k);
  }
}

// The block structure below an element: kinds, with children in
// parentheses; inline trees are left out.
std::string shape(const element* parent) {
  // Siblings are separated by a space and children follow in parentheses, so S1(S2 S2) S1 is a
  // section with two subsections and a sibling. It recurses once per level; the deep nesting test
  // walks with block() instead.
  std::string out;
  for (const element* c = parent->child; c != nullptr; c = c->next) {
    if (isInlineKind(c->kind)) continue;
    if (!out.empty()) out += ' ';
    out += kindName(c->kind);
    std::string inner = shape(c);
    if (!inner.empty()) out += "(" + inner + ")";
  }
  return out;
}

// The n-th block child (inline roots skipped).
element* block(const element* parent, int n) {
  for (element* c = parent->child; c != nullptr; c = c->next) {
    if (isInlineKind(c->kind)) continue;
    // The count drops only for block children, so inline roots do not shift the index. With too
    // few children the result is null, which callers must check before use where that can happen.
    if (n-- == 0) return c;
  }
  return nullptr;
}

// The plain text of the element's inline tree.
std::string textOf(const element* el) {
  // Reads the first matching inline root. Blocks that keep their text in raw, such as listings,
  // have none and give an empty string, so their tests compare raw.
  for (const element* c = el->child; c != nullptr; c = c->next)
    if (c->kind == elKindText || c->kind == elKindInlineParagraph) return toText(c);
  return "";
}

TEST(Blocks, PreambleOnlyWithSections) {
  auto doc = Parse("= T\n\nintro\n\n== A\n\ntext\n");
  ASSERT_NE(doc->preamble, nullptr);
  EXPECT_EQ(shape(doc->preamble), "P");
  EXPECT_EQ(shape(doc->content), "S1(P)");

  // With no section to separate it from, leading text goes straight into the content and no
  // preamble exists.
  doc = Parse("= T\n\none\n\ntwo\n");
  EXPECT_EQ(doc->preamble, nullptr);
  EXPECT_EQ(shape(doc->content), "P P");

  // A role line right before the first section of a document with a
  // preamble is discarded with the preamble's pending element; an anchor
  // line ends the preamble and is read again by the body.
  doc = Parse("intro\n\n.Title\n[.role]\n== A\n");
  EXPECT_EQ(shape(doc->preamble), "P");
  EXPECT_TRUE(block(doc->content, 0)->lists().roles.empty());
  EXPECT_EQ(block(doc->content, 0)->block().rawTitle, "");
  doc = Parse("intro\n\n[[sec]]\n== A\n");
  EXPECT_EQ(block(doc->content, 0)->lists().ID, "sec");
}

// A section is attached to the nearest open ancestor exactly one level above it, or to the body if
// there is none. In the second case B (level 3) finds no level 2 section and goes to the body; C
// then searches upwards from B, does not meet A, and lands in the body too.
TEST(Blocks, SectionNesting) {
  struct {
    std::string src;
    std::string want;
  } cases[] = {
      {"== A\n=== B\n=== C\n== D\n", "S1(S2 S2) S1"},
      {"== A\n==== B\n=== C\n", "S1 S3 S2"},
      {"== A\n=== B\n==== C\n== D\n", "S1(S2(S3)) S1"},
      {"= Title\n\n= Body Level 0\n\n== A\n", "S1"},
      {"## Hash\n### Deeper\n", "S1(S2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(Parse(c.src)->content), c.want) << c.src;

  auto doc = Parse("### Markers ##\n");
  // Closing markers are not stripped: they stay part of the title.
  EXPECT_EQ(block(doc->content, 0)->block().Text, "Markers ##");
  EXPECT_EQ(block(doc->content, 0)->level, 2);
  doc = Parse("==\n");
  EXPECT_EQ(shape(doc->content), "S1");
  EXPECT_EQ(block(doc->content, 0)->block().Text, "");
}

// A discrete heading does not become the current container, so the paragraph after it is its
// sibling inside A.
TEST(Blocks, DiscreteHeading) {
  auto doc = Parse("== A\n\n[discrete]\n=== Float\n\npara\n");
  EXPECT_EQ(shape(doc->content), "S1(D P)");
  element* d = block(block(doc->content, 0), 0);
  // For discrete headings the level holds the kind constant itself, not the depth counted from
  // level 0 that other sections store.
  EXPECT_EQ(d->level, elKindSectionL2);
  EXPECT_EQ(d->block().Text, "Float");
}

TEST(Blocks, SectionIDsAndNumbers) {
  // Covers three sources of an ID: one generated from the title, one made unique with a suffix,
  // and one taken from an inline anchor at the end of the title, which is then removed from the
  // title tree.
  auto doc = Parse(":sectnums:\n\n== Intro\n== Intro\n=== Sub [[custom]]\n[reftext=\"See me\"]\n== Last\n");
  element* a = block(doc->content, 0);
  element* b = block(doc->content, 1);
  element* sub = block(b, 0);
  element* last = block(doc->content, 2);
  EXPECT_EQ(a->lists().ID, "intro");
  EXPECT_EQ(b->lists().ID, "intro_1");
  EXPECT_EQ(sub->lists().ID, "custom");
  // A later section with the same title overwrites the entry, so references by title reach the
  // second Intro.
  EXPECT_EQ(doc->titleID.at("Intro"), "intro_1");
  EXPECT_EQ(doc->titleID.at("See me"), "last");
  // The anchor has the title Last as its label at first; the reftext then replaces it.
  EXPECT_EQ(doc->anchors.at("last").label, "See me");
  // The numbers are optional values and are dereferenced below, so a missing one has to stop the
  // test here.
  ASSERT_TRUE(a->block().sectnums && b->block().sectnums && sub->block().sectnums && last->block().sectnums);
  EXPECT_EQ(a->block().sectnums->String(), "1. ");
  EXPECT_EQ(b->block().sectnums->String(), "2. ");
  EXPECT_EQ(sub->block().sectnums->String(), "2.1. ");
  EXPECT_EQ(last->block().sectnums->String(), "3. ");

  // Without sectids there are no generated IDs; sectnums can be switched
  // off between sections.
  doc = Parse(":sectids!:\n:sectnums:\n\n== One\n:sectnums!:\n== Two\n");
  // The attributes are looked up as each section is parsed, so an entry between two sections
  // affects just the later one.
  EXPECT_EQ(block(doc->content, 0)->lists().ID, "");
  EXPECT_TRUE(block(doc->content, 0)->block().sectnums.has_value());
  EXPECT_FALSE(block(doc->content, 1)->block().sectnums.has_value());
}

// An example block is linked to its parent only when it is closed. Until then the upward search
// for a section's parent ends at the block, and the section falls back to the body. The closing
// line is then compared with the src of the section, which was never set, so it does not match and
// the block stays open until the input ends.
TEST(Blocks, SectionsInsideDelimitedBlocks) {
  // Inside an open block a section line is a paragraph.
  EXPECT_EQ(shape(Parse("== A\n--\n== Not a section\n--\n")->content), "S1(OPEN(P))");
  // Inside an example block the section hangs on the body and takes the
  // rest of the document; the closing delimiter is dropped.
  EXPECT_EQ(shape(Parse("== A\n====\n=== S\ninside\n====\nafter\n")->content), "S1(EX) S2(P P)");
  // Blocks before the first section are the preamble, also here.
  auto doc = Parse("====\n== S\ninside\n====\n");
  // The innermost container at "== S" is the example and not the preamble, so the preamble is not
  // ended there. The example joins it when the input runs out and the open blocks are unwound.
  EXPECT_EQ(shape(doc->preamble), "EX");
  EXPECT_EQ(shape(doc->content), "S1(P)");
}

// A delimiter of the same kind but another length neither opens nor closes a block: in the first
// case both ====== lines are skipped and a and b end up in one example. An unterminated block is
// closed at the end of the input.
TEST(Blocks, DelimitedBlocks) {
  struct {
    std::string src;
    std::string want;
  } cases[] = {
      {"====\na\n======\nb\n======\n====\n", "EX(P P)"},
      {"====\n****\ninner\n****\n====\n", "EX(SIDE(P))"},
      {"____\nquoted\n____\n", "Q(P)"},
      {"--\nopen\n--\n", "OPEN(P)"},
      {"====\nunterminated\n", "EX(P)"},
      {"++++\n<b>raw</b>\n++++\n", "PASS"},
      {"|===\n|a |b\n|===\n", "TBL"},
      {"----\ncode\n----\n....\nlit\n....\n", "LST LIT"},
      {"[listing]\ncode\n\n[literal]\nlit\n", "LSTN LITN"},
      {"'''\n<<<\ntoc::[]\n", "HR PB TOC"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(Parse(c.src)->content), c.want) << c.src;

  auto doc = Parse("----\n<tag> & {x}\n// kept\n  indented\n----\n");
  element* l = block(doc->content, 0);
  // Special characters are escaped, the unknown reference {x} stays as written, and a comment line
  // inside a listing is content.
  EXPECT_EQ(l->raw, "&lt;tag&gt; &amp; {x}\n// kept\n  indented");
  EXPECT_EQ(l->lists().roles, textList{"listingblock"});
  doc = Parse("++++\n<b>raw</b>\n++++\n");
  EXPECT_EQ(block(doc->content, 0)->raw, "<b>raw</b>");
  // A verse block is consumed as raw lines instead of being opened as a container, so its blank
  // line survives and no paragraphs are made.
  doc = Parse("[verse, Poet, Poem]\n____\nline one\n\nline two\n____\n");
  l = block(doc->content, 0);
  EXPECT_EQ(l->kind, elKindBlockQuote);
  EXPECT_EQ(l->raw, "line one\n\nline two");
  EXPECT_EQ(l->lists().Attrs.at("attribution"), "Poet");
}

// Guards the explicit stack of open blocks in the parser: a version that called itself for each
// nested block would need 10000 nested calls here.
TEST(Blocks, DeepNestingStaysOnTheHeap) {
  const int depth = 10000;
  std::string src;
  // The two delimiters must alternate, since a repeated identical line would close the block it
  // follows. The closing lines come in reverse order for the same reason.
  for (int i = 0; i < depth; ++i) src += (i % 2 == 0 ? "====\n" : "****\n");
  src += "core\n";
  for (int i = depth - 1; i >= 0; --i) src += (i % 2 == 0 ? "====\n" : "****\n");
  auto doc = Parse(src);
  int n = 0;
  const element* e = doc->content;
  while ((e = block(e, 0)) != nullptr && e->kind != elKindParagraph) ++n;
  EXPECT_EQ(n, depth);
  // The walk also stops when a level has no block child, so null is ruled out before the kind and
  // text are trusted.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(textOf(e), "core");
}

TEST(Blocks, ParagraphsAndQuotes) {
  auto doc = Parse("\"Quoted words\nand more.\"\n-- Ann Author, The Book\n");
  element* q = block(doc->content, 0);
  EXPECT_EQ(q->kind, elKindBlockQuote);
  EXPECT_EQ(q->lists().Attrs.at("attribution"), "Ann Author");
  EXPECT_EQ(q->lists().Attrs.at("citation"), "The Book");
  EXPECT_EQ(textOf(q), "Quoted words\nand more.");

  // The shortest quote: one line carries both quotation marks and must lose each of them.
  doc = Parse("\"Alone\"\n-- Someone\n");
  q = block(doc->content, 0);
  EXPECT_EQ(q->kind, elKindBlockQuote);
  // The attribution line has no comma, so no citation is stored at all, not even an empty one.
  EXPECT_FALSE(q->attr("citation"));
  EXPECT_EQ(textOf(q), "Alone");

  // Not a quote: last line too short, or no closing quote.
  EXPECT_EQ(block(Parse("\"a\"\n-- b\n")->content, 0)->kind, elKindParagraph);
  EXPECT_EQ(block(Parse("\"a\n-- Someone\n")->content, 0)->kind, elKindParagraph);

  doc = Parse("one\n  two\nthree   \n\nnext\n");
  EXPECT_EQ(shape(doc->content), "P P");
  // Trailing spaces are dropped and the two leading spaces of the second line shrink to one.
  EXPECT_EQ(textOf(block(doc->content, 0)), "one\n two\nthree");
}

// Title, lists and roles gather on one pending element, and neither the blank line nor the comment
// resets it. Appending the paragraph puts a fresh element in its place, so nothing leaks into the
// next one.
TEST(Blocks, PendingAttributesAttachToNextBlock) {
  auto doc = Parse(".A Title\n[quote#pid.r1,Who]\n\n// comment\n[.r2]\ntext\n\nplain\n");
  element* p = block(doc->content, 0);
  EXPECT_EQ(p->block().rawTitle, "A Title");
  EXPECT_EQ(p->style, styleQuote);
  EXPECT_EQ(p->lists().ID, "pid");
  EXPECT_EQ(p->lists().roles, (textList{"r1", "r2"}));
  element* plain = block(doc->content, 1);
  EXPECT_EQ(plain->block().rawTitle, "");
  EXPECT_EQ(plain->style, 0u);
  EXPECT_TRUE(plain->lists().roles.empty());
}

TEST(Blocks, AnchorLines) {
  auto doc = Parse("[[first,The First]]\npara\n\n[#second]\npara\n\n[[bad id]]\n\n[[x]]\n[[x]]\npara\n");
  EXPECT_EQ(block(doc->content, 0)->lists().ID, "first");
  EXPECT_EQ(doc->anchors.at("first").label, "The First");
  EXPECT_EQ(block(doc->content, 1)->lists().ID, "second");
  // The ID contains a space and is refused, so the line is kept as text instead of vanishing.
  element* bad = block(doc->content, 2);
  EXPECT_EQ(bad->kind, elKindParagraph);
  EXPECT_EQ(textOf(bad), "[[bad id]]");
  // Both anchor lines apply to the same pending element. The second x is already registered, so it
  // becomes x_1 and replaces the first as the element's ID.
  EXPECT_EQ(block(doc->content, 3)->lists().ID, "x_1");
}

// Three ways into an admonition: a label at the start of the line, a style in a list before a
// paragraph, and the same style before an indented line.
TEST(Blocks, Admonitions) {
  auto doc = Parse("NOTE: Remember this\nand that.\n\n[TIP]\nA tip.\n\n[WARNING]\n  indented\n");
  element* n = block(doc->content, 0);
  EXPECT_EQ(n->kind, elKindParagraph);
  EXPECT_TRUE(n->hasStyle(styleAdmonition));
  EXPECT_EQ(n->lists().roles, textList{"note"});
  EXPECT_EQ(n->block().rawLabel, "Note");
  EXPECT_EQ(textOf(n), "Remember this\nand that.");
  element* t = block(doc->content, 1);
  EXPECT_EQ(t->lists().roles, textList{"tip"});
  EXPECT_EQ(t->block().rawLabel, "Tip");
  element* w = block(doc->content, 2);
  // The style takes precedence over the indentation, which would otherwise make this a literal
  // paragraph.
  EXPECT_EQ(w->kind, elKindParagraph);
  EXPECT_EQ(textOf(w), "indented");
}

TEST(Blocks, LiteralParagraph) {
  auto doc = Parse("  first <\n    deeper\n  back\n\nafter\n");
  element* lp = block(doc->content, 0);
  EXPECT_EQ(lp->kind, elKindLiteralParagraph);
  // The indentation of the first line, two spaces here, is removed from the following lines as
  // well, so "deeper" keeps two of its four.
  EXPECT_EQ(lp->raw, "first &lt;\n  deeper\nback");
  EXPECT_EQ(lp->lists().roles, textList{"literalblock"});
  EXPECT_EQ(shape(doc->content), "LP P");
}

TEST(Blocks, BodyAttributeEntries) {
  auto doc = Parse("para\n\n:foo: bar\n:icons: font\n\nnext\n\n:bad entry\n");
  // foo leaves an element in the tree, icons does not, and the malformed entry turns into the last
  // paragraph.
  EXPECT_EQ(shape(doc->content), "P ATTR P P");
  element* a = block(doc->content, 1);
  EXPECT_EQ(a->block().key, "foo");
  EXPECT_EQ(a->block().value, "bar");
  EXPECT_EQ(*doc->Attributes.get("foo"), "bar");
  // In the body, icons is stored on the pending element and so reaches the next block; the
  // document's own attributes stay unchanged.
  EXPECT_EQ(block(doc->content, 2)->lists().Attrs.at("icons"), "font");
  EXPECT_FALSE(doc->Attributes.has("icons"));
}

// The second case has a space before 300, so it is neither a width nor a name=value pair and is
// ignored. The third accepts an empty width because a height follows by position. In the last case
// the spaces after pic are trimmed and the roles keep the order in which align and role were
// written.
TEST(Blocks, ImageMacro) {
  struct {
    std::string line;
    attributeMap attrs;
    textList roles;
  } cases[] = {
      {"image::a.png[Alt text]", {{"src", "a.png"}, {"alt", "Alt text"}}, {}},
      {"image::a.png[Alt, 300]", {{"src", "a.png"}, {"alt", "Alt"}}, {}},
      {"image::a.png[Alt,,200]", {{"src", "a.png"}, {"alt", "Alt"}, {"width", ""}, {"height", "200"}}, {}},
      {"image::a.png[Alt,300,200]", {{"src", "a.png"}, {"alt", "Alt"}, {"width", "300"}, {"height", "200"}}, {}},
      {"image::x.png[]", {{"src", "x.png"}, {"alt", "x"}}, {}},
      {"image::pic  [,link=\"http://x\",align=center,role=r,title=\"T\"]",
       {{"src", "pic"}, {"alt", ""}, {"link", "http://x"}, {"title", "T"}},
       {"text-center", "r"}},
  };
  for (const auto& c : cases) {
    auto doc = Parse(c.line + "\n");
    element* img = block(doc->content, 0);
    ASSERT_NE(img, nullptr) << c.line;
    EXPECT_EQ(img->kind, elKindBlockImage) << c.line;
    // The whole map is compared, so an unexpected extra attribute fails the case too.
    EXPECT_EQ(img->lists().Attrs, c.attrs) << c.line;
    EXPECT_EQ(img->lists().roles, c.roles) << c.line;
  }
  // Without a bracketed part the line is a paragraph.
  EXPECT_EQ(block(Parse("image::a.png\n")->content, 0)->kind, elKindParagraph);
  // Both brackets are present but in the wrong order, which must count as having none.
  EXPECT_EQ(block(Parse("image::a.png]x[\n")->content, 0)->kind, elKindParagraph);
}

TEST(Blocks, VideoAndAudioMacros) {
  auto doc = Parse("video::clip.mp4[width=640,src=other.mp4]\n\naudio::song.ogg[src=other.ogg,options=autoplay]\n");
  element* v = block(doc->content, 0);
  EXPECT_EQ(v->kind, elKindBlockVideo);
  // The two macros resolve a competing src in opposite ways: the bracket value wins for video, the
  // macro's target for audio.
  EXPECT_EQ(v->lists().Attrs.at("src"), "other.mp4");
  EXPECT_EQ(v->lists().Attrs.at("width"), "640");
  element* a = block(doc->content, 1);
  EXPECT_EQ(a->kind, elKindBlockAudio);
  EXPECT_EQ(a->lists().Attrs.at("src"), "song.ogg");
  EXPECT_EQ(a->lists().options, textList{"autoplay"});
  EXPECT_EQ(block(Parse("video::clip.mp4\n")->content, 0)->kind, elKindParagraph);
}

// Checks just that each input yields a document with a content root. What the tree looks like for
// these inputs is left open, so a change in their shape does not fail here.
TEST(Blocks, DegenerateInput) {
  const std::string inputs[] = {
      "",
      "\n\n\n\n",
      "\xff\xfe\xfd\n\xc3\n",
      "\\",
      "[",
      "[[",
      "[[x",
      "[\"unterminated",
      "image::[",
      ":",
      "= ",
      "== ",
      "////",
      "----",
      "*",
      ". ",
      "::",
      "a::",
      "* [ ]",
      "+\n+\n+",
      "NOTE: ",
      "|===",
      "include::",
      "include::[",
      "[quote]\n____",
      "\"\n--  \n",
  };
  for (const auto& in : inputs) {
    auto doc = Parse(in);
    ASSERT_NE(doc, nullptr) << in;
    EXPECT_EQ(doc->content->kind, elKindDocContent);
  }
  // Empty input still produces a content element, but one without children, and neither a title
  // nor a preamble.
  auto doc = Parse("");
  EXPECT_EQ(doc->Title.el, nullptr);
  EXPECT_EQ(doc->preamble, nullptr);
  EXPECT_EQ(doc->content->child, nullptr);
  doc = Parse("\n\n\n");
  EXPECT_EQ(doc->content->child, nullptr);
}

TEST(Blocks, CRLFParsesLikeLF) {
  const std::string lf = "= T\n\nintro\n\n== A\n\ntext  \n* item\n";
  std::string crlf;
  // Both branches must have the same type, so the single character is wrapped in a string as well.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(shape(Parse(crlf)->content), shape(Parse(lf)->content));
  // A list marker does not end a paragraph, so the item line stays in its text; the spaces before
  // the line ending are removed with the carriage return.
  EXPECT_EQ(textOf(block(block(Parse(crlf)->content, 0), 0)), "text\n* item");
}

TEST(Blocks, LevelOffsetDropsOutOfRangeSections) {
  // The offset lifts the level 1 heading to 6, beyond the deepest section kind, so the parser
  // drops the line. Its text is kept and, with no section left, goes directly into the content.
  auto doc = Parse(":leveloffset: 5\n\n== Gone\n\ntext\n");
  EXPECT_EQ(shape(doc->content), "P");
}

}  // namespace
}  // namespace scrivel
