// Whole conversions of inputs that once went wrong, most of them found by
// the fuzzer (kept in testdata/fuzz/), and of inputs built to exhaust the
// stack or the memory of a naive parser or writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "scrivel/document.hpp"

namespace scrivel {
namespace {

std::string convert(std::string_view text) {
  auto doc = Parse(text);
  std::string out;
  doc->ToHTMLBody(out);
  return out;
}

std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// Every saved input opens and converts; the expectations of the inputs
// that need more than that are in the tests below.
TEST(Regression, EverySavedInputConverts) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator("testdata/fuzz")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    auto doc = Open(f.string());
    ASSERT_TRUE(doc) << doc.error().message();
    std::string out;
    (*doc)->ToHTMLBody(out);
    EXPECT_NE(out.find("<div id=\"content\">"), std::string::npos);
  }
}

// A duplication specifier repeats a cell at most 10,000 times, but the
// copies of a long cell (here the rest of the document, 3 KB, swallowed by
// an unclosed table) used to make a 50 MB page, and a 1 MB cell would make
// 10 GB. The copies share the document's expansion budget, a multiple of
// its size; short duplications are untouched.
TEST(Regression, DuplicatedCellsAreBoundedInBytes) {
  // The second: 356 bytes repeating the rest of the document 10,000 times
  // made a 7 MB page, seconds of work for a fuzzer.
  for (const char* saved : {"testdata/fuzz/table-duplicated-document.adoc",
                            "testdata/fuzz/table-duplicated-short-document.adoc"}) {
    auto doc = Open(saved);
    ASSERT_TRUE(doc) << doc.error().message();
    std::string out;
    (*doc)->ToHTMLBody(out);
    EXPECT_LT(out.size(), std::size_t{3} << 20) << saved;
  }

  const std::string cell(64 << 10, 'x');
  std::string out = convert("|===\n10000*|" + cell + "\n|===\n");
  const std::size_t copies = count(out, "<td");
  // As many copies as the budget of a 64 KB document (1 MB + 16 times
  // its size) holds.
  EXPECT_GE(copies, 30u);
  EXPECT_LE(copies, 34u);
  EXPECT_LT(out.size(), std::size_t{3} << 20);

  // The budget is the document's: a second table gets no more than the rest.
  out = convert("|===\n10000*|" + cell + "\n|===\n\n|===\n10000*|" + cell + "\n|===\n");
  EXPECT_LE(count(out, "<td"), 52u);

  out = convert("|===\n3*|a |b\n|===\n");
  EXPECT_EQ(count(out, "<td"), 4u);
  EXPECT_EQ(count(out, "<p class=\"tableblock\">a</p>"), 3u);

  // Short cells keep their full count: 10,000 copies of one byte.
  out = convert("|===\n10000*|x\n|===\n");
  EXPECT_EQ(count(out, "<td"), 10000u);
}

// An attribute whose value refers to itself through a macro used to double
// the page with every level of nesting: 40 bytes made 94 MB. What attribute
// references and nested macro texts add is bounded by a multiple of the
// input; the references beyond it stay as they are written.
TEST(Regression, SelfReferenceThroughMacrosIsBounded) {
  const std::string docs[] = {
      ":a: pass:m[https://x.org[t{a}{a}]]\n\n{a}\n",
      ":a: footnote:[http://x[{a}{a}]]\n\n{a} {a}\n",
  };
  for (const std::string& text : docs) {
    SCOPED_TRACE(text);
    std::string out = convert(text);
    EXPECT_LT(out.size(), 4 * static_cast<std::size_t>(Document::expansionAllowance(text.size())));
    EXPECT_NE(out.find("{a}"), std::string::npos) << "references beyond the budget stay as written";
  }
  for (const char* saved : {"testdata/fuzz/attribute-through-link-macro.adoc",
                            "testdata/fuzz/attribute-through-pass-and-link-macros.adoc"}) {
    auto doc = Open(saved);
    ASSERT_TRUE(doc) << doc.error().message();
    std::string out;
    (*doc)->ToHTMLBody(out);
    EXPECT_LT(out.size(), std::size_t{8} << 20) << saved;
  }
  // Ordinary use is far below the bound: a value used a thousand times,
  // ten to a paragraph.
  std::string many = ":v: some value\n\n";
  for (int i = 0; i < 1000; ++i) many += i % 10 == 9 ? "{v}\n\n" : "{v} ";
  EXPECT_EQ(count(convert(many), "some value"), 1000u);
}

// A pass macro whose bracket never closes is scanned to the end of its
// text; 40,000 of them in one paragraph (or an attribute repeating a few)
// cost the square of its length, seconds for 280 KB. Such scans draw on the
// expansion budget: past it the macros stay as written.
TEST(Regression, UnclosedPassMacrosAreBounded) {
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "pass:[[";
  text += "]\n";
  auto doc = Parse(text);
  std::string out;
  doc->ToHTMLBody(out);
  EXPECT_GE(count(out, "pass:[["), 39000u);
  EXPECT_EQ(*doc->expansionBudget, 0) << "the scans were not counted";

  // Closed ones are untouched, however many.
  std::string closed;
  for (int i = 0; i < 1000; ++i) closed += "pass:[<b>] ";
  EXPECT_EQ(count(convert(closed), "<b>"), 1000u);
}

// Sibling chains and deep nesting built from text go through the parser
// and the writer without exhausting the stack.
TEST(Regression, LongChainsAndDeepNestingFromText) {
  std::string paragraphs;
  for (int i = 0; i < 100000; ++i) paragraphs += "para\n\n";
  EXPECT_EQ(count(convert(paragraphs), "<div class=\"paragraph\">"), 100000u);

  std::string marks;
  for (int i = 0; i < 10000; ++i) marks += "[#a]#";
  marks += "core";
  for (int i = 0; i < 10000; ++i) marks += "#";
  std::string out = convert(marks + "\n");
  EXPECT_EQ(count(out, "<span id=\"a"), 10000u);
  EXPECT_EQ(count(out, "</span>"), 10000u);
  EXPECT_NE(out.find("core"), std::string::npos);

  std::string blocks;
  for (int i = 0; i < 10000; ++i) blocks += i % 2 == 0 ? "====\n" : "****\n";
  blocks += "core\n";
  for (int i = 9999; i >= 0; --i) blocks += i % 2 == 0 ? "====\n" : "****\n";
  out = convert(blocks);
  EXPECT_EQ(count(out, "<div class=\"exampleblock\">"), 5000u);
  EXPECT_EQ(count(out, "<div class=\"sidebarblock\">"), 5000u);

  std::string items;
  for (int i = 0; i < 100000; ++i) items += "* item\n";
  EXPECT_EQ(count(convert(items), "<li>"), 100000u);
}

}  // namespace
}  // namespace scrivel
