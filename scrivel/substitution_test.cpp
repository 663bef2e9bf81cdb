/*
 * Exercises the substitution services on small inputs, from single steps up to whole documents
 * that are parsed and written out. The direct cases pass text to one function and compare the
 * exact bytes, so a change to escaping or to the order of steps shows up as a differing string.
 * The document cases feed attributes that refer to themselves and check the limits that make such
 * text finish. Those limits live in counters on the text or on the document, which is why a fresh
 * document or a separate call starts from zero.
 */
#include <gtest/gtest.h>

#include <string>

#include "scrivel/document.hpp"
#include "scrivel/substitution.hpp"

namespace scrivel {
namespace {

TEST(ApplySubstitutions, EscapesAndTrims) {
  Document doc;
  EXPECT_EQ(applySubstitutions(doc, "a < b & c > d  \n\n"), "a &lt; b &amp; c &gt; d");
  // The "{" here opens a scan that reaches the "}" and looks up "x;", which is undefined, so the
  // brace is written as it stands. The case above has no "{" and takes the shorter path that only
  // escapes.
  EXPECT_EQ(applySubstitutions(doc, "if (a<b) {\n  x;\n}\n"), "if (a&lt;b) {\n  x;\n}");
  EXPECT_EQ(applySubstitutions(doc, ""), "");
}

TEST(ApplySubstitutions, References) {
  Document doc;
  doc.Attributes.set("v", "<y>");
  doc.Attributes.set("nbsp", "MINE");
  doc.Attributes.set("email", "a@b.c");
  // A spliced value is scanned again from its first byte. In "[{inner}]" the value ends at index 8
  // and so starts at 4, where "{v}" is found and resolved in turn.
  doc.Attributes.set("inner", "{v}!");
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"p {v} q", "p &lt;y&gt; q"},         // the value is escaped, text around stays in order
      {"{nope} x", "{nope} x"},             // undefined stays as written
      {"{nbsp}", "&#160;"},                 // built-ins win over document attributes
      {"{email}", "mailto:a@b.c[a@b.c]"},   // stays macro text in verbatim content
      {"[{inner}]", "[&lt;y&gt;!]"},        // a value's own references are resolved
      {"{ V }", "&lt;y&gt;"},               // trimmed and lower-cased
      {"{v\\}", "{v\\}"},                   // escaped closing brace: no reference
      {"{{v}", "{&lt;y&gt;"},               // an unclosed brace before a reference
      {"a{", "a{"},
  };
  for (const auto& c : cases) EXPECT_EQ(applySubstitutions(doc, c.in), c.want) << c.in;
}

TEST(ApplySubstitutions, SelfReferenceIsBounded) {
  Document doc;
  doc.Attributes.set("a", "x{a}");
  // Each splice writes one "x" and leaves "{a}" to be read again; the 65th is refused by the
  // budget and stays as text.
  EXPECT_EQ(applySubstitutions(doc, "{a}"), std::string(64, 'x') + "{a}");
  doc.Attributes.set("b", "{b}{b}");
  // Every splice turns one reference into two, a net gain of one, so 64 splices leave at most 65
  // references of three bytes, 195 in all.
  EXPECT_LT(applySubstitutions(doc, "{b}").size(), 1024u);
}

TEST(ParseAttrRef, ReplacesFromBraceToEnd) {
  Document doc;
  doc.Attributes.set("x", "X");
  EXPECT_EQ(parseAttrRef(doc, "ab{nbsp}cd", 2), std::optional<std::string>("&#160;cd"));
  // Only the reference at the given position is replaced; the rest is appended unscanned.
  EXPECT_EQ(parseAttrRef(doc, "{x}{x}", 0), std::optional<std::string>("X{x}"));
  EXPECT_EQ(parseAttrRef(doc, "{y}", 0), std::nullopt);
  EXPECT_EQ(parseAttrRef(doc, "{x", 0), std::nullopt);
  EXPECT_EQ(parseAttrRef(doc, "x}", 0), std::nullopt);
  doc.Attributes.set("email_2", "c@d");
  EXPECT_EQ(parseAttrRef(doc, "{email_2}", 0), std::optional<std::string>("mailto:c@d[c@d]"));
}

TEST(HtmlSubs, StepsSelectedByBits) {
  Document doc;
  element* el = doc.newElement(elKindInlinePass);
  struct {
    int subs;
    const char* raw;
    const char* want;
  } cases[] = {
      {0, "<u>*b*</u> {nbsp}", "<u>*b*</u> {nbsp}"},
      {subsQuotes, "a *b* c", "a <strong>b</strong> c"},
      {subsSpecialChars, "<u> & </u>", "&lt;u&gt; &amp; &lt;/u&gt;"},
      {subsAttributes, "{nbsp}{nope}", "&#160;{nope}"},
      {subsPostReplacements, "a -- b", "a -- b"},
      {subsAll, "a -- *b* {nbsp} <x>", "a&#8201;&#8212;&#8201;<strong>b</strong> &#160; &lt;x&gt;"},
  };
  for (const auto& c : cases) {
    // One element serves all rows, because htmlSubs works on its own copy of the raw text.
    el->applySubs = c.subs;
    el->raw = c.raw;
    EXPECT_EQ(htmlSubs(doc, el), c.want) << c.subs << " " << c.raw;
  }
}

TEST(HtmlSubs, Quotes) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"\"`q`\" x", "&#8220;q&#8221; x"},
      {"'`q`' x", "&#8216;q&#8217; x"},
      {"in*side*word", "in<strong>side</strong>word"},  // no word-boundary rules
      {"x^2^ H~2~O _e_ `c`.", "x<sup>2</sup> H<sub>2</sub>O <em>e</em> <code>c</code>."},
      {"** x", "<strong></strong> x"},
      {"*a\\*b* x", "<strong>a*b</strong> x"},
      {"*a", "*a"},
      {"*a *b *c _d", "<strong>a </strong>b *c _d"},
      {"*a \\*b *c", "<strong>a *b </strong>c"},
      {"\"`open", "\"`open"},
      {"*", "*"},
  };
  // An escaped mark does not close, so "*a \*b *c" pairs its first star with the one before "c".
  for (const auto& c : cases) EXPECT_EQ(htmlSubsQuote(c.in), c.want) << c.in;
}

TEST(HtmlSubs, Replacements) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"a -- b", "a&#8201;&#8212;&#8201;b"},
      {"a--b", "a&#8212;b"},
      {"1--2", "1--2"},
      {"a--", "a--"},
      {"a.. b", "a.. b"},
      {"a...b", "a&#8230;b"},
      {"it's 'x", "it&#8217;s 'x"},
      {"(C)(R)(TM)(c)", "&#169;&#174;&#8482;(c)"},
      {"-> <- => <= < =", "&#8594; &#8592; &#8658; &#8656; < ="},
      {"x'", "x'"},  // the last byte is written unchanged
  };
  // A dash between spaces replaces the space already written and consumes the one after it, while
  // "1--2" stays because neither neighbour is a letter.
  for (const auto& c : cases) EXPECT_EQ(htmlSubsRepl(c.in), c.want) << c.in;
}

TEST(HtmlSubs, Macros) {
  Document doc;
  EXPECT_EQ(htmlSubsMacro(doc, "go https://x.org[X] now"), "go <a href=\"https://x.org\">X</a> now");
  EXPECT_EQ(htmlSubsMacro(doc, "pass:[x] stays"), "pass:[x] stays");
  EXPECT_EQ(htmlSubsMacro(doc, "a:b"), "a:b");
  std::string fn = htmlSubsMacro(doc, "t footnote:[n]");
  // Stops the test here on failure, since the next line indexes the list.
  ASSERT_EQ(doc.footnotes.size(), 1u);
  EXPECT_EQ(doc.footnotes[0].rawContent, "n");
  EXPECT_NE(fn.find("_footnoteref_1"), std::string::npos) << fn;
  EXPECT_TRUE(fn.starts_with("t <sup")) << fn;
}

// A footnote whose text holds a pass macro that writes a new footnote (here
// through an attribute referring to itself) would make the footnote list
// grow while it is written.
TEST(HtmlSubs, FootnotesFromPassTextAreBounded) {
  auto doc = Parse(":a: pass:m[footnote:[{a}]]\n\n{a}\n");
  std::string out;
  doc->ToHTMLBody(out);
  // Each footnote registered from pass text costs one unit of the document's work; once that is
  // spent, the macro is left as written.
  EXPECT_EQ(doc->footnotes.size(), static_cast<std::size_t>(maxPassMacroWork));
  EXPECT_NE(out.find("footnote:[{a}]"), std::string::npos);
}

TEST(HtmlSubs, LinkTextsFromPassTextNestBounded) {
  auto doc = Parse(":a: pass:m[https://x.org[t{a}]]\n\n{a}\n");
  std::string out;
  doc->ToHTMLBody(out);
  std::size_t links = 0;
  for (std::size_t p = out.find("<a href=\"https://x.org\">"); p != std::string::npos;
       p = out.find("<a href=\"https://x.org\">", p + 1))
    ++links;
  // Nesting depths 0 to 63 each write a link, and the call at depth 64 returns its text unchanged.
  // This number must follow maxNesting in htmlSubsMacro.
  EXPECT_EQ(links, 64u);

  // Two such macros per level would double at every level; and many pass
  // macros in the text share one bound.
  doc = Parse(":a: pass:m[https://x.org[t{a}{a}]]\n\n{a} {a} {a} {a} {a} {a} {a} {a}\n\n{a} {a}\n");
  out.clear();
  doc->ToHTMLBody(out);
  EXPECT_LT(out.size(), 4u << 20);
  // Equality shows that the shared bound was really reached, not that the output stayed small for
  // another reason.
  EXPECT_EQ(doc->passMacroWork, maxPassMacroWork);
}

TEST(SpliceText, RestIsKeptAcrossSplices) {
  spliceText t("0123{x}rest");
  // The two-byte value fits before index 7, so it is written at 5 and the rest does not move.
  std::size_t at = t.splice(4, 7, "AB");
  EXPECT_EQ(t.buf().substr(at), "ABrest");
  // These 43 bytes exceed the 7 available, so the buffer is rebuilt with a gap in front and the
  // returned index is 43.
  at = t.splice(at, at + 2, "a much longer value than the room before it");
  EXPECT_EQ(t.buf().substr(at), "a much longer value than the room before itrest");
}

}  // namespace
}  // namespace scrivel
