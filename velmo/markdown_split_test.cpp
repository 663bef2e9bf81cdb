#include "velmo/markdown_split.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "velmo/markdown.hpp"

namespace velmo {
namespace {

std::string render(std::string_view src, markdownSwitches on, markdownSplitting split) {
  fileHTML page;
  renderMarkdown(src, page, on, split);
  return page.rawBody;
}

// The text rendered by one parse and in pieces cut wherever the text
// allows: the two must be the same, byte for byte, with and without the
// heading anchors and the highlighting.
void expectSameInPieces(const std::string& src, const std::string& name, std::initializer_list<std::size_t> pieces = {1}) {
  for (markdownSwitches on : {markdownSwitches{}, markdownSwitches{.anchors = false, .highlight = false}}) {
    std::string whole = render(src, on, {.from = SIZE_MAX});
    for (std::size_t piece : pieces) EXPECT_EQ(whole, render(src, on, {.from = 0, .piece = piece})) << name << ", pieces of " << piece;
  }
}

std::size_t pieceCount(std::string_view src) {
  auto cut = cutMarkdown(src, 1);
  return cut ? cut->pieces.size() : 0;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string repeated(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// Documents built to put a possible cut next to every block that can reach
// over a blank line, or that the pieces must share.
struct constructed {
  const char* name;
  std::string text;
};

const constructed documents[] = {
    {"fences", repeated("```\ncode\n\nnot a place to cut\n```\n\npara\n\n~~~~\n~~~\n\ninside\n~~~~\n\nafter\n\n"
                        "````md\n```\n\nx\n````\n\n```go\nfunc f() {}\n\n// more\n```\n\nend `x[1]: y`\n\n",
                        3)},
    {"lists over blank lines", repeated("- a\n\n  continued\n\n- b\n\n1. one\n\n   two\n\n2) x\n\npara\n\n* star\n\n+ plus\n"
                                        "- [ ] todo\n\n- [x] done\n\nafter\n\n",
                                        3)},
    {"block quotes", repeated("> q\n\n> q2\n>\n> q3\n\nlazy\n> a\nlazy\n\nafter\n\n>     code\n\n> - item\n\ntext\n\n", 3)},
    {"tables", repeated("| a | b |\n|:--|--:|\n| 1 | ~~2~~ |\n\n| c |\n\ntext | with pipe\n\n| x |\n|---|\nrow\n\nend\n\n", 3)},
    {"html blocks", repeated("<div>\n\n*md*\n\n</div>\n\n<!-- comment\n\n# not a heading\n\n-->\n\n<pre>\n\ncode\n\n</pre>\n\n"
                             "<?php\n\n?>\n\n<!DOCTYPE html>\n\n<![CDATA[\n\nx\n\n]]>\n\n<SCRIPT>\n\nvar a;\n\n</script>\n\n"
                             "<span>inline</span> text\n\n<!-- one line -->\n\npara\n\n",
                             3)},
    {"references used before their definitions",
     "[first], [second][s], [dup] and [Dup][] go ahead of their definitions.\n\npara\n\n" +
         repeated("text with a [first] link\n\n", 4) +
         "[first]: /one\n\n[s]: /two 'Two'\n[dup]: /a \"A\"\n\n[DUP]: /b\n\nlast [first] and [s] and [dup]\n\n"
         "```md\n[shown]: /in-code\n```\n\n[shown] stays text\n\n"},
    {"setext headings, breaks, front matter",
     "---\ntitle: t\n---\n" + repeated("Title\n===\n\nSub\n---\n\n---\n\npara\n\n***\n\n___\n\nText\n\n===\n\n", 3)},
    {"repeated headings", repeated("# Intro\n\ntext\n\n# Intro\n\n## Intro\n\nIntro\n===\n\n# Intro-1\n\n# `Intro`!\n\n", 3)},
    {"indented code", repeated("    code\n\n    more\n\npara\n\n\tcode\n\ntext\n\n", 3)},
    {"CRLF line ends", repeated("# Head\r\n\r\n```\r\ncode\r\n\r\n```\r\n\r\n- a\r\n\r\n  b\r\n\r\n[r]: /r\r\n\r\n[r]\r\n\r\n", 3)},
    // The scan does not know that a fence in a list item ends with the
    // item: it takes the later "```" for a closing fence and cuts inside
    // the top-level fence that line opens. The parse of the piece shows it.
    {"fence ended by its list item", "- a\n\n  ```\n  code\n\nfoo\n```\ntext\n\nbar\n```\n\nend\n\n"},
    {"html comment ended by its list item", "- <!-- a\n\nb\n\nc -->\n<!--\n\nd\n\ne -->\n\nf\n\n"},
    // The library takes "CDATA" in either case: the section runs to the end.
    {"CDATA in lower case", "a\n\n<![cdata[\n\nb\n\n[a]\n---\n"},
    // The same misjudged fences, with a definition the scan takes for
    // code and one it takes for a definition inside a fence.
    {"definition the scan took for code",
     "- a\n\n  ```\n  code\n\n[x]: /u\n\nuse [x]\n\n<div>\n```\n\nafter\n\nend [x]\n"},
    {"definition the scan took outside a fence",
     "- a\n\n  ```\n  code\n\nfoo\n```\ntext\n\n[y]: /in-fence\n\nbar\n```\n<div>\n```\n\nafter\n\nlast [y]\n\nend [y]\n"},
};

TEST(MarkdownSplit, PiecesRenderAsOneParse) {
  for (const auto& doc : documents) {
    EXPECT_GE(pieceCount(doc.text), 2u) << doc.name;
    // Pieces of several sizes put the cuts in different places.
    expectSameInPieces(doc.text, doc.name, {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144});
  }
}

// What the scan cannot be sure of leaves the text whole.
TEST(MarkdownSplit, UncertainTextsAreNotCut) {
  const std::pair<const char*, std::string> cases[] = {
      {"footnote", "a[^1]\n\nb\n\n[^1]: note\n\nc\n"},
      {"definition continuing a paragraph", "a\n[x]: /u\n\nb\n\n[x]\n"},
      {"definition in a block quote", "a\n\n> [x]: /u\n\nb\n\n[x]\n"},
      {"definition in a list item", "a\n\n- [x]: /u\n\nb\n\n[x]\n"},
      {"definition with its title on the next line", "a\n\n[x]: /u\n'title'\n\nb\n\n[x]\n"},
      {"definition indented as code", "a\n\n    [x]: /u\n\nb\n\n[x]\n"},
      {"label over two lines", "a\n\n[x\ny]: /u\n\nb\n\n[x y]\n"},
      {"carriage return alone", "a\r\rb\n\nc\n\nd\n"},
      {"byte order mark", "\xEF\xBB\xBF# a\n\nb\n\nc\n"},
      {"no place to cut", "- a\n\n- b\n\n> c\n"},
      // The library finds no end tag on a line with malformed UTF-8 before
      // it, so the style block runs on to the end (a fuzz input); nor does
      // it take a definition whose title holds malformed UTF-8.
      {"html end tag after malformed UTF-8", "<style>\nx\xf2$</style>\n\n```sh\n\npara\n\n"},
      {"definition with malformed UTF-8", "para\n\n[y]: /v \"t\xff\xff\"\n\nuse [y]\n\nmore\n\n"},
      {"byte order mark inside", "a\n\n\xEF\xBB\xBF> q\n"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(pieceCount(text), 0u) << name;
    expectSameInPieces(text, name);
  }
}

// Pieces whose text the library passes on with malformed UTF-8 (a fuzz
// input) are joined to the same bytes as one parse.
TEST(MarkdownSplit, MalformedUTF8IsJoinedWhole) {
  expectSameInPieces("\xa0 cO\xbc\n\nc-] q", "malformed UTF-8 in a paragraph");
}

TEST(MarkdownSplit, DefinitionsReachEveryPiece) {
  std::string text = "[late] and [early]\n\n[early]: /e\n\n" + repeated("para [late]\n\n", 3) + "[late]: /l\n\n[early]: /not\n";
  auto cut = cutMarkdown(text, 1);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->definitions, "[early]: /e\n\n[late]: /l\n\n[early]: /not\n\n");
  std::string html = render(text, {}, {.from = 0, .piece = 1});
  EXPECT_NE(html.find("<a href=\"/l\">late</a> and <a href=\"/e\">early</a>"), std::string::npos) << html;
}

// A page like the benchmark's: sections, paragraphs with inline markup,
// lists, task lists, tables and Go code, no two alike.
std::string generatedPage(std::size_t bytes) {
  std::string md = "# Generated\n\n";
  for (int k = 0; md.size() < bytes; ++k) {
    std::string n = std::to_string(k);
    if (k % 20 == 0) md += "## Part " + std::to_string(k / 20) + "\n\n";
    md += "Paragraph " + n + " with *emphasis*, **strength**, a [link](https://example.org/" + n +
          ") and `code`,\nwww.example.com/" + n + " and ~~struck~~ words.\n\n";
    if (k % 10 == 3) md += "- one\n- *two*\n- [x] done " + n + "\n\n";
    if (k % 10 == 6) md += "| name | value |\n|:-----|------:|\n| a | " + n + " |\n\n";
    if (k % 10 == 8) md += "```go\nfunc F" + n + "(x int) int {\n\treturn x * " + n + " // \"<&>\"\n}\n```\n\n";
  }
  return md;
}

TEST(MarkdownSplit, GeneratedPageAndGuide) {
  std::string page = generatedPage(200 << 10);
  EXPECT_GT(pieceCount(page), 100u);
  expectSameInPieces(page, "generated page");
  int guides = 0;
  for (const auto& entry : std::filesystem::directory_iterator("../docs")) {
    if (entry.path().extension() != ".md") continue;
    ++guides;
    expectSameInPieces(readFile(entry.path()), entry.path().string());
  }
  EXPECT_GE(guides, 5);
}

}  // namespace
}  // namespace velmo
