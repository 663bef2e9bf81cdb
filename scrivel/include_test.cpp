// The include directive, through whole documents read from testdata.
#include <gtest/gtest.h>

#include "scrivel/document.hpp"

namespace scrivel {
namespace {

std::string textOf(const element* el) {
  for (const element* c = el->child; c != nullptr; c = c->next)
    if (c->kind == elKindText) return toText(c);
  return "";
}

TEST(Include, SplicesFilesBesideTheDocument) {
  auto doc = Open("testdata/include/main.adoc");
  ASSERT_TRUE(doc) << doc.error().message();
  const Document& d = **doc;
  // The look-ahead for a preamble does not expand directives, so there is
  // no preamble; the included section is a section of this document and
  // the failed directive starts the next paragraph.
  EXPECT_EQ(d.preamble, nullptr);
  element* first = d.content->child;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(textOf(first), "first");
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(textOf(first->next), "Included line.");
  element* sec = first->next->next;
  ASSERT_NE(sec, nullptr);
  EXPECT_EQ(sec->kind, elKindSectionL1);
  EXPECT_EQ(sec->block().Text, "From Include");
  element* inside = sec->child;
  while (inside != nullptr && inside->kind != elKindParagraph) inside = inside->next;
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(textOf(inside), "inside");
  element* failed = inside->next;
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(textOf(failed), "include::missing.adoc[]\nnext");
}

TEST(Include, DirectiveForms) {
  Document doc;
  doc.docdir = "testdata/include";
  doc.Attributes.set("docdir", doc.docdir);
  struct {
    std::string line;
    bool ok;
    std::string path;
  } cases[] = {
      {"include::part.adoc[]", true, "testdata/include/part.adoc"},
      {"include::./sub/../part.adoc[leveloffset=+1]", true, "testdata/include/part.adoc"},
      {"include::{docdir}/crlf.adoc[]", true, "testdata/include/crlf.adoc"},
      {"include::name\\[1].adoc[]", true, "testdata/include/name[1].adoc"},
      {"include::missing.adoc[]", false, ""},
      {"include::part.adoc", false, ""},
      {"include::part.adoc[", false, ""},
      {"include::", false, ""},
      {"includes::part.adoc[]", false, ""},
  };
  for (const auto& c : cases) {
    auto inc = parseInclude(doc, c.line);
    ASSERT_EQ(inc.has_value(), c.ok) << c.line;
    if (inc) {
      EXPECT_EQ(inc->fpath, c.path) << c.line;
    }
  }
  auto inc = parseInclude(doc, "include::part.adoc[lines=1..2,tag=x]");
  ASSERT_TRUE(inc);
  EXPECT_EQ(inc->attrs.lists().Attrs.at("lines"), "1..2");
  EXPECT_EQ(inc->content, "Included line.\n\n== From Include\n\ninside\n");
}

TEST(Include, SelfIncludeStopsAndStaysText) {
  Document doc;
  doc.docdir = "testdata/include";
  doc.parse("include::self.adoc[]\n");
  // 64 levels of splicing, then the directive is kept as paragraph text,
  // also at the very end of the document.
  ASSERT_NE(doc.content->child, nullptr);
  EXPECT_EQ(doc.content->child->kind, elKindParagraph);
  EXPECT_EQ(textOf(doc.content->child), "include::self.adoc[]");
}

TEST(Include, FailedDirectiveAtTheEndOfABlockIsKept) {
  Document doc;
  doc.docdir = "testdata/include";
  doc.parse("====\ninclude::missing.adoc[]\n====\n");
  element* ex = doc.content->child;
  ASSERT_NE(ex, nullptr);
  ASSERT_NE(ex->child, nullptr);
  EXPECT_EQ(ex->child->kind, elKindParagraph);
  EXPECT_EQ(textOf(ex->child), "include::missing.adoc[]");
}

TEST(Include, CRLFFileAndListingContent) {
  Document doc;
  doc.docdir = "testdata/include";
  doc.parse("----\ninclude::code.txt[]\n----\n\ninclude::crlf.adoc[]\n");
  element* listing = doc.content->child;
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(listing->kind, elKindBlockListing);
  EXPECT_EQ(listing->raw, "&lt;b&gt;code&lt;/b&gt;");
  element* para = listing->next;
  ASSERT_NE(para, nullptr);
  // Included lines keep their trailing blanks; CR LF is split like LF.
  EXPECT_EQ(para->child != nullptr ? toText(para->child).substr(0, 12) : "", "crlf one  \nc");
}

TEST(Include, CommentBlocksHideDirectives) {
  Document doc;
  doc.docdir = "testdata/include";
  doc.parse("////\ninclude::part.adoc[]\n////\ntext\n");
  ASSERT_NE(doc.content->child, nullptr);
  EXPECT_EQ(textOf(doc.content->child), "text");
  EXPECT_EQ(doc.content->child->next, nullptr);
}

// A file that includes itself twice doubles at every level; the include
// budget ends the growth long before the nesting limit would.
TEST(Include, SelfIncludingTwiceStaysBounded) {
  auto doc = Open("testdata/include/twice.adoc");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_LE(*(*doc)->includeBudget, Document::includeCharge + 64);
  std::string html;
  (*doc)->ToHTMLBody(html);
  EXPECT_NE(html.find("include::twice.adoc[]"), std::string::npos);  // the rest stays as text
  EXPECT_LT(html.size(), std::size_t{64} << 20);
}

}  // namespace
}  // namespace scrivel
