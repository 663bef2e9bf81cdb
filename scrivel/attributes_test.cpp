// Block attribute lists, style words, IDs and anchors.
#include <gtest/gtest.h>

#include "scrivel/document.hpp"

namespace scrivel {
namespace {

// A value without a name goes by position: the first becomes the raw style and the style decides
// what the next ones are called. With quote they are attribution and citation; with the unknown
// style a in [a,b,c,d], b and c become names with empty values and d is dropped.
TEST(ParseElementAttribute, Lists) {
  struct want {
    std::string text;
    std::string rawStyle;
    styleSet style;
    std::string id;
    textList roles;
    textList options;
    attributeMap attrs;
  };
  // Some results are easy to misjudge. The space before the equals sign stays in the key of [width
  // = 20], a second equals sign ends the value in [a=b=c], and role= keeps duplicates, giving a,
  // b, a. Quote is recognised in mixed case, while Note is no admonition.
  const want cases[] = {
      {"[quote, Ann Smith, Book v1.2]", "quote", styleQuote, "", {}, {},
       {{"attribution", "Ann Smith"}, {"citation", "Book v1.2"}}},
      {"[verse,A. Poet]", "verse", styleVerse, "", {}, {}, {{"attribution", "A. Poet"}}},
      {"[source,cpp]", "source", styleSource, "", {}, {}, {{"source", "cpp"}}},
      {"[#top.a.b%open]", "", 0, "top", {"a", "b"}, {"open"}, {}},
      {"[.lead]", "", 0, "", {"lead"}, {}, {}},
      {"[cols=\"1,2\",options=\"header,footer\"]", "", 0, "", {}, {"header", "footer"}, {{"cols", "1,2"}}},
      {"[width = 20]", "", 0, "", {}, {}, {{"width ", "20"}}},
      {"[a,b,c,d]", "a", 0, "", {}, {}, {{"b", ""}, {"c", ""}}},
      {"[x,k=v]", "x", 0, "", {}, {}, {{"k", "v"}}},
      {"[poster=p.png]", "", 0, "", {}, {}, {{"poster", "p.png"}}},
      {"[sidebar.role]", "sidebar", 0, "", {"role"}, {}, {}},
      {"[NOTE]", "NOTE", styleAdmonition, "", {}, {}, {}},
      {"[Note]", "Note", 0, "", {}, {}, {}},
      {"[Quote]", "Quote", styleQuote, "", {}, {}, {}},
      {"[role=\"a, b\",role=a]", "", 0, "", {"a", "b", "a"}, {}, {}},
      {"[\"quoted, with comma\"]", "quoted, with comma", 0, "", {}, {}, {}},
      {"[\"a\\\\b\\\"c\"]", "a\\bc", 0, "", {}, {}, {}},
      {"[\"unterminated]", "unterminated", 0, "", {}, {}, {}},
      {"[k=]", "", 0, "", {}, {}, {{"k", ""}}},
      {"[a=b=c]", "", 0, "", {}, {}, {{"a", "b"}}},
      {"  [discrete]  ", "discrete", styleSectionDiscrete, "", {}, {}, {}},
      // Not lists at all.
      {"[]", "", 0, "", {}, {}, {}},
      {"quote", "", 0, "", {}, {}, {}},
      {"[quote", "", 0, "", {}, {}, {}},
      {"", "", 0, "", {}, {}, {}},
  };
  // Each case needs its own element, because a parse adds to what the element already holds.
  for (const auto& c : cases) {
    elementAttribute a;
    a.parseElementAttribute(c.text);
    EXPECT_EQ(a.lists().rawStyle, c.rawStyle) << c.text;
    EXPECT_EQ(a.style, c.style) << c.text;
    EXPECT_EQ(a.lists().ID, c.id) << c.text;
    EXPECT_EQ(a.lists().roles, c.roles) << c.text;
    EXPECT_EQ(a.lists().options, c.options) << c.text;
    EXPECT_EQ(a.lists().Attrs, c.attrs) << c.text;
  }
}

// The block parser feeds successive attribute lines to one pending element, so a second list has
// to work on top of the first.
TEST(ParseElementAttribute, AccumulatesAcrossLists) {
  elementAttribute a;
  a.parseElementAttribute("[quote]");
  ASSERT_EQ(a.style, styleQuote);
  // A list that begins with a comma stores an empty first value.
  a.parseElementAttribute("[,x]");
  // The style flag follows the stored first value: replacing quote with an empty string also
  // clears styleQuote.
  EXPECT_EQ(a.style, 0u);
  EXPECT_EQ(a.lists().rawStyle, "");
  EXPECT_EQ(a.lists().pos, 1);
}

// In other lists a dot in the first value starts a role, as in [sidebar.role]. For a link that
// value is display text, so v1.2.3 must stay whole.
TEST(ParseElementAttribute, LinkKeepsDotsInFirstValue) {
  elementAttribute a;
  // The style has to be set before parsing, since it is what turns the splitting off.
  a.style = styleLink;
  a.parseElementAttribute("[see v1.2.3,window=_blank]");
  EXPECT_EQ(a.lists().rawStyle, "see v1.2.3");
  EXPECT_TRUE(a.lists().roles.empty());
  EXPECT_EQ(a.lists().Attrs.at("window"), "_blank");
}

// Five calls leave two roles: " a " is stored trimmed, the second a is a duplicate, and the empty
// and blank strings are dropped.
TEST(AddRole, TrimsAndDeduplicates) {
  elementAttribute a;
  for (auto r : {" a ", "b", "a", "", "  "}) a.addRole(r);
  EXPECT_EQ(a.lists().roles, (textList{"a", "b"}));
}

// An unknown word gives 0, meaning no style flag. Admonition words must be upper case, so tip
// gives 0, while APPENDIX matches in capitals too.
TEST(ParseStyle, Words) {
  EXPECT_EQ(parseStyle("discrete"), styleSectionDiscrete);
  EXPECT_EQ(parseStyle("APPENDIX"), styleSectionAppendix);
  EXPECT_EQ(parseStyle("TIP"), styleAdmonition);
  EXPECT_EQ(parseStyle("tip"), 0u);
  EXPECT_EQ(parseStyle(".lead"), styleParagraphLead);
  EXPECT_EQ(parseStyle("qanda"), styleDescriptionQandA);
  EXPECT_EQ(parseStyle("lowergreek"), styleNumberingLowergreek);
  EXPECT_EQ(parseStyle("unknown"), 0u);
  EXPECT_EQ(parseStyle(""), 0u);
}

TEST(IDs, ValidAndLabels) {
  // An empty string counts as valid, so a caller that needs an ID must test for emptiness itself,
  // as the block parser does.
  EXPECT_TRUE(isValidID(""));
  EXPECT_TRUE(isValidID("a-b_c.d9"));
  EXPECT_TRUE(isValidID("_x"));
  EXPECT_FALSE(isValidID("9a"));
  EXPECT_FALSE(isValidID("a b"));
  EXPECT_FALSE(isValidID(".a"));

  // The text is cut at commas: the second field is the label with its spaces kept, and a third is
  // ignored. An invalid ID rejects the whole text, label included.
  auto l = parseIDLabel("id,Some label,ignored");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->id, "id");
  EXPECT_EQ(l->label, "Some label");
  l = parseIDLabel("id, spaced");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->label, " spaced");
  EXPECT_FALSE(parseIDLabel("bad id,x"));
}

// Letters are lowered and each unusable byte becomes an underscore, so the two-byte é gives two. A
// result that would start with a digit or a dash, or be empty, gets a leading underscore: "1.
// Intro" becomes _1__intro.
TEST(GenerateID, FromTitles) {
  struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"Hello World", "hello_world"},
      {"1. Intro", "_1__intro"},
      {"?!", "__"},
      {"caf\xc3\xa9", "caf__"},
      {"", "_"},
      {"-dash", "_-dash"},
      {"_under", "_under"},
  };
  Document doc;
  for (const auto& c : cases) EXPECT_EQ(generateID(doc, c.text), c.want) << c.text;

  // The prefix is trimmed before use. An empty separator joins the words, and one that is not
  // allowed in an ID, such as +, falls back to an underscore.
  doc.Attributes.set("idprefix", " sec_ ");
  doc.Attributes.set("idseparator", "-");
  EXPECT_EQ(generateID(doc, "A B"), "sec_a-b");
  doc.Attributes.set("idseparator", "");
  EXPECT_EQ(generateID(doc, "A B"), "sec_ab");
  doc.Attributes.set("idseparator", "+");
  EXPECT_EQ(generateID(doc, "A B"), "sec_a_b");
  doc.Attributes.erase("idprefix");
  doc.Attributes.erase("idseparator");
  EXPECT_EQ(generateID(doc, "A B"), "a_b");
}

TEST(RegisterAnchor, MakesIDsUnique) {
  Document doc;
  EXPECT_EQ(doc.registerAnchor("x", "one"), "x");
  EXPECT_EQ(doc.registerAnchor("x", "two"), "x_1");
  EXPECT_EQ(doc.registerAnchor("x", "three"), "x_2");
  EXPECT_EQ(doc.anchors.at("x_1").label, "two");
  EXPECT_EQ(doc.anchors.at("x").counter, 2);
  // A taken candidate gets another suffix.
  EXPECT_EQ(doc.registerAnchor("y_1", ""), "y_1");
  EXPECT_EQ(doc.registerAnchor("y", ""), "y");
  // The counter of y rises to 1 and proposes y_1, which is taken, so that candidate is extended to
  // y_1_1.
  EXPECT_EQ(doc.registerAnchor("y", ""), "y_1_1");
}

// The text begins just after the opening bracket, so nested pairs must balance before a closing
// one counts. The index refers to the escaped input: a\]b] yields the three characters a]b but
// index 4.
TEST(ParseClosedBracket, Scans) {
  struct {
    std::string text;
    bool found;
    std::string content;
    long index;
  } cases[] = {
      {"abc]rest", true, "abc", 3},
      {"a[b]c]d", true, "a[b]c", 5},
      {"a\\]b]", true, "a]b", 4},
      {"a\\\\]", true, "a\\", 3},
      {"a\\xb]", true, "a\\xb", 4},
      {"a\\[b]", true, "a[b", 4},
      {"no close", false, "", -1},
      {"[unbalanced]", false, "", -1},
      {"", false, "", -1},
  };
  for (const auto& c : cases) {
    auto got = parseClosedBracket(c.text, '[', ']');
    // A mismatch here ends the test, so the fields below are compared only for cases that expect a
    // match.
    ASSERT_EQ(got.has_value(), c.found) << c.text;
    if (got) {
      EXPECT_EQ(got->content, c.content) << c.text;
      EXPECT_EQ(got->index, c.index) << c.text;
    }
  }
}

}  // namespace
}  // namespace scrivel
