#include "lib/highlight/highlight.hpp"
#include "lib/highlight/painter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace highlight {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string lit(std::string_view lang, std::string_view code) {
  std::string out;
  EXPECT_TRUE(Highlight(lang, code, out)) << lang;
  return out;
}

// The text of highlighted HTML: the spans taken out, the escapes read.
std::string textOf(std::string_view html) {
  std::string text;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      i = html.find('>', i) + 1;
    } else if (html.substr(i).starts_with("&lt;")) {
      text += '<', i += 4;
    } else if (html.substr(i).starts_with("&gt;")) {
      text += '>', i += 4;
    } else if (html.substr(i).starts_with("&amp;")) {
      text += '&', i += 5;
    } else {
      text += html[i++];
    }
  }
  return text;
}

// The query engine's work for a node grows with its depth: 20,000 nested
// parentheses took seconds. Such code is left as it is, quickly.
TEST(Highlight, CodeNestedThousandsDeepIsLeftPlain) {
  const std::string deep = "package p\nvar x = " + std::string(20000, '(') + "1" + std::string(20000, ')') + "\n";
  std::string out;
  EXPECT_FALSE(Highlight("go", deep, out));
  const std::string nested = "package p\nvar x = " + std::string(40, '(') + "1" + std::string(40, ')') + "\n";
  EXPECT_THAT(lit("go", nested), HasSubstr("<span"));
}

// Text far from the language makes Tree-sitter's error recovery and its
// query engine take the square of its length, seconds for 60 KB: such
// blocks are left plain. Prose in a Go block gives an error node of 15,000
// loose tokens (a fuzz input), held to a budget of work; lines of "==" take
// the parser itself that long, and the parse is given a time limit (here a
// small one, so that the test does not depend on the machine's speed).
TEST(Highlight, TextThatCostsTheSquareOfItsLengthIsLeftPlain) {
  std::ifstream in("testdata-costly/prose-as-go.txt", std::ios::binary);
  const std::string prose((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(prose.size(), 60000u);
  std::string out;
  EXPECT_FALSE(Highlight("go", prose, out));
  std::string equals;
  for (int i = 0; i < 8000; ++i) equals += "== b c\n";
  const grammar* go = findGrammar("go");
  ASSERT_NE(go, nullptr);
  EXPECT_FALSE(paint(*go, equals, out, 1000));
  EXPECT_TRUE(out.empty());
  // After a block that ran out of time the next one is parsed afresh.
  EXPECT_TRUE(paint(*go, "package p\nvar s = \"x\"\n", out));
  EXPECT_THAT(out, HasSubstr("<span"));
}

TEST(Highlight, EveryLanguageColoursItsKeywordsOrStringsAndKeepsTheText) {
  struct Case {
    std::string_view lang, code, coloured;
  };
  const Case cases[] = {
      {"c", "int main(void) { return 0; /* x */ }\n", "<span class=\"hl-keyword\">return</span>"},
      {"cpp", "namespace n { template <class T> T f(); }\n", "<span class=\"hl-keyword\">namespace</span>"},
      {"go", "package main\n\nfunc main() { s := \"hi\" }\n", "<span class=\"hl-keyword\">func</span>"},
      {"python", "def f(x):\n    return 'a'  # c\n", "<span class=\"hl-keyword\">def</span>"},
      {"javascript", "const x = () => `t`;\n", "<span class=\"hl-keyword\">const</span>"},
      {"sh", "for f in *.md; do echo \"$f\"; done\n", "<span class=\"hl-keyword\">for</span>"},
      {"json", "{\"a\": [1, true, null]}\n", "<span class=\"hl-number\">1</span>"},
      {"yaml", "key: value # note\nlist: [1, 2]\n", "<span class=\"hl-comment\"># note</span>"},
      {"html", "<p class=\"x\">a &amp; b</p>\n", "<span class=\"hl-tag\">p</span>"},
      {"css", "a:hover { color: #fff; }\n", "<span class=\"hl-property\">color</span>"},
      {"sql", "SELECT a FROM t WHERE b = 'x';\n", "<span class=\"hl-keyword\">SELECT</span>"},
      {"rust", "fn main() { let s = \"x\"; }\n", "<span class=\"hl-keyword\">fn</span>"},
      {"java", "class A { public static void main(String[] a) {} }\n", "<span class=\"hl-keyword\">class</span>"},
  };
  for (const Case& c : cases) {
    std::string html = lit(c.lang, c.code);
    EXPECT_THAT(html, HasSubstr(c.coloured)) << c.lang << ": " << html;
    EXPECT_EQ(textOf(html), c.code) << c.lang;
  }
}

// A sample of each language (testdata/sample.*) paints to the HTML pinned
// beside it: how tokens are coloured changes only on purpose. Set
// VELMO_PIN_HIGHLIGHT=1 to write the pins again.
TEST(Highlight, SamplesPaintAsPinned) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("testdata")) {
    const auto& path = entry.path();
    if (path.extension() == ".html" && path.stem().extension() != "") continue;  // a pin
    ++count;
    std::ifstream in(path, std::ios::binary);
    std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string html = lit(path.extension().string().substr(1), code);
    EXPECT_EQ(textOf(html), code) << path;
    auto pinned = path;
    pinned += ".html";
    if (std::getenv("VELMO_PIN_HIGHLIGHT") != nullptr) {
      std::ofstream(pinned, std::ios::binary) << html;
      continue;
    }
    std::ifstream pin(pinned, std::ios::binary);
    EXPECT_EQ(html, std::string((std::istreambuf_iterator<char>(pin)), std::istreambuf_iterator<char>())) << path;
  }
  EXPECT_EQ(count, 13);
}

TEST(Highlight, AliasesAndLetterCase) {
  for (std::string_view lang : {"Go", "golang", "py", "C++", "js", "bash", "shell", "yml", "rs"}) {
    EXPECT_TRUE(Knows(lang)) << lang;
  }
  for (std::string_view lang : {"", "cobol", "go go", "text", "gogogogogogogogogogo"}) {
    EXPECT_FALSE(Knows(lang)) << lang;
    std::string out = "before";
    EXPECT_FALSE(Highlight(lang, "x := 1\n", out));
    EXPECT_EQ(out, "before");
  }
}

TEST(Highlight, MarkupInCodeIsEscapedOnce) {
  std::string html = lit("go", "s := \"<b>&amp;</b>\" // a < b && c > d\n");
  EXPECT_THAT(html, HasSubstr("&lt;b&gt;&amp;amp;&lt;/b&gt;"));
  EXPECT_THAT(html, HasSubstr("a &lt; b &amp;&amp; c &gt; d"));
  EXPECT_THAT(html, Not(HasSubstr("<b>")));
  EXPECT_THAT(html, Not(HasSubstr("&amp;lt;")));
}

// Patterns with text conditions (#match?, #eq?) colour only what meets them.
TEST(Highlight, TextConditionsOfPatternsHold) {
  // Python: a capitalised name is a class by its #match? pattern.
  EXPECT_THAT(lit("python", "x = Foo\n"), HasSubstr("<span class=\"hl-type\">Foo</span>"));
  EXPECT_THAT(lit("python", "x = foo\n"), Not(HasSubstr("hl-type")));
}

TEST(Highlight, BrokenAndOddInputStillKeepsTheText) {
  const std::string_view inputs[] = {"func (\n\"unterminated", "", "\n\n", "\xff\xfe\x00garbage", "}}}{{{"};
  for (std::string_view code : inputs) {
    std::string html = lit("go", code);
    EXPECT_EQ(textOf(html), code);
  }
}

TEST(Highlight, SwitchedOffLeavesTheBlock) {
  SetEnabled(false);
  std::string out;
  EXPECT_FALSE(Highlight("go", "package main\n", out));
  EXPECT_TRUE(out.empty());
  SetEnabled(true);
  EXPECT_TRUE(Highlight("go", "package main\n", out));
}

// The cache returns what painting gave, from any thread.
TEST(Highlight, SameResultFromManyThreads) {
  const std::string code = "package main\n\nimport \"fmt\"\n\nfunc main() { fmt.Println(1 < 2) }\n";
  const std::string want = lit("go", code);
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string out;
        Highlight(i % 2 ? "go" : "python", i % 2 ? code : "x = " + std::to_string(i) + "\n", out);
        if (i % 2) got[t] = out;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

}  // namespace
}  // namespace highlight
