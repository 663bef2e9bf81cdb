// The document header, attribute entries, authors and revision.
#include <gtest/gtest.h>

#include "scrivel/document.hpp"
#include "scrivel/parser.hpp"

namespace scrivel {
namespace {

// Checks the header at two levels: whole documents go through Parse, while setAttribute,
// parseAttribute, parseAuthor, parseRevision and unpackRawAuthor are also called directly for
// corner cases. entry answers "<absent>" for a missing attribute, so that it cannot pass for one
// with an empty value. The table-driven tests print their input text on failure, which tells the
// failing row.
std::string entry(const Document& doc, std::string_view name) {
  const auto* v = doc.Attributes.get(name);
  return v != nullptr ? *v : "<absent>";
}

// The comment and blank line above the title are skipped, and the comment between the entries does
// not end the header; the blank line after them does.
TEST(Header, TitleAuthorRevisionAndEntries) {
  auto doc = Parse(
      "// leading comment\n"
      "\n"
      "= The Guide: A Subtitle\n"
      "Ann B. Smith <ann@example.org>; Bob_Jr Jones\n"
      "v2.1, 2024-05-01: Draft\n"
      ":toc: left\n"
      "// comment in the header\n"
      ":sectnums:\n"
      "\n"
      "Body text.\n");
  EXPECT_EQ(doc->Title.raw, "The Guide: A Subtitle");
  EXPECT_EQ(doc->Title.Main, "The Guide");
  EXPECT_EQ(doc->Title.Sub, "A Subtitle");
  EXPECT_EQ(doc->Title.String(), "The Guide: A Subtitle");
  EXPECT_EQ(entry(*doc, "doctitle"), "The Guide: A Subtitle");
  ASSERT_EQ(doc->Authors.size(), 2u);
  EXPECT_EQ(doc->Authors[0].FirstName, "Ann");
  EXPECT_EQ(doc->Authors[0].MiddleName, "B.");
  EXPECT_EQ(doc->Authors[0].LastName, "Smith");
  EXPECT_EQ(doc->Authors[0].Email, "ann@example.org");
  // "Bob_Jr" is one word while the line is split, so it becomes the first name and there is no
  // middle name.
  EXPECT_EQ(doc->Authors[1].FullName(), "Bob Jr Jones");
  EXPECT_EQ(entry(*doc, "author"), "Ann B. Smith");
  EXPECT_EQ(entry(*doc, "authorinitials"), "ABS");
  EXPECT_EQ(entry(*doc, "author_1"), "Ann B. Smith");
  EXPECT_EQ(entry(*doc, "author_2"), "Bob Jr Jones");
  // An author without an address still gets an email attribute, with an empty value.
  EXPECT_EQ(entry(*doc, "email_2"), "");
  EXPECT_EQ(entry(*doc, "author_names"), "Ann B. Smith, Bob Jr Jones");
  EXPECT_EQ(doc->Revision.Number, "2.1");
  EXPECT_EQ(doc->Revision.Date, "2024-05-01");
  EXPECT_EQ(doc->Revision.Remark, "Draft");
  EXPECT_EQ(entry(*doc, "revremark"), "Draft");
  EXPECT_EQ(entry(*doc, "toc"), "left");
  EXPECT_EQ(entry(*doc, "sectnums"), "");
  // The body starts after the blank line.
  ASSERT_NE(doc->content->child, nullptr);
  EXPECT_EQ(doc->content->child->kind, elKindParagraph);
  // A single block in the body shows that no header line leaked into it.
  EXPECT_EQ(doc->content->child->next, nullptr);
}

TEST(Header, TitleSeparatorAndFallbacks) {
  // The value is trimmed before its first character is taken. With no title from any source,
  // doctitle is not created.
  auto doc = Parse(":title-separator: | \n\n");
  EXPECT_EQ(doc->Title.sep, '|');
  EXPECT_TRUE(doc->Title.Main.empty());
  EXPECT_FALSE(doc->Attributes.has("doctitle"));

  // The separator entry stands below the title and still applies, because the title is split only
  // after the whole header is read. The last '|' wins, and the colon no longer splits.
  doc = Parse("= A: B | C | D\n:title-separator: |\n");
  // Main is the text before the separator, blank included.
  EXPECT_EQ(doc->Title.Main, "A: B | C ");
  EXPECT_EQ(doc->Title.Sub, "D");
  EXPECT_EQ(doc->Title.String(), "A: B | C | D");

  // Without a title line, doctitle, then title, give the title; author and
  // email entries give the author; rev entries give the revision.
  doc = Parse(":title: From Entry\n:author: Jo Doe\n:email: jo@x.org\n:revnumber: 3\n");
  EXPECT_EQ(doc->Title.Main, "From Entry");
  ASSERT_EQ(doc->Authors.size(), 1u);
  EXPECT_EQ(doc->Authors[0].Email, "jo@x.org");
  EXPECT_EQ(entry(*doc, "firstname"), "Jo");
  EXPECT_EQ(doc->Revision.Number, "3");
}

TEST(Header, TitleAfterEntriesIsNoTitle) {
  // Once an entry has been read, a level-0 line is no longer taken as the title: it ends the
  // header and goes back to the body.
  auto doc = Parse(":a: 1\n= Late Title\n\ntext\n");
  EXPECT_TRUE(doc->Title.raw.empty());
  EXPECT_EQ(doc->Title.el, nullptr);
  // The level-0 line belongs to the body, where it is dropped.
  ASSERT_NE(doc->content->child, nullptr);
  EXPECT_EQ(doc->content->child->kind, elKindParagraph);
  EXPECT_EQ(doc->content->child->next, nullptr);
}

TEST(Header, AuthorLineOnlyUnderTitleAndOnlyText) {
  // The list line is not plain text, so it is not taken as the authors and ends the header
  // instead.
  auto doc = Parse("= T\n* not an author\n");
  EXPECT_TRUE(doc->rawAuthors.empty());
  EXPECT_TRUE(doc->Authors.empty());
  doc = Parse("= T\nJane\n:x: y\n");
  EXPECT_EQ(doc->rawAuthors, "Jane");
  // The line under the author is an entry, so it is stored as one and not as the revision.
  EXPECT_TRUE(doc->rawRevision.empty());
  EXPECT_EQ(entry(*doc, "x"), "y");
}

TEST(Header, AttributeEntries) {
  auto doc = Parse(
      ":multi: first \\\n"
      "  second\\\n"
      "third\n"
      ":gone: x\n"
      ":gone!:\n"
      ":bad name: joined\n"
      ":-bad: never\n"
      ":no closing colon\n"
      ":docdir:\n"
      ":leveloffset: 1\n"
      ":leveloffset: +1\n"
      ":leveloffset: nope\n");
  // The three blanks are one from before the first backslash and two from the indent of the second
  // line. Nothing stands before the second backslash, so "third" joins directly.
  EXPECT_EQ(entry(*doc, "multi"), "first   secondthird");
  EXPECT_FALSE(doc->Attributes.has("gone"));
  // The header parses entries in loose mode, which drops the blank from the name.
  EXPECT_EQ(entry(*doc, "badname"), "joined");
  EXPECT_FALSE(doc->Attributes.has("-bad"));
  EXPECT_EQ(entry(*doc, "docdir"), "");
  // 1 sets the offset, +1 raises it to 2, and "nope" is refused, leaving both the offset and the
  // stored "+1" alone.
  EXPECT_EQ(doc->Attributes.LevelOffset, 2);
  EXPECT_EQ(entry(*doc, "leveloffset"), "+1");
}

TEST(Header, ContinuationStopsAtBlankLine) {
  auto doc = Parse(":a: one \\\n\n:b: body\n");
  // The blank before the backslash is trimmed off once the continuation ends.
  EXPECT_EQ(entry(*doc, "a"), "one");
  // The blank line still ends the header: the next entry is in the body.
  ASSERT_NE(doc->content->child, nullptr);
  EXPECT_EQ(doc->content->child->kind, lineKindAttribute);
}

TEST(SetAttribute, Rules) {
  Document doc;
  doc.docdir = "docs";
  // The value is trimmed before the docdir rule looks at it, so a lone blank counts as empty.
  EXPECT_TRUE(doc.setAttribute("docdir", " "));
  EXPECT_EQ(entry(doc, "docdir"), "docs");
  EXPECT_TRUE(doc.setAttribute("k", "  v  "));
  EXPECT_EQ(entry(doc, "k"), "v");
  EXPECT_TRUE(doc.setAttribute("!k", ""));
  EXPECT_FALSE(doc.Attributes.has("k"));
  EXPECT_TRUE(doc.setAttribute("showtitle!", "ignored"));
  EXPECT_FALSE(doc.Attributes.has("showtitle"));

  auto bad = doc.setAttribute("leveloffset", "x1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Document: setAttribute: leveloffset invalid value \"x1\"");
  // Well-formed digits, but beyond 32 bits.
  EXPECT_FALSE(doc.setAttribute("leveloffset", "99999999999"));
  EXPECT_FALSE(doc.setAttribute("leveloffset", ""));
  EXPECT_FALSE(doc.setAttribute("leveloffset", "+-1"));
  // None of the refused values was stored.
  EXPECT_FALSE(doc.Attributes.has("leveloffset"));
  EXPECT_TRUE(doc.setAttribute("leveloffset", "-2"));
  EXPECT_EQ(doc.Attributes.LevelOffset, -2);
  // Without a sign the value replaces the -2; adding would have given 1.
  EXPECT_TRUE(doc.setAttribute("leveloffset", "3"));
  EXPECT_EQ(doc.Attributes.LevelOffset, 3);
  // The running offset saturates instead of overflowing.
  EXPECT_TRUE(doc.setAttribute("leveloffset", "+2147483647"));
  // The first call already passes the limit, 3 + 2147483647, and is held at the maximum; this one
  // must stay there.
  EXPECT_TRUE(doc.setAttribute("leveloffset", "+2147483647"));
  EXPECT_EQ(doc.Attributes.LevelOffset, 2147483647);
}

TEST(ParseAttribute, StrictAndLoose) {
  Document doc;
  // An empty source is enough, since none of these values ends in a backslash and asks for another
  // line.
  documentParser p(doc, "");
  auto e = p.parseAttribute(":a b: v", false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "ab");
  EXPECT_FALSE(p.parseAttribute(":a b: v", true));
  e = p.parseAttribute(":x-y!:", true);
  ASSERT_TRUE(e);
  // The '!' is kept in the name; removal is the work of setAttribute.
  EXPECT_EQ(e->name, "x-y!");
  EXPECT_EQ(e->value, "");
  // The three rejected lines are too short, have no name, and lack the closing colon.
  EXPECT_FALSE(p.parseAttribute(":", false));
  EXPECT_FALSE(p.parseAttribute("::", false));
  EXPECT_FALSE(p.parseAttribute(":name", false));
}

// The rows cover one to four words, underscores, a double blank, which adds an empty middle word,
// and an address with and without a name before it.
TEST(ParseAuthor, Forms) {
  struct {
    std::string text;
    std::string first, middle, last, initials, email;
  } cases[] = {
      {"Ann", "Ann", "", "", "A", ""},
      {"  Ann Smith  ", "Ann", "", "Smith", "AS", ""},
      {"Ann Mary Jo Smith", "Ann", "Mary Jo", "Smith", "AMS", ""},
      {"Mary_Ann van_Dyke", "Mary Ann", "", "van Dyke", "Mv", ""},
      {"Ann  Smith", "Ann", "", "Smith", "AS", ""},
      {"Ann <a@b.c>", "Ann", "", "", "A", "a@b.c"},
      {"<a@b.c>", "<a@b.c>", "", "", "<", ""},
      {"\xc3\x89mile Zola", "\xc3\x89mile", "", "Zola", "\xc3Z", ""},
      {"", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    Author a = parseAuthor(c.text);
    EXPECT_EQ(a.FirstName, c.first) << c.text;
    EXPECT_EQ(a.MiddleName, c.middle) << c.text;
    EXPECT_EQ(a.LastName, c.last) << c.text;
    EXPECT_EQ(a.Initials, c.initials) << c.text;
    EXPECT_EQ(a.Email, c.email) << c.text;
  }
}

// The rows leave out the number, date and remark in turn. "1.0, 2024: x" shows that without the
// 'v' the comma does not separate anything.
TEST(ParseRevision, Forms) {
  struct {
    std::string text;
    std::string number, date, remark;
  } cases[] = {
      {"v1.2, 2024-01-02: Remark here", "1.2", "2024-01-02", "Remark here"},
      {"v1.2", "1.2", "", ""},
      {"v1.2: only remark", "1.2", "", "only remark"},
      {"v1.2,2024", "1.2", "2024", ""},
      {"2024-01-02: Remark", "", "2024-01-02", "Remark"},
      {"1.0, 2024: x", "", "1.0, 2024", "x"},
      {": just remark", "", "", "just remark"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    Revision r = parseRevision(c.text);
    EXPECT_EQ(r.Number, c.number) << c.text;
    EXPECT_EQ(r.Date, c.date) << c.text;
    EXPECT_EQ(r.Remark, c.remark) << c.text;
  }
}

TEST(UnpackRawAuthor, SkipsEmptyPiecesButKeepsNumbering) {
  Document doc;
  // Pieces 1 and 3 are blank: they use up their numbers but add no author and no name to the
  // joined list.
  doc.rawAuthors = " ; Bea;;Cy";
  doc.unpackRawAuthor();
  ASSERT_EQ(doc.Authors.size(), 2u);
  EXPECT_FALSE(doc.Attributes.has("author"));  // position 1 was empty
  EXPECT_EQ(entry(doc, "author_2"), "Bea");
  EXPECT_EQ(entry(doc, "author_4"), "Cy");
  EXPECT_EQ(entry(doc, "author_names"), "Bea, Cy");
}

}  // namespace
}  // namespace scrivel
