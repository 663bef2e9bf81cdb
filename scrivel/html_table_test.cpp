// Whole HTML bodies of documents with tables: classes and style, captions,
// column groups, header, body and footer rows, and cell content by column
// style, AsciiDoc cells included.
#include <gtest/gtest.h>

#include <string>

#include "scrivel/document.hpp"
#include "scrivel/html_writer.hpp"

namespace scrivel {
namespace {

// Takes one source string through parsing and body output. ToHTMLBody gets an empty string to
// write into, so the result is the entire body and can be compared byte for byte with what page()
// builds.
std::string body(const std::string& src) {
  auto doc = Parse(src);
  std::string out;
  doc->ToHTMLBody(out);
  return out;
}

// Wraps the expected content in the frame of a document without title or footnotes. The closing
// "</div>" brings its own line feed, so content must start with "\n" and must not end with one. A
// document with footnotes has a further block between content and footer and cannot use this
// helper.
std::string page(const std::string& content) {
  return "<div id=\"header\">\n</div>\n<div id=\"content\">" + content +
         "\n</div>\n<div id=\"footer\">\n<div id=\"footer-text\">\n</div>\n</div>";
}

// Opening tag of a table that sets no frame, grid, role or width. It ends with ">", so a case that
// expects a style attribute or other classes spells out its own tag.
const std::string plainTable = "\n<table class=\"tableblock frame-all grid-all stretch\">";
// Two columns of equal weight: 100 / 2 gives 50% for both, with no remainder to place.
const std::string cols2 = "\n<colgroup>\n<col style=\"width: 50%;\">\n<col style=\"width: 50%;\">\n</colgroup>";

// Inner goes in as it is, so callers write entities such as "&lt;" themselves. The default classes
// are those of a column without alignment marks. A cell with a colspan or rowspan has the
// attribute after its class, which this helper cannot place, so those cells are written out in
// full.
std::string td(const std::string& inner, const std::string& classes = "tableblock halign-left valign-top") {
  return "\n<td class=\"" + classes + "\">" + inner + "</td>";
}
// A cell of the header row. htmlWriteTableHeader puts the inline text straight into the tag and
// uses fixed left and top classes, so there is no paragraph here. A body cell of the header style
// is also a "th" but does hold a paragraph, and the cases spell that one out.
std::string th(const std::string& inner) { return "\n<th class=\"tableblock halign-left valign-top\">" + inner + "</th>"; }
// One paragraph of a default cell. An empty cell still gives p(""), because writeDefaultContent
// writes its first piece before it looks for another.
std::string p(const std::string& inner) { return "<p class=\"tableblock\">" + inner + "</p>"; }
std::string tr(const std::string& cells) { return "\n<tr>" + cells + "\n</tr>"; }
// Takes cells, not rows, since the row tags are part of the header's own markup; tbody() takes
// finished tr() rows instead.
std::string thead(const std::string& cells) { return "\n<thead>\n<tr>" + cells + "\n</tr>\n</thead>"; }
// Not to be used with an empty string: the writer leaves out the body element when no rows remain
// between header and footer.
std::string tbody(const std::string& rows) { return "\n<tbody>" + rows + "\n</tbody>"; }

// One source and the markup expected from it. The name is printed when the comparison fails, and
// content is what goes inside the page frame, starting with a line feed.
struct TableCase {
  const char* name;
  std::string src;
  std::string content;
};

// Compares complete bodies, so a stray space or line feed anywhere fails a case. The header is
// taken from the front of the rows first, then the footer from the back of what is left. With two
// rows and both options nothing is left, and no tbody is expected; a table without rows yields an
// empty column group and no sections.
TEST(HTMLTable, WholeBodies) {
  // Widths are shares of the summed weights, cut to four decimals, with the last column taking the
  // rest so that they add up to 100. For weights 1, 2 and 3 that is 16.6666, 33.3333 and 100 -
  // 49.9999 = 50.0001. In the case of cells written as typed, "*s*" keeps its stars because those
  // styles escape without parsing markup, and the literal cell keeps its leading space because it
  // is written from the untrimmed content.
  const TableCase cases[] = {
      {"implicit header, inline markup in cells",
       "|===\n|Name |Value\n\n|*bold* |a < b\n|x |y\n|===\n",
       plainTable + cols2 + thead(th("Name") + th("Value")) +
           tbody(tr(td(p("<strong>bold</strong>")) + td(p("a &lt; b"))) + tr(td(p("x")) + td(p("y")))) +
           "\n</table>"},
      {"column widths, alignments and a header column",
       "[cols=\"<1,^.^2h,>.>3\"]\n|===\n|a |b |c\n|===\n",
       plainTable +
           "\n<colgroup>\n<col style=\"width: 16.6666%;\">\n<col style=\"width: 33.3333%;\">"
           "\n<col style=\"width: 50.0001%;\">\n</colgroup>" +
           tbody(tr(td(p("a")) +
                    "\n<th class=\"tableblock halign-center valign-middle\"><p class=\"tableblock\">b</p></th>" +
                    td(p("c"), "tableblock halign-right valign-bottom"))) +
           "\n</table>"},
      {"three equal columns",
       "[cols=\"3*^\"]\n|===\n|a |b |c\n|===\n",
       plainTable +
           "\n<colgroup>\n<col style=\"width: 33.3333%;\">\n<col style=\"width: 33.3333%;\">"
           "\n<col style=\"width: 33.3334%;\">\n</colgroup>" +
           tbody(tr(td(p("a"), "tableblock halign-center valign-top") +
                    td(p("b"), "tableblock halign-center valign-top") +
                    td(p("c"), "tableblock halign-center valign-top"))) +
           "\n</table>"},
      {"frame, grid, stripes and role",
       "[frame=topbot,grid=rows,stripes=even,role=wide]\n|===\n|a |b\n|===\n",
       "\n<table class=\"tableblock frame-ends grid-rows stripes-even wide stretch\">" + cols2 +
           tbody(tr(td(p("a")) + td(p("b")))) + "\n</table>"},
      {"given width",
       "[width=50]\n|===\n|a |b\n|===\n",
       "\n<table class=\"tableblock frame-all grid-all\" style=\"width: 50%;\">" + cols2 +
           tbody(tr(td(p("a")) + td(p("b")))) + "\n</table>"},
      {"autowidth",
       "[%autowidth]\n|===\n|a |b\n|===\n",
       "\n<table class=\"tableblock frame-all grid-all fit-content\">\n<colgroup>\n<col>\n<col>\n</colgroup>" +
           tbody(tr(td(p("a")) + td(p("b")))) + "\n</table>"},
      {"autowidth column",
       "[cols=\"1,~\"]\n|===\n|a |b\n|===\n",
       plainTable + "\n<colgroup>\n<col style=\"width: 1%;\">\n<col>\n</colgroup>" +
           tbody(tr(td(p("a")) + td(p("b")))) + "\n</table>"},
      {"header and footer rows",
       "[%header%footer]\n|===\n|h1 |h2\n|b1 |b2\n|f1 |f2\n|===\n",
       plainTable + cols2 + thead(th("h1") + th("h2")) + tbody(tr(td(p("b1")) + td(p("b2")))) + "\n<tfoot>" +
           tr(td(p("f1")) + td(p("f2"))) + "\n</tfoot>\n</table>"},
      {"footer without body rows",
       "[%footer]\n|===\n|h1 |h2\n\n|f1 |f2\n|===\n",
       plainTable + cols2 + thead(th("h1") + th("h2")) + "\n<tfoot>" + tr(td(p("f1")) + td(p("f2"))) +
           "\n</tfoot>\n</table>"},
      {"only a header row",
       "[%header]\n|===\n|a |b\n|===\n",
       plainTable + cols2 + thead(th("a") + th("b")) + "\n</table>"},
      {"header option without rows",
       "[%header]\n|===\n|===\n",
       "\n<table class=\"tableblock frame-all grid-all\">\n<colgroup>\n</colgroup>\n</table>"},
      {"incomplete last row is not written",
       "[cols=\"2*\"]\n|===\n|a |b\n|c\n|===\n",
       plainTable + cols2 + tbody(tr(td(p("a")) + td(p("b")))) + "\n</table>"},
      {"default cell with two paragraphs and an empty cell",
       "[cols=\"2*\"]\n|===\n|one\n\ntwo\n|\n|===\n",
       plainTable + cols2 + tbody(tr(td(p("one") + "\n" + p("two")) + td(p("")))) + "\n</table>"},
      {"column span",
       "[cols=\"2*\"]\n|===\n2+|wide\n|a |b\n|===\n",
       plainTable + cols2 +
           tbody(tr("\n<td class=\"tableblock halign-left valign-top\" colspan=\"2\">" + p("wide") + "</td>") +
                 tr(td(p("a")) + td(p("b")))) +
           "\n</table>"},
      {"duplicated cell",
       "[cols=\"2*\"]\n|===\n2*|same\n|===\n",
       plainTable + cols2 + tbody(tr(td(p("same")) + td(p("same")))) + "\n</table>"},
      {"cells written as typed and escaped, by column style",
       "[cols=\"e,s,m,v,l\"]\n|===\n|<i> |*s* |a<b |v  v | l&t\n|===\n",
       plainTable +
           "\n<colgroup>\n<col style=\"width: 20%;\">\n<col style=\"width: 20%;\">\n<col style=\"width: 20%;\">"
           "\n<col style=\"width: 20%;\">\n<col style=\"width: 20%;\">\n</colgroup>" +
           tbody(tr(td("<p class=\"tableblock\"><em>&lt;i&gt;</em></p>") +
                    td("<p class=\"tableblock\"><strong>*s*</strong></p>") +
                    td("<p class=\"tableblock\"><code>a&lt;b</code></p>") + td(p("v  v")) +
                    td("<div class=\"literal\"><pre> l&amp;t</pre></div>"))) +
           "\n</table>"},
      {"escaped bar in a cell",
       "|===\n|a \\| b |c\n|===\n",
       plainTable + cols2 + tbody(tr(td(p("a | b")) + td(p("c")))) + "\n</table>"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing cases by name.
  for (const auto& c : cases) EXPECT_EQ(body(c.src), page(c.content)) << c.name;
}

// Three equal shares of 33.3333 add up to 99.9999, and the last column takes the missing 0.0001.
const std::string cols3 =
    "\n<colgroup>\n<col style=\"width: 33.3333%;\">\n<col style=\"width: 33.3333%;\">"
    "\n<col style=\"width: 33.3334%;\">\n</colgroup>";

// Covers what a cell's own prefix changes: style, alignment, span and duplication. The prefix
// stands before the bar, so in "|x<y e|*e*" the "e" belongs to the second cell, and the first is
// just "x<y" in its column's monospace style.
TEST(HTMLTable, CellStylesAndSpans) {
  // Opening tags of a monospace cell; each use has to add "</code></p>" itself.
  const std::string code = "<p class=\"tableblock\"><code>";
  // In the row span case "tall" holds column 0 in two rows, so "c" is the first cell of its row
  // but lies in column 1 and takes that column's monospace style: the writer goes by cell.column,
  // not by position in the row. Alignment is settled per axis: ".^" on "x" sets the vertical part
  // to middle while the horizontal part stays the column's right. A span of 5 over two rows is
  // written as given, with no rows added for it.
  const TableCase cases[] = {
      {"a style letter on a cell wins over its column's",
       "[cols=\"m,1\"]\n|===\ns|bold |plain\n|x<y e|*e*\n|===\n",
       plainTable + cols2 +
           tbody(tr(td("<p class=\"tableblock\"><strong>bold</strong></p>") + td(p("plain"))) +
                 tr(td(code + "x&lt;y</code></p>") + td("<p class=\"tableblock\"><em>*e*</em></p>"))) +
           "\n</table>"},
      {"header, literal and AsciiDoc cells",
       "[cols=\"3*\"]\n|===\nh|Key l|  a  b a|* item\n|===\n",
       plainTable + cols3 +
           tbody(tr("\n<th class=\"tableblock halign-left valign-top\"><p class=\"tableblock\">Key</p></th>" +
                    td("<div class=\"literal\"><pre>  a  b </pre></div>") +
                    td("\n<div class=\"content\">\n<div class=\"ulist\">\n<ul>\n<li>\n<p>item</p>\n</li>\n</ul>"
                       "\n</div>\n</div>"))) +
           "\n</table>"},
      {"a span and a duplication with a style",
       "[cols=\"3*\"]\n|===\n2+m|wide |c\n3*s|x\n|===\n",
       plainTable + cols3 +
           tbody(tr("\n<td class=\"tableblock halign-left valign-top\" colspan=\"2\">" + code + "wide</code></p></td>" +
                    td(p("c"))) +
                 tr(td("<p class=\"tableblock\"><strong>x</strong></p>") +
                    td("<p class=\"tableblock\"><strong>x</strong></p>") +
                    td("<p class=\"tableblock\"><strong>x</strong></p>"))) +
           "\n</table>"},
      {"a cell spanning rows leaves its column to the rows below",
       "[cols=\"1,m,1\"]\n|===\n.2+|tall |a |b\n|c |d\n|e |f |g\n|===\n",
       plainTable + cols3 +
           tbody(tr("\n<td class=\"tableblock halign-left valign-top\" rowspan=\"2\">" + p("tall") + "</td>" +
                    td(code + "a</code></p>") + td(p("b"))) +
                 tr(td(code + "c</code></p>") + td(p("d"))) +
                 tr(td(p("e")) + td(code + "f</code></p>") + td(p("g")))) +
           "\n</table>"},
      {"a row span running past the last row makes no rows",
       "[cols=\"2*\"]\n|===\n.5+|a |b\n|c\n|===\n",
       plainTable + cols2 +
           tbody(tr("\n<td class=\"tableblock halign-left valign-top\" rowspan=\"5\">" + p("a") + "</td>" +
                    td(p("b"))) +
                 tr(td(p("c")))) +
           "\n</table>"},
      {"a cell's alignment marks win over its column's",
       "[cols=\">,1\"]\n|===\n.^|x ^|y\n|===\n",
       plainTable + cols2 +
           tbody(tr(td(p("x"), "tableblock halign-right valign-middle") +
                    td(p("y"), "tableblock halign-center valign-top"))) +
           "\n</table>"},
      {"header cells keep their spans",
       "|===\n2+|Both |One\n\n|a |b |c\n|===\n",
       plainTable + cols3 +
           thead("\n<th class=\"tableblock halign-left valign-top\" colspan=\"2\">Both</th>" + th("One")) +
           tbody(tr(td(p("a")) + td(p("b")) + td(p("c")))) + "\n</table>"},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.src), page(c.content)) << c.name;
}

// Separated formats end up in the same rows and cells as bar tables, so the expected markup is
// built from the same helpers.
TEST(HTMLTable, DelimiterSeparatedTables) {
  // Both records in the body. The space after the colon in "c d: e" does not reach the output, as
  // default cells are trimmed.
  const std::string rows = tbody(tr(td(p("a")) + td(p("b"))) + tr(td(p("c d")) + td(p("e"))));
  // The same records with the first one moved to the header, as the empty line after "a,b" asks
  // for.
  const std::string headed = thead(th("a") + th("b")) + tbody(tr(td(p("c d")) + td(p("e"))));
  // The quoted field "two\nlines" stays one paragraph, since cells are split at an empty line and
  // not at a single line feed. In the last case one line holds four fields, and the two columns
  // set by cols break it into two rows of two.
  const TableCase cases[] = {
      {"colon delimiter", ":===\na:b\nc d: e\n:===\n", plainTable + cols2 + rows + "\n</table>"},
      {"dsv format with an escaped separator",
       "[format=dsv]\n|===\na\\:1:b\n|===\n",
       plainTable + cols2 + tbody(tr(td(p("a:1")) + td(p("b")))) + "\n</table>"},
      {"comma delimiter with an implicit header", ",===\na,b\n\nc d,e\n,===\n",
       plainTable + cols2 + headed + "\n</table>"},
      {"csv format: quoted fields hold separators, quotes and line feeds",
       "[format=csv]\n|===\n\"x, y\",\"say \"\"hi\"\"\"\n\"two\nlines\",z\n|===\n",
       plainTable + cols2 +
           tbody(tr(td(p("x, y")) + td(p("say \"hi\""))) + tr(td(p("two\nlines")) + td(p("z")))) + "\n</table>"},
      {"a separator of the writer's choice", "[format=csv,separator=;]\n|===\na;b\nc d;e\n|===\n",
       plainTable + cols2 + rows + "\n</table>"},
      {"cols sets the columns of the records", "[cols=\"1,1\",format=csv]\n|===\na,b,c d,e\n|===\n",
       plainTable + cols2 + rows + "\n</table>"},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.src), page(c.content)) << c.name;
}

// All five tables stand in one document because the number comes from a counter on the document.
// It goes up for a titled table before the label is chosen: "Listing A." uses up 2 without showing
// it, so the next label is "Table 3.". The untitled table does not count.
TEST(HTMLTable, Captions) {
  std::string src =
      ".First\n|===\n|a\n|===\n\n"
      ".Second\n[caption=\"Listing A.\"]\n|===\n|b\n|===\n\n"
      ".Third\n|===\n|c\n|===\n\n"
      "|===\n|untitled\n|===\n\n"
      ":table-caption!:\n\n"
      ".Fourth\n|===\n|d\n|===\n";
  // The caption argument includes the label, and the caption element comes between the table's
  // opening tag and its column group.
  auto table = [](const std::string& caption, const std::string& cell) {
    return plainTable + "\n<caption class=\"title\">" + caption + "</caption>" +
           "\n<colgroup>\n<col style=\"width: 100%;\">\n</colgroup>" + tbody(tr(td(p(cell)))) + "\n</table>";
  };
  // The first three tables keep their labels although table-caption is unset further down in the
  // source. "Fourth" has an empty label, but the space between label and title is still written,
  // hence " Fourth".
  EXPECT_EQ(body(src), page(table("Table 1. First", "a") + table("Listing A. Second", "b") +
                            table("Table 3. Third", "c") +
                            plainTable + "\n<colgroup>\n<col style=\"width: 100%;\">\n</colgroup>" +
                            tbody(tr(td(p("untitled")))) + "\n</table>" + table(" Fourth", "d")));
}

// The product attribute is set in the outer document and used in both columns. The default cell is
// parsed with that document itself, while the AsciiDoc cell sees the value because parseSub copies
// the attributes into the cell's document.
TEST(HTMLTable, AsciiDocCells) {
  // A list and footnotes: the cell's footnotes are the page's, numbered on
  // from the page's own and listed with them, so no ID is taken twice.
  std::string src =
      ":product: Velmo\n\n"
      "Before.footnote:[first]\n\n"
      "[cols=\"a,1\"]\n|===\n"
      "|* one\n* two\n\nSee footnote:[a note].\n"
      "|{product} *plain*\n"
      "|Uses {product}.\n"
      "|x\n"
      "|===\n";
  // The mark in the text. Its ID and its link are built from the same number as those of def(), so
  // the two point at each other.
  auto ref = [](const std::string& n) {
    return "<sup class=\"footnote\">[<a id=\"_footnoteref_" + n + "\" class=\"footnote\" href=\"#_footnotedef_" + n +
           "\" title=\"View footnote.\">" + n + "</a>]</sup>";
  };
  // The entry in the list at the end of the page. Unlike the table helpers it ends with a line
  // feed instead of starting with one, so entries are simply joined after the rule.
  auto def = [](const std::string& n, const std::string& text) {
    return "<div class=\"footnote\" id=\"_footnotedef_" + n + "\">\n<a href=\"#_footnoteref_" + n + "\">" + n +
           "</a>. " + text + "\n</div>\n";
  };
  // Cells of the first column hold whole blocks inside a content div, and those of the second hold
  // bare paragraphs. The list and the text after the empty line are two blocks of the same cell.
  std::string content =
      "\n<div class=\"paragraph\">\n<p>Before." + ref("1") + "</p>\n</div>" + plainTable + cols2 +
      tbody(tr(td("\n<div class=\"content\">\n<div class=\"ulist\">\n<ul>\n<li>\n<p>one</p>\n</li>\n<li>\n<p>two</p>"
                  "\n</li>\n</ul>\n</div>\n<div class=\"paragraph\">\n<p>See " +
                  ref("2") + ".</p>\n</div>\n</div>") +
               td(p("Velmo <strong>plain</strong>"))) +
            tr(td("\n<div class=\"content\">\n<div class=\"paragraph\">\n<p>Uses Velmo.</p>\n</div>\n</div>") +
               td(p("x")))) +
      "\n</table>";
  // The frame is written out here because the footnotes block sits between content and footer,
  // where page() has no place for it. The note from the cell appears as number 2 in this one list,
  // not in a list within the cell.
  EXPECT_EQ(body(src), "<div id=\"header\">\n</div>\n<div id=\"content\">" + content +
                           "\n</div>\n<div id=\"footnotes\">\n<hr>\n" + def("1", "first") + def("2", "a note") +
                           "</div>\n\n<div id=\"footer\">\n<div id=\"footer-text\">\n</div>\n</div>");
}

// The inner table is written by the same code as a top-level one, through the cell's own document,
// so its expected markup is that of an ordinary two-column table.
TEST(HTMLTable, TableInsideAnAsciiDocCell) {
  // The inner table either escapes its bars in the outer one, with a longer
  // delimiter that does not close the outer table, or separates its cells
  // with "!" and needs no escapes.
  std::string inner = plainTable + cols2 + tbody(tr(td(p("x")) + td(p("y")))) + "\n</table>";
  // The line feed that starts the inner table's markup follows the div directly; the line feed in
  // the source after the outer bar leaves no trace, because the content is trimmed before it is
  // parsed.
  std::string cell = td("\n<div class=\"content\">" + inner + "\n</div>");
  // In the first source the outer table takes the backslashes away, so the cell's document reads
  // "|====" and "|x |y" as a normal table.
  const TableCase cases[] = {
      {"escaped bars", "[cols=a]\n|===\n|\n\\|====\n\\|x \\|y\n\\|====\n|===\n",
       plainTable + "\n<colgroup>\n<col style=\"width: 100%;\">\n</colgroup>" + tbody(tr(cell)) + "\n</table>"},
      {"exclamation marks", "[cols=\"1,a\"]\n|===\n|outer |\n!===\n!x !y\n!===\n|===\n",
       plainTable + cols2 + tbody(tr(td(p("outer")) + cell)) + "\n</table>"},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.src), page(c.content)) << c.name;
}

TEST(HTMLTable, SelfIncludingAsciiDocCellStops) {
  // The cell includes the file that holds it: cells nest 64 deep, and the
  // innermost one is written as a paragraph of its text.
  auto doc = Open("testdata/table_self_include.adoc");
  // Has to be an assertion that ends the test, since doc is dereferenced below and holds no
  // document when opening failed.
  ASSERT_TRUE(doc.has_value());
  std::string out;
  (*doc)->ToHTMLBody(out);
  // Counts the divs by class. The page frame carries "content" as an ID, so it does not match and
  // adds nothing to the count.
  std::size_t divs = 0;
  for (std::size_t at = out.find("<div class=\"content\">"); at != std::string::npos;
       at = out.find("<div class=\"content\">", at + 1))
    ++divs;
  // The outermost cell starts with cellNesting at 0 and the 64th with 63, and both write a div.
  // The next one finds 64, which is no longer below maxCellNesting, and writes none. A change of
  // that constant has to be followed here.
  EXPECT_EQ(divs, 64u);  // 64 cells
  // The innermost cell goes through inline markup alone, which does not carry out the include, so
  // the directive shows up as text and the recursion ends.
  EXPECT_NE(out.find("<td class=\"tableblock halign-left valign-top\"><p class=\"tableblock\">"
                     "include::table_self_include.adoc[]</p></td>"),
            std::string::npos);
}

}  // namespace
}  // namespace scrivel
