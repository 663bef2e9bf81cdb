/*
 * Checks the inline parser by flattening the trees it returns into a compact text notation and
 * comparing that with expected strings. Table-driven cases share one test body that starts from a
 * new document; the stand-alone tests keep their document so that they can also inspect the
 * anchors, footnotes and elements a parse leaves behind. Later tests put limits on expansion,
 * nesting depth and spare storage. The last one feeds pseudo-random texts to both parse functions
 * and requires equal results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scrivel/document.hpp"
#include "scrivel/inline_parser.hpp"
#include "scrivel/inline_testutil.hpp"

namespace scrivel {
namespace {

using testutil::render;

// One row of a table. `name` becomes the suffix of the GoogleTest name, so it must be unique
// within its table and hold only letters, digits and underscores.
struct inlineCase {
  const char* name;
  std::string in;
  std::string want;
};

// The caller passes the document in, because anchors and footnotes found by the parse are recorded
// there and several tests look at them afterwards.
std::string parseRender(Document& doc, std::string_view text) { return render(parseInlineMarkup(doc, text)); }

class InlineCases : public ::testing::TestWithParam<inlineCase> {};

// A new document per row keeps anchor IDs and footnote numbers from one row out of the next. The
// three attributes are set for all tables, and the attr_ rows depend on their exact values:
// changing `name`, for instance, breaks attr_markup_spliced.
TEST_P(InlineCases, Render) {
  Document doc;
  doc.Attributes.set("name", "*World*");
  doc.Attributes.set("email", "a@b.c");
  doc.Attributes.set("lt-value", "<x>");
  EXPECT_EQ(parseRender(doc, GetParam().in), GetParam().want) << GetParam().in;
}

// A single mark formats only at word borders, a doubled one also inside a word. When a mark closes
// while another kind is still open inside it, the inner one is closed first and opened again
// afterwards: in `*a _b* c_` the asterisk ends both <em> and <strong>, and a second <em> takes "
// c", so the output stays properly nested. In `*a**` the partner is the last asterisk, which
// leaves the one before it as text.
const inlineCase formatCases[] = {
    {"bold_between_spaces", "a *b* c", "a <strong>b</strong> c"},
    {"bold_inside_word_literal", "a*b*c", "a*b*c"},
    {"unconstrained_inside_word", "a**b**c", "a<strong>b</strong>c"},
    {"unconstrained_between_spaces", "a **b** c", "a <strong>b</strong> c"},
    {"italic_and_mono", "_i_ and `m`", "<em>i</em> and <code>m</code>"},
    {"unconstrained_italic_mono", "x__i__y``m``z", "x<em>i</em>y<code>m</code>z"},
    {"closing_bold_reopens_italic", "*a _b* c_", "<strong>a <em>b</em></strong><em> c</em>"},
    {"closing_unconstrained_reopens_italic", "**a _b** c_", "<strong>a <em>b</em></strong><em> c</em>"},
    {"lone_asterisk", "a * b", "a * b"},
    {"no_partner", "*a", "*a"},
    {"partner_before_space_invalid", "*a *b", "*a *b"},
    {"unbalanced_double", "**a", "**a"},
    {"escaped_asterisk", "\\*a*", "*a*"},
    {"backslash_before_plain_bytes_is_text", "\\x *a*", "\\x <strong>a</strong>"},
    {"path_with_backslashes", "C:\\Users\\me `x`", "C:\\Users\\me <code>x</code>"},
    {"escaped_macro_name", "\\https://x.org[y]", "https://x.org[y]"},
    {"escaped_backslash", "a\\\\b", "a\\b"},
    {"lone_backslash_at_end", "a\\", "a\\"},
    {"partner_escaped", "*a\\* b*", "<strong>a* b</strong>"},
    {"nested_different_marks", "*a _b_ c*", "<strong>a <em>b</em> c</strong>"},
    {"unconstrained_closes_constrained_partner", "*a**", "<strong>a*</strong>"},
    {"unconstrained_ignores_spaces", "**a ** b", "<strong>a </strong> b"},
};
// The lambda replaces GoogleTest's numeric suffixes with the row's name, so a failing row shows up
// as Formats/InlineCases.Render/lone_asterisk, for example.
INSTANTIATE_TEST_SUITE_P(Formats, InlineCases, ::testing::ValuesIn(formatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Several replacements depend on both neighbours. `a -- b` swallows the two spaces and puts
// &#8201; on either side of the dash, `a--b` gets the bare dash, and `a-- b`, with a space on one
// side only, is left alone. Spaces at the end of the text are trimmed, but not when they directly
// follow a passthrough. In `~a\~~b~` the backslash stays in the output and shields both tildes
// after it, so the last tilde is the partner.
const inlineCase replacementCases[] = {
    {"lt_gt_between_spaces", "a < b > c", "a &lt; b &gt; c"},
    {"amp_between_spaces", "a & b", "a &amp; b"},
    {"amp_entity_kept", "x&#160;y &amp;", "x&#160;y &amp;"},
    {"amp_before_letter", "a &b", "a &b"},
    {"signs", "(C) (R) (TM) (c) (X", "&#169; &#174; &#8482; (c) (X"},
    {"arrows", "a -> b <- c => d <= e", "a &#8594; b &#8592; c &#8658; d &#8656; e"},
    {"ellipsis", "wait...", "wait&#8230;&#8203;"},
    {"two_periods", "a.. b", "a.. b"},
    {"three_hyphens", "a --- b", "a --- b"},
    {"em_dash_spaced", "a -- b", "a&#8201;&#8212;&#8201;b"},
    {"em_dash_letters", "a--b", "a&#8212;b"},
    {"em_dash_space_after_only", "a-- b", "a-- b"},
    {"option_name_is_no_dash", "use --help or -- x", "use --help or&#8201;&#8212;&#8201;x"},
    {"apostrophe_after_letter", "it's", "it&#8217;s"},
    {"apostrophe_after_space", "a 'b", "a 'b"},
    {"hard_line_break", "line one +\nline two", "line one<br>\nline two"},
    {"plus_without_line_feed", "a + b", "a + b"},
    {"subscript", "H~2~O", "H<sub>2</sub>O"},
    {"superscript", "E=mc^2^", "E=mc<sup>2</sup>"},
    {"empty_subscript", "a~~b", "a<sub></sub>b"},
    {"subscript_space_fails", "a~b c~", "a~b c~"},
    {"subscript_backslash_shields_run", "~a\\~~b~", "<sub>a\\~~b</sub>"},
    {"trailing_spaces_trimmed", "end   ", "end"},
    {"trailing_spaces_kept_after_passthrough", "+pass+  ", "pass  "},
    {"escaped_lt", "\\<a", "<a"},
    {"invalid_utf8_passes", "\xff\xfe *x* \xc3", "\xff\xfe <strong>x</strong> \xc3"},
};
INSTANTIATE_TEST_SUITE_P(Replacements, InlineCases, ::testing::ValuesIn(replacementCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Attribute values are spliced in as source text: `{name}` brings in `*World*`, which then becomes
// <strong>, and the brackets of `<x>` turn into entities. Passthroughs with one or two plus signs
// still escape "<" and ">", those with three do not. Constructs with an invalid ID or no closing
// mark come out as literal text. A closing single-quote pair with no opening one becomes an
// apostrophe.
const inlineCase constructCases[] = {
    {"double_quote", "\"`hi`\"", "&#8220;hi&#8221;"},
    {"single_quote", "say '`hi`' now", "say &#8216;hi&#8217; now"},
    {"quote_needs_closing_pair", "\"`hi", "\"`hi"},
    {"quote_closing_after_space_is_apostrophe", "a `'x", "a &#8217;x"},
    {"passthrough_single", "a +<b>+ c", "a &lt;b&gt; c"},
    {"passthrough_double", "a++<b>++c", "a&lt;b&gt;c"},
    {"passthrough_triple", "+++<i>+++", "<i>"},
    {"passthrough_unterminated", "a ++b", "a ++b"},
    {"passthrough_single_in_word_literal", "a+b+ c", "a+b+ c"},
    {"anchor", "x [[top]]y", "x[id=top]y"},
    {"anchor_invalid_id", "[[1a]] b", "[[1a]] b"},
    {"anchor_empty_id", "[[]] b", "[[]] b"},
    {"anchor_unterminated", "[[a", "[[a"},
    {"id_span", "a [#s1]#text# b", "a [span id=s1]text[/span] b"},
    {"id_span_without_closing", "[#a]#b", "[#a]#b"},
    {"id_span_invalid", "[#a b]#c#", "[#a b]#c#"},
    {"xref_label", "see <<sec-a, Section A >> now", "see [xref sec-a|Section A] now"},
    {"xref_no_label", "<<a>>", "[xref a|]"},
    {"xref_unterminated", "<<a", "&lt;&lt;a"},
    {"attr_undefined", "{nope} x", "{nope} x"},
    {"attr_unterminated", "{name x", "{name x"},
    {"attr_markup_spliced", "Hello {name}!", "Hello <strong>World</strong>!"},
    {"attr_builtin", "a{nbsp}b{ AMP }", "a&#160;b&"},
    {"attr_value_escaped", "v {lt-value}", "v &lt;x&gt;"},
    {"attr_email_link", "{email}", "[url mailto:a@b.c]a@b.c[/url]"},
    {"escaped_attr", "\\{name}", "{name}"},
};
INSTANTIATE_TEST_SUITE_P(Constructs, InlineCases, ::testing::ValuesIn(constructCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A bare address gives up a period that ends the whole text but keeps one followed by more text.
// Empty brackets make the address the link text, whereas brackets holding just named attributes
// give an empty link. A "^" at the end of the link text is removed and adds the target and rel
// attributes. Brackets inside `pass:[...]` are counted in pairs, so in `pass:[a [b] c]!` the
// second "]" closes the macro.
const inlineCase macroCases[] = {
    {"bare_url_period_at_end", "see https://example.com.", "see [url https://example.com class=bare]https://example.com[/url]."},
    {"bare_url_period_inside", "https://example.com. More",
     "[url https://example.com. class=bare]https://example.com.[/url] More"},
    {"bare_ftp_no_class", "ftp://x.org now", "[url ftp://x.org]ftp://x.org[/url] now"},
    {"word_ending_in_scheme", "xhttps://x.org", "x[url https://x.org class=bare]https://x.org[/url]"},
    {"link_macro", "link:docs/a.html[Docs]", "[url docs/a.html]Docs[/url]"},
    {"link_blank_target", "https://x.org[Go^]", "[url https://x.org target=_blank rel=noopener]Go[/url]"},
    {"link_empty_brackets", "https://x.org[]", "[url https://x.org]https://x.org[/url]"},
    {"link_named_only", "https://x.org[role=r]", "[url https://x.org class=r][/url]"},
    {"link_text_markup", "https://x.org[*bold* text]", "[url https://x.org]<strong>bold</strong> text[/url]"},
    {"link_unclosed_bracket", "https://x.org[a", "https://x.org[a"},
    {"scheme_alone", "the scheme is http: ok", "the scheme is http: ok"},
    {"colon_not_macro", "Note: x", "Note: x"},
    {"escaped_colon", "https\\://x", "https://x"},
    {"literal_backslash_before_name", "\\\\https://x.org", "\\https://x.org"},
    {"pass_macro", "pass:q[*b*] pass:[<u>] pass:c,a[<u>]", "[pass 2|*b*] [pass 0|<u>] [pass 5|<u>]"},
    {"pass_nested_brackets", "pass:[a [b] c]!", "[pass 0|a [b] c]!"},
    {"pass_space_in_letters", "pass:q x[a]", "pass:q x[a]"},
    {"image_block_form_literal", "image::a.png[]", "image::a.png[]"},
    {"footnote_invalid_name", "x footnote:1x[t]", "x footnote:1x[t]"},
};
INSTANTIATE_TEST_SUITE_P(Macros, InlineCases, ::testing::ValuesIn(macroCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Anchors and ID spans draw on the same set of IDs. The first `top` keeps its name, the second
// becomes top_1, and the span, third to ask, becomes top_2. The label after the comma is stored
// with the anchor and does not appear in the output.
TEST(InlineParser, AnchorsAreRegisteredAndMadeUnique) {
  Document doc;
  std::string out = parseRender(doc, "[[top,Top Label]] a [[top]] b [#top]#c#");
  EXPECT_EQ(out, "[id=top] a[id=top_1] b [span id=top_2]c[/span]");
  // Must be an ASSERT: the next line dereferences the result of find, which would be the end
  // iterator if the anchor were absent.
  ASSERT_TRUE(doc.anchors.contains("top"));
  EXPECT_EQ(doc.anchors.find("top")->second.label, "Top Label");
  EXPECT_TRUE(doc.anchors.contains("top_1"));
  EXPECT_TRUE(doc.anchors.contains("top_2"));
}

// `footnote:n1[]` with empty brackets points back to the note named n1: it shows number 1 again
// and adds no entry. That is why the anonymous note gets number 2 and the list holds two notes for
// three macros. `level` carries the note's number, counted from 1, while the vector index starts
// at 0.
TEST(InlineParser, FootnotesAreNumberedAndReferredBack) {
  Document doc;
  std::string out = parseRender(doc, "a footnote:n1[First *one*] b footnote:n1[] c footnote:[Anon]");
  EXPECT_EQ(out, "a [fn 1 1 n1] b [fn 1  ] c [fn 2 2 ]");
  ASSERT_EQ(doc.footnotes.size(), 2u);
  EXPECT_EQ(doc.footnotes[0].key, "n1");
  EXPECT_EQ(doc.footnotes[0].rawContent, "First *one*");
  EXPECT_EQ(doc.footnotes[0].level, 1);
  EXPECT_EQ(render(doc.footnotes[0].content), "First <strong>one</strong>");
  EXPECT_EQ(doc.footnotes[1].key, "");
  EXPECT_EQ(doc.footnotes[1].level, 2);
}

// The C++ literal stands for `a \] b`. The escaped bracket does not end the note, and its
// backslash is gone from the stored raw text.
TEST(InlineParser, FootnoteTextKeepsEscapedBracket) {
  Document doc;
  EXPECT_EQ(parseRender(doc, "x footnote:[a \\] b] y"), "x [fn 1 1 ] y");
  ASSERT_EQ(doc.footnotes.size(), 1u);
  EXPECT_EQ(doc.footnotes[0].rawContent, "a ] b");
}

// Unnamed values are taken by position as alternative text, width and height. With empty brackets
// the alternative text falls back to the file name without its extension, and with no brackets at
// all nothing is recognised as an image.
TEST(InlineParser, InlineImage) {
  Document doc;
  EXPECT_EQ(parseRender(doc, "an image:a.png[Alt,20,30] here"), "an [img a.png alt=Alt w=20 h=30] here");
  EXPECT_EQ(parseRender(doc, "image:b.png[] x"), "[img b.png alt=b] x");
  EXPECT_EQ(parseRender(doc, "image:b.png x"), "image:b.png x");
}

// A reference whose value refers to itself is spliced a bounded number of
// times, then left as written.
TEST(InlineParser, SelfReferenceIsBounded) {
  Document doc;
  doc.Attributes.set("a", "x{a}");
  // Each splice turns `{a}` into `x{a}`, so 64 splices leave 64 times "x" and then the reference
  // as written.
  EXPECT_EQ(parseRender(doc, "{a}"), std::string(64, 'x') + "{a}");
  // `b` and `c` each expand to two references to the other, so a limit on nesting alone would let
  // their number double at each level. The size check below catches such growth.
  doc.Attributes.set("b", "{c}{c}");
  doc.Attributes.set("c", "{b}{b}");
  std::string out = parseRender(doc, "{b}");
  EXPECT_LT(out.size(), 4096u);
  // Built-in character attributes are never limited.
  std::string many;
  // 100 is more than the 64 splices allowed above, so this fails if built-in references are ever
  // counted against that limit.
  for (int i = 0; i < 100; ++i) many += "{nbsp}";
  std::string want;
  for (int i = 0; i < 100; ++i) want += "&#160;";
  EXPECT_EQ(parseRender(doc, many), want);
}

// Link and footnote texts are parsed on their own; a value whose link or
// footnote text refers back to it must not recurse without end.
TEST(InlineParser, SelfReferenceThroughMacroTexts) {
  Document doc;
  doc.Attributes.set("l", "https://x.org[a {l}]");
  doc.Attributes.set("f", "footnote:[b {f}]");
  element* root = parseInlineMarkup(doc, "{l} {f}");
  std::string out = render(root);
  EXPECT_TRUE(out.starts_with("[url https://x.org]a [url https://x.org]a ")) << out.substr(0, 80);
  // The lower bound shows that the note's text really was expanded again at least once; the upper
  // one shows that the expansion stopped.
  EXPECT_GE(doc.footnotes.size(), 2u);
  EXPECT_LE(doc.footnotes.size(), 65u);

  // A chain of distinct attributes, each a footnote whose text refers to
  // the next, nests parses without repeating a name: the nesting bound
  // stops it, and the innermost text is kept as plain text.
  Document deep;
  // Builds a1 = `footnote:[<{a2}]`, a2 = `footnote:[<{a3}]` and so on. The chain of 80 has to be
  // longer than the nesting bound of 64, or the bound would never be reached.
  for (int i = 1; i <= 80; ++i) {
    std::string name = std::to_string(i), value = "footnote:[<{a";
    name.insert(0, 1, 'a');
    value += std::to_string(i + 1);
    value += "}]";
    deep.Attributes.set(name, value);
  }
  parseInlineMarkup(deep, "{a1}");
  // An outer note takes its number before its text is parsed, so footnotes[0] comes from a1 and
  // refers to note 2. The 64th note, at index 63, comes from a64: its reference to a65 is not
  // expanded, yet its "<" is still escaped.
  ASSERT_EQ(deep.footnotes.size(), 64u);
  EXPECT_EQ(render(deep.footnotes[0].content), "&lt;[fn 2 2 ]");
  EXPECT_EQ(render(deep.footnotes[63].content), "&lt;{a65}");
}

// Covers the member function: the kind passed in replaces the root's own, the root is linked under
// the element, and the raw text is used up. An element without raw text gets no child at all.
TEST(InlineParser, ElementEntryPoint) {
  Document doc;
  element* li = doc.newElement(elKindListUnorderedItem);
  li->raw = "item *b*";
  li->parseInlineMarkup(doc, elKindInlineParagraph);
  EXPECT_TRUE(li->raw.empty());
  ASSERT_NE(li->child, nullptr);
  EXPECT_EQ(li->child->kind, elKindInlineParagraph);
  EXPECT_EQ(li->child->parent, li);
  EXPECT_EQ(render(li->child), "item <strong>b</strong>");

  element* empty = doc.newElement(elKindParagraph);
  empty->parseInlineMarkup(doc, 0);
  EXPECT_EQ(empty->child, nullptr);
}

// The underscore of `_open` survives because it never finds a partner; the asterisks around `bold`
// do and disappear.
TEST(InlineParser, PlainTextOfTitles) {
  Document doc;
  EXPECT_EQ(toText(parseInlineMarkup(doc, "The *bold* [[x]]way https://a.b _open")), "The bold way https://a.b _open");
}

// The text ends right at the closing mark, so nothing is left to put into a text element, before
// or after the bold one.
TEST(InlineParser, TrailingEmptyTextIsDropped) {
  Document doc;
  element* root = parseInlineMarkup(doc, "*a*");
  ASSERT_NE(root->child, nullptr);
  EXPECT_EQ(root->child->kind, elKindTextBold);
  EXPECT_EQ(root->child->next, nullptr);
}

// Inline trees are most of a document's memory: elements that need no
// attributes or block fields must not create their records, and texts keep
// no spare room once parsed.
TEST(InlineParser, TreesKeepNoSpareStorage) {
  // Collects the root and its descendants with an explicit stack. The order is not that of the
  // text, which does not matter here since every element is checked by itself.
  auto all = [](element* root) {
    std::vector<element*> out, todo{root};
    while (!todo.empty()) {
      element* e = todo.back();
      todo.pop_back();
      out.push_back(e);
      for (element* c = e->child; c != nullptr; c = c->next) todo.push_back(c);
    }
    return out;
  };
  Document doc;
  // Long enough that a text grown by repeated appending would normally be left with far more spare
  // capacity than the check below allows.
  const std::string words(300, 'w');
  for (const char* text : {"plain *b* _i_ `m` **u** ^s^ ~t~ \"`q`\" '`r`' +p+ -- it's", "a footnote:[n] b"}) {
    for (element* e : all(parseInlineMarkup(doc, std::string(text) + " " + words))) {
      EXPECT_FALSE(e->hasLists()) << text << ": kind " << e->kind;
      EXPECT_TRUE(!e->hasBlock() || e->kind == elKindFootnote) << text << ": kind " << e->kind;
      // The allowance of up to 15 spare bytes keeps the check from failing on short or empty
      // texts, whose capacity may exceed their size without any waste.
      EXPECT_LT(e->raw.capacity(), e->raw.size() + 16) << text << ": kind " << e->kind;
    }
  }
  // The counterpart of the loop above: an element that has an ID does need the lists record. The
  // anchor and the span make exactly two.
  int withID = 0;
  for (element* e : all(parseInlineMarkup(doc, "[[a]]x [#b]#y#")))
    if (e->hasLists() && !e->lists().ID.empty()) ++withID;
  EXPECT_EQ(withID, 2);

  element* p = doc.newElement(elKindParagraph);
  p->raw = words + " *b*";
  p->parseInlineMarkup(doc, elKindText);
  EXPECT_TRUE(p->raw.empty());
  // Emptying `raw` has to release its buffer as well. Just clearing it would usually keep a
  // capacity of 300 or more.
  EXPECT_LT(p->raw.capacity(), words.size());
}

// Runs of marks and long chains of constructs stay shallow and linear.
TEST(InlineParser, LongRunsOfMarks) {
  Document doc;
  // Four asterisks make one empty bold span, two to open and two to close, so 400000 of them give
  // 100000 spans. They have to be siblings for the depth limit to hold.
  std::string stars(400000, '*');
  element* root = parseInlineMarkup(doc, stars);
  std::string want;
  for (int i = 0; i < 100000; ++i) want += "<strong></strong>";
  EXPECT_EQ(render(root), want);
  EXPECT_LE(testutil::depth(root), 3u);

  std::string chain;
  // Each round adds a passthrough and a curved quote. If what follows such an element were nested
  // in it, the depth would grow with the number of rounds.
  for (int i = 0; i < 20000; ++i) chain += "+p+ `'x ";
  root = parseInlineMarkup(doc, chain);
  EXPECT_LE(testutil::depth(root), 3u);
}

// Here the nesting is real, so the depth must follow it: one level per span plus one. All spans
// ask for the ID `a`, so the outermost keeps it and the others become a_1 to a_9999 going inwards,
// which also exercises the numbering of repeated IDs.
TEST(InlineParser, DeeplyNestedSpans) {
  Document doc;
  const int n = 10000;
  std::string text;
  for (int i = 0; i < n; ++i) text += "[#a]#";
  text += "x";
  text += std::string(n, '#');
  element* root = parseInlineMarkup(doc, text);
  std::string want = "[span id=a]";
  for (int i = 1; i < n; ++i) want += "[span id=a_" + std::to_string(i) + "]";
  want += "x";
  for (int i = 0; i < n; ++i) want += "[/span]";
  EXPECT_EQ(render(root), want);
  EXPECT_EQ(testutil::depth(root), static_cast<std::size_t>(n) + 1);
  // An ID span's own text is not part of the plain text.
  EXPECT_EQ(toText(root), "");
}

}  // namespace
}  // namespace scrivel

namespace scrivel {
namespace {

// Random texts made of the bytes and words that drive the rules: the parse
// that remembers its look-ahead searches must build the same tree as the one
// that rescans for every search, and neither may crash.
TEST(InlineParser, RememberedSearchesMatchRescanning) {
  // Besides whole marks, the list holds halves of pairs, backslashes, line feeds and bytes that
  // are not valid UTF-8, so that joined tokens form both complete and broken constructs.
  static const char* const tokens[] = {
      "*", "**", "_", "__", "`", "``", "+", "++", "+++", "~", "^", "\"`", "`\"", "'`", "`'", "'",
      "[[", "]]", "[#", "]#", "#", "<<", ">>", "<", ">", "=", "&", "{", "}", "{x}", "{e}", "{nbsp}", "{s}", "{bs}", "{m}", "{q}", "{br}", "{h}",
      "-", "--", ".", "...", "(", ")", "(C)", "\\", "\\\\", ":", ",", " ", "  ", "\n", " +\n", "a", "b",
      "id", "Word", "1", "http", "https://h.org", "link", "footnote", "pass", "image", "[", "]", "\xc3", "\xff",
  };
  // The fixed seed gives the same texts on each run, so a failure can be repeated. It must not be
  // 0, because the shifts and XORs below would then return 0 forever.
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 6000; ++round) {
    std::string text;
    std::size_t n = 1 + next() % 60;
    for (std::size_t i = 0; i < n; ++i) text += tokens[next() % std::size(tokens)];
    // Each parse needs its own document: anchors and footnotes registered by the first would
    // change the IDs and numbers given out by the second.
    Document a, b;
    for (Document* d : {&a, &b}) {
      // The value refers to itself, so the limit on repeated splices is reached in this comparison
      // too.
      d->Attributes.set("x", "*y* {x} +z");
      d->Attributes.set("e", "");
      // Values that end in bytes the look-ahead rules look back at.
      d->Attributes.set("s", "a ");
      d->Attributes.set("bs", "\\");
      d->Attributes.set("m", "b*");
      d->Attributes.set("q", "`\"");
      d->Attributes.set("br", "]");
      d->Attributes.set("h", "~#");
    }
    std::string remembered = render(parseInlineMarkup(a, text));
    std::string rescanned = render(parseInlineMarkupScanning(b, text));
    ASSERT_EQ(remembered, rescanned) << "text: " << text;
    // The rendered string shows a note's number and key but not its text, so the counts are
    // compared separately to notice notes or anchors registered by just one of the parses.
    ASSERT_EQ(a.footnotes.size(), b.footnotes.size()) << "text: " << text;
    ASSERT_EQ(a.anchors.size(), b.anchors.size()) << "text: " << text;
  }
}

}  // namespace
}  // namespace scrivel
