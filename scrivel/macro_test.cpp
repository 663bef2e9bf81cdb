/*
 * Calls the name, link, pass, footnote and image parsers directly on the text around a macro's
 * colon, using the default scan, and compares the returned element and consumed length. Expected
 * lengths are written as 1 plus the size of the matched text, since the count starts at the colon.
 * The cases within a test share one Document, so attributes and footnotes left by earlier cases
 * are visible to later ones and their order matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "scrivel/document.hpp"
#include "scrivel/macro.hpp"

namespace scrivel {
namespace {

// The run grows leftward from the colon, so "https" is reached only after "s", "ps", "tps" and
// "ttps" fail to match. "xmailto" gives "mailto" because that name needs no word boundary, while
// "http1" stops at once on the digit.
TEST(ParseMacroName, ShortestNameEndingAtColon) {
  struct {
    const char* before;
    const char* want;
  } cases[] = {
      {"http", "http"},   {"https", "https"}, {"see link", "link"}, {"xmailto", "mailto"},
      {"\\http", ""},     {"foo", ""},        {"", ""},             {"http1", ""},
      {"HTTP", ""},       {"a footnote", "footnote"},               {"image", "image"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseMacroName(c.before), c.want) << c.before;
}

TEST(ParseURL, AddressAndConsumedLength) {
  Document doc;
  auto r = parseURL(doc, "https", "//a.b/c?d=1 rest");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->consumed, 1 + std::string("//a.b/c?d=1").size());
  EXPECT_EQ(*r->el->attr("href"), "https://a.b/c?d=1");
  EXPECT_EQ(r->el->raw, "https://a.b/c?d=1");
  EXPECT_TRUE(r->el->hasRole("bare"));

  // Punctuation at the very end of the text is given back: six bytes are scanned, the ";" is
  // dropped from both address and count, and consumed is 6.
  r = parseURL(doc, "https", "//a.b;");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->el->raw, "https://a.b");
  EXPECT_EQ(r->consumed, 1 + std::string("//a.b").size());

  r = parseURL(doc, "link", "x.html");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->el->attr("href"), "x.html");
  EXPECT_FALSE(r->el->hasRole("bare"));

  r = parseURL(doc, "mailto", "me@x.org[Mail me, please]");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->el->attr("href"), "mailto:me@x.org");
  EXPECT_EQ(r->consumed, 1 + std::string("me@x.org[Mail me, please]").size());
  ASSERT_NE(r->el->child, nullptr);
  // The comma ends the first positional value, so only "Mail me" becomes the label.
  EXPECT_EQ(r->el->child->raw, "Mail me");

  // The address gets the block substitution.
  doc.Attributes.set("host", "h.org");
  r = parseURL(doc, "https", "//{host}/a&b");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->el->attr("href"), "https://h.org/a&amp;b");
  // A bare address ends before "<" and "`", which markup around it holds.
  r = parseURL(doc, "https", "//h.org/a<b");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->el->attr("href"), "https://h.org/a");

  EXPECT_FALSE(parseURL(doc, "http", ""));
  EXPECT_FALSE(parseURL(doc, "http", " x"));
  EXPECT_FALSE(parseURL(doc, "http", "//x[unclosed"));
}

TEST(ParseMacroPass, LettersAndBrackets) {
  Document doc;
  auto r = parseMacroPass(doc, "q[*b*] after");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->el->kind, elKindInlinePass);
  EXPECT_EQ(r->el->applySubs, subsQuotes);
  EXPECT_EQ(r->el->raw, "*b*");
  EXPECT_EQ(r->consumed, 1 + std::string("q[*b*]").size());

  struct {
    const char* text;
    int subs;
    const char* raw;
  } ok[] = {
      {"[a [b] c]", 0, "a [b] c"},
      {"n[x]", subsAll, "x"},
      {"c,r[x]", subsSpecialChars | subsReplacements, "x"},
      {"vamp[x]", subsSpecialChars | subsAttributes | subsMacros | subsPostReplacements, "x"},
      {"[a \\] b]", 0, "a ] b"},
  };
  // "vamp" shows letters combining by OR, and "c,r" that an unknown byte other than white space is
  // skipped.
  for (const auto& c : ok) {
    auto res = parseMacroPass(doc, c.text);
    ASSERT_TRUE(res) << c.text;
    EXPECT_EQ(res->el->applySubs, c.subs) << c.text;
    EXPECT_EQ(res->el->raw, c.raw) << c.text;
  }
  // In order: white space before the bracket, no bracket, no closing byte, only the inner bracket
  // closed, and the sole "]" escaped.
  for (const char* bad : {"q x[a]", "q", "[unclosed", "[a [b]", "[a \\]"}) EXPECT_FALSE(parseMacroPass(doc, bad)) << bad;
}

TEST(ParseMacroFootnote, NamesAndNumbers) {
  Document doc;
  auto a = parseMacroFootnote(doc, "note1[Text]");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->el->level, 1);
  EXPECT_TRUE(a->el->footnoteDefinition);
  EXPECT_EQ(a->el->lists().ID, "note1");
  EXPECT_EQ(a->el->raw, "Text");
  EXPECT_EQ(a->consumed, 1 + std::string("note1[Text]").size());

  // A known name returns before anything is added to the list, so the reference carries only the
  // number.
  auto back = parseMacroFootnote(doc, "note1[]");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->el->level, 1);
  EXPECT_FALSE(back->el->footnoteDefinition);
  EXPECT_EQ(back->el->lists().ID, "");
  EXPECT_EQ(back->el->raw, "");

  auto anon = parseMacroFootnote(doc, "[Other]");
  ASSERT_TRUE(anon);
  // The reference to note1 used up no number, so the next footnote is 2.
  EXPECT_EQ(anon->el->level, 2);
  EXPECT_EQ(doc.footnotes.size(), 2u);

  // Without "[" the text starts right after the colon.
  auto bare = parseMacroFootnote(doc, "plain text] tail");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->el->raw, "plain text");

  for (const char* bad : {"1x[t]", "a b[t]", "[unclosed", "x\\[y[t]"}) EXPECT_FALSE(parseMacroFootnote(doc, bad)) << bad;
  // Three definitions succeeded; the rejected texts return before a footnote is stored, so they
  // leave no gap in the numbering.
  EXPECT_EQ(doc.footnotes.size(), 3u);
}

TEST(ParseInlineImage, TargetAndAttributes) {
  Document doc;
  auto r = parseInlineImage(doc, "icons/a.png[Alt text,16] more");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->el->kind, elKindInlineImage);
  EXPECT_EQ(*r->el->attr("src"), "icons/a.png");
  EXPECT_EQ(*r->el->attr("alt"), "Alt text");
  EXPECT_EQ(*r->el->attr("width"), "16");
  EXPECT_EQ(r->consumed, 1 + std::string("icons/a.png[Alt text,16]").size());
  EXPECT_FALSE(parseInlineImage(doc, ""));
  EXPECT_FALSE(parseInlineImage(doc, ":a.png[]"));
  EXPECT_FALSE(parseInlineImage(doc, "a.png"));
}

}  // namespace
}  // namespace scrivel
