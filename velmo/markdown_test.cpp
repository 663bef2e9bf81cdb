#include "velmo/markdown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/highlight/highlight.hpp"
#include "velmo/markdown_headings.hpp"
#include "velmo/markdown_inline_chars.hpp"

namespace velmo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string body(std::string_view src, markdownSwitches on = {}) {
  fileHTML page;
  renderMarkdown(src, page, on);
  return page.rawBody;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Documents written in plain CommonMark (copies of the guide's Markdown
// pages and constructed ones) render to the HTML pinned beside them:
// rendering with the extensions must not change what CommonMark already
// gave a meaning to (heading anchors and highlighting, which change
// headings and code on purpose, are off). Set VELMO_PIN_MARKDOWN=1 to write the pins again.
TEST(MarkdownPinned, PlainCommonMarkIsUnchanged) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("testdata/markdown")) {
    if (entry.path().extension() != ".md") continue;
    ++count;
    fileHTML page;
    renderMarkdown(readFile(entry.path()), page, {.anchors = false, .highlight = false});
    auto pinned = entry.path();
    pinned.replace_extension(".html");
    if (std::getenv("VELMO_PIN_MARKDOWN") != nullptr) {
      std::ofstream(pinned, std::ios::binary) << page.rawBody;
      continue;
    }
    EXPECT_EQ(page.rawBody, readFile(pinned)) << entry.path();
  }
  EXPECT_GE(count, 10);
}

TEST(MarkdownExtensions, EachExtensionGivesItsHTML) {
  struct Case {
    std::string src, html;
  };
  const Case cases[] = {
      {"| a | b | c |\n|:--|:-:|--:|\n| 1 | *2* | 3 |\n",
       "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"center\">b</th>\n<th align=\"right\">c</th>\n"
       "</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td align=\"center\"><em>2</em></td>\n"
       "<td align=\"right\">3</td>\n</tr>\n</tbody>\n</table>\n"},
      // A table of one column needs no pipe; nor does one whose delimiter
      // row a vertical tab ends (a heading's underline cannot).
      {"Name\n:---\nx\n",
       "<table>\n<thead>\n<tr>\n<th align=\"left\">Name</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
       "<td align=\"left\">x</td>\n</tr>\n</tbody>\n</table>\n"},
      {"a\n---\v\n", "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n</table>\n"},
      {"~~gone~~ and ~also~\n", "<p><del>gone</del> and <del>also</del></p>\n"},
      {"- [ ] todo\n- [x] done\n",
       "<ul>\n<li><input type=\"checkbox\" disabled=\"\" /> todo</li>\n"
       "<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n</ul>\n"},
      {"see www.example.com and https://example.com/a?b=1.\n",
       "<p>see <a href=\"http://www.example.com\">www.example.com</a> and "
       "<a href=\"https://example.com/a?b=1\">https://example.com/a?b=1</a>.</p>\n"},
      {"Text[^n].\n\n[^n]: The note.\n",
       "<p>Text<sup class=\"footnote-ref\"><a href=\"#fn-n\" id=\"fnref-n\" data-footnote-ref>1</a></sup>.</p>\n"
       "<section class=\"footnotes\" data-footnotes>\n<ol>\n<li id=\"fn-n\">\n<p>The note. "
       "<a href=\"#fnref-n\" class=\"footnote-backref\" data-footnote-backref "
       "aria-label=\"Back to content\">↩</a></p>\n</li>\n</ol>\n</section>\n"},
      // Raw HTML stays omitted, so the tag filter has nothing to filter. The
      // library reads CommonMark 0.29, where <textarea> starts no HTML block.
      {"<textarea>x</textarea>\n", "<p><!-- raw HTML omitted -->x<!-- raw HTML omitted --></p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(body(c.src, {.anchors = false}), c.html) << c.src;
}

// Pages rendered on several threads at once give what one thread gives:
// the parser's table of inline syntax characters is shared by every parse,
// whichever extensions the text of each needs.
TEST(MarkdownExtensions, ParallelParsesKeepTheirSyntax) {
  std::string every, strike, none;
  for (int i = 0; i < 200; ++i) {
    std::string n = std::to_string(i);
    every += "~~old~~ at www.example.com and https://example.com/" + n + ".\n\n";
    every += "| a | ~~b~~ |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n\n";
    strike += "~~old~~ words " + n + ", *with* a: colon.\n\n";
    none += "Plain words " + n + " with a: colon and a [link](/w).\n\n";
  }
  const std::string docs[] = {every, every + "Text[^n].\n\n[^n]: The note.\n", strike, none};
  std::vector<std::string> want;
  for (const std::string& d : docs) want.push_back(body(d));
  ASSERT_THAT(want[0], HasSubstr("<del>old</del>"));
  ASSERT_THAT(want[2], HasSubstr("<del>old</del>"));
  EXPECT_TRUE(markdownParsesInParallel());
  std::vector<std::string> got(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 10; ++round) {
          std::size_t d = (t + round) % std::size(docs);
          if (std::string html = body(docs[d]); html != want[d]) got[t] = html;
        }
      });
    }
  }
  for (std::size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], "") << "thread " << t;
}

TEST(MarkdownHeadings, IdsAreMadeTheWayGitHubMakesThem) {
  struct Case {
    std::string_view text, slug;
  };
  const Case cases[] = {
      {"Hello World", "hello-world"},
      {"What's new in 2.0?", "whats-new-in-20"},
      {"snake_case and kebab-case", "snake_case-and-kebab-case"},
      {"  two  spaces ", "--two--spaces-"},
      {"C++ & Go: (a/b)", "c--go-ab"},
      {"Ünïcödé — “quoted” …", "ünïcödé--quoted-"},
  };
  for (const Case& c : cases) EXPECT_EQ(headingSlug(c.text), c.slug) << c.text;

  headingIDs ids;
  EXPECT_EQ(ids.next("Intro"), "intro");
  EXPECT_EQ(ids.next("Intro"), "intro-1");
  EXPECT_EQ(ids.next("Intro-1"), "intro-1-1");
  EXPECT_EQ(ids.next("Intro"), "intro-2");
  EXPECT_EQ(ids.next("?!"), "section");
}

TEST(MarkdownHeadings, EveryHeadingGetsAnIdAndAnAnchor) {
  std::string html = body("# Use *the* `velmo` tool\n\nSetext\n------\n\n### Setext\n");
  EXPECT_EQ(html,
            "<h1 id=\"use-the-velmo-tool\">Use <em>the</em> <code>velmo</code> tool<a class=\"anchor\" "
            "href=\"#use-the-velmo-tool\" aria-label=\"Anchor for use-the-velmo-tool\"></a></h1>\n"
            "<h2 id=\"setext\">Setext<a class=\"anchor\" href=\"#setext\" aria-label=\"Anchor for setext\"></a></h2>\n"
            "<h3 id=\"setext-1\">Setext<a class=\"anchor\" href=\"#setext-1\" aria-label=\"Anchor for setext-1\"></a></h3>\n");
}

// Headings and code deep inside quotes and lists are found, however deep.
TEST(MarkdownHeadings, FoundAtAnyDepth) {
  EXPECT_THAT(body("> - > # Deep\n>   >\n>   > ```go\n>   > package x\n>   > ```\n"),
              HasSubstr("<h1 id=\"deep\">"));
  std::string deep(100000, '>');
  EXPECT_THAT(body(deep + " # Bottom\n"), HasSubstr("<h1 id=\"bottom\">Bottom"));
}

TEST(MarkdownFrontMatter, SwitchesTurnAnchorsAndHighlightingOff) {
  const std::string doc = "# Title\n\n```go\npackage main\n```\n";
  EXPECT_THAT(body(doc), HasSubstr("<h1 id=\"title\">"));
  EXPECT_THAT(body(doc), HasSubstr("<span class="));
  std::string noAnchors = body("---\nanchors: false\n---\n" + doc);
  EXPECT_THAT(noAnchors, HasSubstr("<h1>Title</h1>"));
  EXPECT_THAT(noAnchors, HasSubstr("<span class="));
  std::string plain = body("---\nHighlight: false\n---\n" + doc);
  EXPECT_THAT(plain, HasSubstr("<h1 id=\"title\">"));
  EXPECT_THAT(plain, HasSubstr("<pre><code class=\"language-go\">package main\n</code></pre>"));
  // Other values leave them on.
  EXPECT_THAT(body("---\nanchors: no thanks\nhighlight: true\n---\n" + doc), HasSubstr("<span class="));
}

TEST(MarkdownCode, GoAndPythonBlocksAreHighlighted) {
  std::string go = body("```go\nfunc main() {}\n```\n");
  EXPECT_EQ(go,
            "<pre><code class=\"language-go\"><span class=\"hl-keyword\">func</span> "
            "<span class=\"hl-function\">main</span>() {}\n</code></pre>\n");
  std::string py = body("``` python extra words\ndef f(): return 'x'\n```\n");
  EXPECT_THAT(py, HasSubstr("<pre><code class=\"language-python\"><span class=\"hl-keyword\">def</span>"));
  EXPECT_THAT(py, HasSubstr("<span class=\"hl-string\">'x'</span>"));
}

// A page with much new code is highlighted on several threads; each
// block still gets its own runs in its own place, as when alone.
TEST(MarkdownCode, ManyBlocksKeepTheirPlaces) {
  std::vector<std::string> parts;
  std::string page;
  for (int i = 0; i < 300; ++i) {
    std::string n = std::to_string(i), code;
    for (int line = 0; line < 4; ++line) {
      std::string m = n + "_" + std::to_string(line);
      code += i % 3 ? "func F" + m + "() int { return " + n + " } // go\n" : "def f_" + m + "(): return " + n + "  # py\n";
    }
    parts.push_back("Block " + n + ":\n\n```" + (i % 3 ? "go" : "python") + "\n" + code + "```\n\n");
    page += parts.back();
  }
  // The page first, while none of its blocks has been highlighted.
  const std::string whole = body(page, {.anchors = false});
  std::string alone;
  for (const std::string& part : parts) alone += body(part, {.anchors = false});
  EXPECT_EQ(whole, alone);
  EXPECT_THAT(whole, HasSubstr("<span class=\"hl-function\">F299_3</span>"));
}

// Each highlighted block is written where its code would stand without
// highlighting, wherever it sits: in quotes, list items and footnotes
// (which the library moves to the end, in the order they are cited), and
// in a text that holds the byte 0xFF (not UTF-8, kept as it is), in prose,
// in a block left plain and in highlighted code.
TEST(MarkdownCode, BlocksAreWrittenInTheirPlaces) {
  const std::string docs[] = {
      "> ```go\n> func a() {}\n> ```\n\n- item\n\n  ```go\n  func b() {}\n  ```\n\n```go\nfunc c() {}\n```\n",
      "See [^2] and [^1].\n\n[^1]: One.\n\n    ```go\n    func a() {}\n    ```\n\n"
      "[^2]: Two.\n\n    ```go\n    func b() {}\n    ```\n\n```go\nfunc c() {}\n```\n",
      "caf\xFF\n\n```text\n\xFF\n```\n\n```go\nfunc a() {}\n```\n\n```go\nfunc b() { _ = \"\xFF\" }\n```\n",
  };
  for (const std::string& doc : docs) {
    std::string expected = body(doc, {.highlight = false});
    for (std::string code : {"func a() {}\n", "func b() {}\n", "func c() {}\n", "func b() { _ = \"\xFF\" }\n"}) {
      std::string escaped = code;
      if (std::size_t q = code.find('"'); q != std::string::npos) escaped.replace(q, code.rfind('"') - q + 1, "&quot;\xFF&quot;");
      std::size_t at = expected.find(escaped);
      if (at == std::string::npos) continue;
      std::string html;
      ASSERT_TRUE(highlight::Highlight("go", code, html));
      expected.replace(at, escaped.size(), html);
    }
    EXPECT_EQ(body(doc), expected) << doc;
    EXPECT_THAT(body(doc), HasSubstr("hl-function")) << doc;
  }
}

TEST(MarkdownCode, UnknownOrNoLanguageIsLeftAsItWas) {
  const std::string docs[] = {"```cobol\nMOVE A TO B <x>\n```\n", "```\nplain <x> & y\n```\n",
                              "    indented <x>\n", "~~~ text\n\"q\"\n~~~\n"};
  for (const auto& doc : docs) EXPECT_EQ(body(doc), body(doc, {.highlight = false})) << doc;
  EXPECT_EQ(body(docs[1]), "<pre><code>plain &lt;x&gt; &amp; y\n</code></pre>\n");
}

TEST(MarkdownCode, MarkupInCodeIsEscapedOnce) {
  std::string html = body("```go\ns := \"<b>&amp;</b>\"\n```\n");
  EXPECT_THAT(html, HasSubstr("&lt;b&gt;&amp;amp;&lt;/b&gt;"));
  EXPECT_THAT(html, Not(HasSubstr("<b>")));
}

TEST(MarkdownCode, HighlighterSwitchedOffForTheRun) {
  highlight::SetEnabled(false);
  std::string html = body("```go\npackage main\n```\n");
  highlight::SetEnabled(true);
  EXPECT_EQ(html, "<pre><code class=\"language-go\">package main\n</code></pre>\n");
}

}  // namespace
}  // namespace velmo
