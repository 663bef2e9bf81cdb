/*
 * Checks how a page model is filled from Markdown front matter and from AsciiDoc header entries,
 * and what a template then sees of it. The Markdown tests run whole sources through
 * renderMarkdown, so they cover finding the front-matter block as well as unpacking it. The
 * AsciiDoc tests call unpackAdocMetadata directly with a hand-made map of entries. Metadata is
 * compared in key order, as the map holds it.
 */
#include "velmo/page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "velmo/builtin.hpp"
#include "platform/template/template.hpp"
#include "velmo/markdown.hpp"

namespace velmo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;

// Reads the expected stylesheet from the built-in files, so editing it breaks no test. A failed
// look-up gives an empty string, which would equal an empty EmbeddedCSS; FrontMatterFillsThePage
// therefore also checks that the field is not empty.
std::string defaultCSS() {
  auto css = lookupBuiltin("/velmo.css");
  return css ? css->content : std::string();
}

// Each call renders into a new page, so nothing carries over between cases. The rendered HTML is
// checked in rawBody, the field the renderer writes.
fileHTML markdown(std::string_view src) {
  fileHTML page;
  renderMarkdown(src, page);
  return page;
}

TEST(YamlText, ValuesAreWrittenAsTheirText) {
  struct Case {
    std::string yaml, text;
  };
  // Quotes in the source do not show in the text: '3' and 3 read the same. The mapping written b
  // before a comes out sorted.
  const Case cases[] = {
      {"v: 3", "3"},
      {"v: 2.5", "2.5"},
      {"v: true", "true"},
      {"v: false", "false"},
      {"v: plain text", "plain text"},
      {"v: '3'", "3"},
      {"v:", ""},
      {"v: [a, b]", "[a b]"},
      {"v: [1, 2]", "[1 2]"},
      {"v: []", "[]"},
      {"v: [[a, b], c]", "[[a b] c]"},
      {"v: {b: 2, a: 1}", "map[a:1 b:2]"},
      {"v: {k: [x, y]}", "map[k:[x y]]"},
  };
  for (const auto& c : cases) {
    YAML::Node n = YAML::Load(c.yaml);
    EXPECT_EQ(yamlText(n["v"]), c.text) << c.yaml;
  }
}

// Aliases can make a value contain itself or repeat a large value; the text
// made from it must stay finite and bounded.
TEST(YamlText, AliasesCannotMakeEndlessText) {
  // The list holds itself as its second item. The prefix shows that it is followed for at least
  // three levels; where it is cut off is left open.
  auto self = markdown("---\na: &a [x, *a]\n---\n");
  ASSERT_EQ(self.Metadata.count("a"), 1u);
  EXPECT_THAT(self.Metadata["a"], StartsWith("[x [x [x"));
  std::string laughs = "---\na: &a [x,x,x,x,x,x,x,x,x,x]\n";
  // Each key lists the one before it ten times: a has 10 items, b stands for 100, and h for
  // 100,000,000. Written out in full that would be far over the limit of 128 KiB checked below.
  for (char c = 'b'; c <= 'h'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? "," : "") + "*" + static_cast<char>(c - 1);
    laughs += "]\n";
  }
  auto big = markdown(laughs + "---\n");
  EXPECT_LT(big.Metadata["h"].size(), 128u << 10);
}

TEST(MarkdownMetadata, FrontMatterFillsThePage) {
  // The mixed-case keys check lower-casing: Title sets the title and Tags is stored as "tags".
  // Because ElementsAre must match the whole map, it also shows that title and stylesheet do not
  // end up in Metadata.
  auto page = markdown(
      "---\nTitle: Intro\ndescription: About things\nTags: [a, b]\ncount: 3\nstylesheet: a.css, default, b.css\n---\n"
      "# Hello\n");
  EXPECT_EQ(page.Title, "Intro");
  EXPECT_THAT(page.Metadata, ElementsAre(Pair("count", "3"), Pair("description", "About things"), Pair("tags", "[a b]")));
  EXPECT_THAT(page.Styles, ElementsAre("a.css", "b.css"));
  EXPECT_EQ(page.EmbeddedCSS, defaultCSS());
  EXPECT_FALSE(page.EmbeddedCSS.empty());
  EXPECT_EQ(page.rawBody,
            "<h1 id=\"hello\">Hello<a class=\"anchor\" href=\"#hello\" aria-label=\"Anchor for hello\"></a></h1>\n");
}

TEST(MarkdownMetadata, StylesheetFalseDropsTheDefault) {
  auto page = markdown("---\nstylesheet: false\n---\ntext\n");
  EXPECT_THAT(page.Styles, IsEmpty());
  EXPECT_EQ(page.EmbeddedCSS, "");
  // "false" after another item drops only the default stylesheet; print.css stays.
  auto both = markdown("---\nstylesheet: print.css, false\n---\ntext\n");
  EXPECT_THAT(both.Styles, ElementsAre("print.css"));
  EXPECT_EQ(both.EmbeddedCSS, "");
}

// A template sees the stylesheets as Go's []string and the metadata as
// map[string]string: a missing key indexes to the empty string.
TEST(PageModel, TextValuesAreGoStrings) {
  fileHTML page;
  page.Styles = {"a.css"};
  page.Metadata = {{"author", "me"}};
  auto t = platform::tmpl::Template::New("page");
  // The length 0 and the quoted "" show that a missing key yields a real string. Inside the script
  // it must become "", since writing nothing would leave "var x = ;", which is not valid
  // JavaScript.
  ASSERT_TRUE(t.Parse("{{printf \"%T %T %#v\" .Styles .Metadata .Styles}}|{{if eq (index .Metadata \"nope\") \"\"}}empty{{end}}|"
                      "{{len (index .Metadata \"nope\")}}|{{printf \"%q\" (index .Metadata \"nope\")}}|"
                      "<script>var x = {{index .Metadata \"nope\"}};</script>"));
  std::string out;
  ASSERT_TRUE(t.Execute(out, page.toValue()));
  EXPECT_EQ(out, "[]string map[string]string []string{&#34;a.css&#34;}|empty|0|&#34;&#34;|<script>var x = \"\";</script>");
}

TEST(MarkdownMetadata, NoFrontMatter) {
  // The four sources have a heading only, no text, two dashes in place of three, and a block that
  // is never closed. The default stylesheet is expected for each of them.
  for (std::string_view src : {"# Title\n", "", "--\nnot: yaml\n--\n", "---\nno closing line\n"}) {
    auto page = markdown(src);
    EXPECT_EQ(page.Title, "") << src;
    EXPECT_THAT(page.Metadata, IsEmpty()) << src;
    EXPECT_EQ(page.EmbeddedCSS, defaultCSS()) << src;
  }
  // A block that is not at the very start is a thematic break and text.
  auto later = markdown("\n---\ntitle: X\n---\n");
  EXPECT_EQ(later.Title, "");
  EXPECT_THAT(later.rawBody, HasSubstr("<hr />"));
}

TEST(MarkdownMetadata, EmptyBlockIsRemoved) {
  auto page = markdown("---\n---\nBody\n");
  EXPECT_EQ(page.rawBody, "<p>Body</p>\n");
  // A byte order mark, CRLF line ends and spaces after the closing dashes must not keep the block
  // from being recognised.
  auto crlf = markdown("\xEF\xBB\xBF---\r\ntitle: Win\r\n---  \r\nBody\r\n");
  EXPECT_EQ(crlf.Title, "Win");
  EXPECT_EQ(crlf.rawBody, "<p>Body</p>\n");
}

TEST(MarkdownMetadata, InvalidYamlStaysInTheDocumentWithItsError) {
  // The block stays in the body, so its opening dashes render as a rule after the error comment.
  // The parser's line number is not compared here.
  auto page = markdown("---\ntitle: [unclosed\n---\nBody\n");
  EXPECT_EQ(page.Title, "");
  EXPECT_THAT(page.Metadata, IsEmpty());
  EXPECT_EQ(page.EmbeddedCSS, defaultCSS());
  EXPECT_THAT(page.rawBody, StartsWith("<!-- yaml: line "));
  EXPECT_THAT(page.rawBody, HasSubstr(" -->\n<hr />\n"));
  EXPECT_THAT(page.rawBody, HasSubstr("title: [unclosed"));
  // A document that is YAML but not a mapping is reported the same way.
  auto list = markdown("---\n- a\n- b\n---\nBody\n");
  EXPECT_THAT(list.rawBody, StartsWith("<!-- yaml: line 2: the front matter is not a mapping"));
}

TEST(MarkdownMetadata, ErrorTextCannotLeaveItsComment) {
  // The alias name itself contains "-->", which would close the comment early if the error text
  // repeated it unchanged. The first "-->" found is taken as the comment's end, and no script tag
  // may come before it or appear anywhere in the body.
  auto page = markdown("---\na: *x--><script>alert(1)</script>\n---\n");
  auto end = page.rawBody.find("-->");
  ASSERT_NE(end, std::string::npos);
  EXPECT_THAT(page.rawBody.substr(0, end), Not(HasSubstr("<script")));
  EXPECT_THAT(page.rawBody, Not(HasSubstr("<script>")));
}

TEST(MarkdownBody, LibraryDefaults) {
  struct Case {
    std::string src, body;
  };
  // Each raw tag is replaced on its own, so the word between two of them survives. A javascript:
  // link keeps its text but loses its target.
  const Case cases[] = {
      {"<script>alert(1)</script>\n", "<!-- raw HTML omitted -->\n"},
      {"a <b>bold</b>\n", "<p>a <!-- raw HTML omitted -->bold<!-- raw HTML omitted --></p>\n"},
      {"[x](javascript:alert(1))\n", "<p><a href=\"\">x</a></p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown(c.src).rawBody, c.body) << c.src;
}

// A stand-in for the AsciiDoc engine's header: its title and entries.
using Entries = std::map<std::string, std::string, std::less<>>;

TEST(AdocMetadata, DefaultEntriesGiveTheDefaultStylesheet) {
  fileHTML page;
  // An empty stylesheet entry asks for the default, whereas an empty toc entry is kept in Metadata
  // with its empty value.
  page.unpackAdocMetadata("The Title", Entries{{"generator", "scrivel 0.8.1"}, {"stylesheet", ""}, {"toc", ""}});
  EXPECT_EQ(page.Title, "The Title");
  EXPECT_EQ(page.EmbeddedCSS, defaultCSS());
  EXPECT_THAT(page.Styles, IsEmpty());
  EXPECT_THAT(page.Metadata, ElementsAre(Pair("generator", "scrivel 0.8.1"), Pair("toc", "")));
}

TEST(AdocMetadata, StylesheetEntry) {
  struct Case {
    std::optional<std::string> stylesheet;  // nullopt: unset
    std::vector<std::string> styles;
    bool embedded;
  };
  // In "a.css," the trailing comma leaves an empty item, which brings in the default. With no
  // entry at all there is no stylesheet, unlike a present but empty one. Spaces around an item are
  // trimmed.
  const std::vector<Case> cases = {
      {"print.css", {"print.css"}, false},
      {"default, print.css", {"print.css"}, true},
      {" a.css ,b.css", {"a.css", "b.css"}, false},
      {"a.css,", {"a.css"}, true},
      {std::nullopt, {}, false},
  };
  for (const auto& c : cases) {
    Entries e{{"generator", "g"}};
    if (c.stylesheet) e["stylesheet"] = *c.stylesheet;
    fileHTML page;
    page.unpackAdocMetadata("T", e);
    EXPECT_EQ(page.Styles, c.styles) << c.stylesheet.value_or("(unset)");
    EXPECT_EQ(!page.EmbeddedCSS.empty(), c.embedded) << c.stylesheet.value_or("(unset)");
    EXPECT_EQ(page.Metadata.count("stylesheet"), 0u);
  }
}

TEST(AdocMetadata, AuthorNamesWinTheAuthorKey) {
  fileHTML page;
  // Both entries are stored under "author", and the full list of names must be the one that
  // remains.
  page.unpackAdocMetadata("T", Entries{{"author", "Ann Lee"}, {"author_names", "Ann Lee, Bo Chen"}, {"email", "a@x"}});
  EXPECT_THAT(page.Metadata, ElementsAre(Pair("author", "Ann Lee, Bo Chen"), Pair("email", "a@x")));
}

}  // namespace
}  // namespace velmo
