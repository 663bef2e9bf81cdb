// The include directive, through whole documents read from testdata.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/log/log.hpp"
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

TEST(Include, FailedDirectiveAtTheEndOfABlockIsKeptAndLogged) {
  std::vector<std::string> lines;
  platform::log::setSink([&](std::string_view line) { lines.emplace_back(line); });
  Document doc;
  doc.file = "testdata/include/book.adoc";
  doc.docdir = "testdata/include";
  doc.parse("====\ninclude::missing.adoc[]\n====\n\n----\ninclude::gone.txt[]\n----\n");
  platform::log::setSink({});
  element* ex = doc.content->child;
  ASSERT_NE(ex, nullptr);
  ASSERT_NE(ex->child, nullptr);
  EXPECT_EQ(ex->child->kind, elKindParagraph);
  EXPECT_EQ(textOf(ex->child), "include::missing.adoc[]");
  // One line for each file, though a listing tries its directive twice.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("testdata/include/book.adoc: include testdata/include/missing.adoc: "
                                             "No such file or directory"));
  EXPECT_THAT(lines[1], ::testing::HasSubstr("include testdata/include/gone.txt: No such file or directory"));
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
// The site tool rewrites a page when a file it includes changes, so the
// document lists every file its directives named, missing ones too.
TEST(Include, ListsEveryNamedFile) {
  Document doc;
  doc.docdir = "testdata/include";
  doc.parse("include::part.adoc[]\n\ninclude::missing.adoc[]\n");
  EXPECT_THAT(*doc.IncludedFiles, ::testing::ElementsAre("testdata/include/part.adoc", "testdata/include/missing.adoc"));
}

}  // namespace scrivel

namespace scrivel {
namespace {

std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// Only regular files inside the include root are read: a FIFO would block
// the conversion, /dev/zero would never end, and a path or a link climbing
// out of the tree would put any file into a page. Each stays as text.
TEST(Include, OnlyRegularFilesInsideTheRoot) {
  namespace fs = std::filesystem;
  const fs::path top = fs::temp_directory_path() / ("scrivel_include_" + std::to_string(::getpid()));
  fs::create_directories(top / "tree" / "sub");
  fs::create_directories(top / "outside");
  std::ofstream(top / "outside" / "secret.txt") << "secret text\n";
  std::ofstream(top / "tree" / "shared.adoc") << "shared text\n";
  ASSERT_EQ(::mkfifo((top / "tree" / "fifo.adoc").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", top / "tree" / "zero.adoc");
  fs::create_symlink(top / "outside" / "secret.txt", top / "tree" / "link.adoc");
  std::ofstream(top / "tree" / "sub" / "page.adoc")
      << "= Page\n\ninclude::../shared.adoc[]\n\ninclude::../fifo.adoc[]\n\ninclude::../zero.adoc[]\n\n"
         "include::../../outside/secret.txt[]\n\ninclude::../link.adoc[]\n";
  const std::string page = (top / "tree" / "sub" / "page.adoc").string();

  auto convert = [&](const OpenOptions& opts) {
    auto doc = Open(page, opts);
    EXPECT_TRUE(doc);
    std::string out;
    if (doc) (*doc)->ToHTMLBody(out);
    return out;
  };
  OpenOptions inTree;
  inTree.includeRoot = (top / "tree").string();
  std::string out = convert(inTree);
  EXPECT_NE(out.find("shared text"), std::string::npos);
  EXPECT_EQ(out.find("secret text"), std::string::npos);
  for (const char* kept : {"include::../fifo.adoc[]", "include::../zero.adoc[]",
                           "include::../../outside/secret.txt[]", "include::../link.adoc[]"}) {
    EXPECT_NE(out.find(kept), std::string::npos) << kept;
  }
  // By default the root is the document's own directory.
  EXPECT_NE(convert({}).find("include::../shared.adoc[]"), std::string::npos);
  // Allowed outside: the file and the link's target are read, the FIFO and
  // the device still are not.
  OpenOptions anywhere = inTree;
  anywhere.allowIncludeOutside = true;
  out = convert(anywhere);
  EXPECT_EQ(count(out, "secret text"), 2u);
  EXPECT_NE(out.find("include::../fifo.adoc[]"), std::string::npos);
  fs::remove_all(top);
}

}  // namespace
}  // namespace scrivel
