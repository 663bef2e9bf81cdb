// Table parsing: cell and column specifiers, cells and rows, the header and
// footer rules and exact column widths.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scrivel/document.hpp"
#include "scrivel/table.hpp"

namespace scrivel {
namespace {

using lib::math::big::Rat;

// The table of the first block of a parsed document.
const elementTable* tableOf(const Document& doc) {
  // Null stands both for a document without blocks and for a first block of another kind, so the
  // tests assert on the result before they use it. The table is owned by the document: a pointer
  // taken here has to be fetched again once `doc` is assigned a new parse.
  const element* el = doc.content->child;
  if (el == nullptr || el->kind != elKindTable) return nullptr;
  return el->block().table;
}

// The cells of each row, as their contents.
std::vector<std::vector<std::string>> contents(const elementTable& t) {
  // Duplicated cells show up once per copy, because a row stores the copies. Spans leave no trace
  // here: a row opening with a "2+" cell has fewer entries than it covers columns, so tests of
  // spans also look at `ncell` or `ncols`.
  std::vector<std::vector<std::string>> out;
  for (const auto& row : t.rows) {
    auto& r = out.emplace_back();
    for (const auto& c : row.cells) r.push_back(c.content);
  }
  return out;
}

// Widths are compared as text, so a difference in the last decimal fails a test, and a column
// without a width reads "null", which keeps it apart from a column of width "0".
std::vector<std::string> widths(const std::vector<columnFormat>& formats) {
  std::vector<std::string> out;
  for (const auto& f : formats) out.push_back(f.width ? f.width->String() : "null");
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

// A specifier counts only when the whole text matches, in the order count, alignment, style: "^2"
// has them the wrong way round, "2" and "2.3" lack the closing "+" or "*", and a span of 0 as in
// "2.0+" is refused. The cases also pin `aligned`, which records that an alignment was written at
// all, something the value 0 for left or top could not tell.
TEST(TableSpecifiers, CellFormats) {
  struct Case {
    const char* text;
    std::optional<cellFormat> want;
  } cases[] = {
      {"", std::nullopt},
      {"2+", cellFormat{.nspanCol = 2}},
      {"3*", cellFormat{.ndupCol = 3}},
      {"2.3+", cellFormat{.nspanCol = 2, .nspanRow = 3}},
      {".3+", cellFormat{.nspanRow = 3}},
      {"^", cellFormat{.alignHor = 1, .aligned = cellHorizontal}},
      {".^", cellFormat{.alignVer = 1, .aligned = cellVertical}},
      {">.>", cellFormat{.alignHor = 2, .alignVer = 2, .aligned = cellHorizontal | cellVertical}},
      {"a", cellFormat{.style = tableStyleAsciidoc}},
      {"2+^.>s", cellFormat{.nspanCol = 2, .alignHor = 1, .alignVer = 2, .style = tableStyleStrong,
                             .aligned = cellHorizontal | cellVertical}},
      {"3*m", cellFormat{.ndupCol = 3, .style = tableStyleMonospace}},
      // Counts are held at the table limit rather than overflowing.
      {"99999999999999999999999*", cellFormat{.ndupCol = static_cast<int>(maxTableCount)}},
      // Not specifiers: they stay cell text.
      {"2", std::nullopt},
      {"2x", std::nullopt},
      {"2.0+", std::nullopt},
      {"2.3", std::nullopt},
      {"2.+", std::nullopt},
      {".3", std::nullopt},
      {"a b", std::nullopt},
      {" a", std::nullopt},
      {"x", std::nullopt},
      {"d", std::nullopt},
      {"^2", std::nullopt},
  };
  // The defaulted comparison covers every field, so the ones a case leaves out are checked to be
  // 0.
  for (const auto& c : cases) EXPECT_EQ(parseCellFormat(c.text), c.want) << '"' << c.text << '"';
}

// A number directly before "*" is the repeat count and any later number is the width, so "2*3" has
// width 3. Without a width the weight is 1, even for an empty piece, and a "%" after the number
// does not change its value.
TEST(TableSpecifiers, ColumnFormats) {
  auto all = parseColumnFormat("^.^2a");
  EXPECT_EQ(all.format.alignHor, 1);
  EXPECT_EQ(all.format.alignVer, 1);
  EXPECT_EQ(all.format.width, Rat(2));
  EXPECT_EQ(all.format.style, tableStyleAsciidoc);
  EXPECT_EQ(all.repeat, 0);
  EXPECT_FALSE(all.format.isDefault);

  auto rep = parseColumnFormat("3*>");
  EXPECT_EQ(rep.repeat, 3);
  EXPECT_TRUE(rep.format.isDefault);
  EXPECT_EQ(rep.format.width, Rat(1));
  EXPECT_EQ(rep.format.alignHor, 2);

  EXPECT_EQ(parseColumnFormat("").format.width, Rat(1));
  EXPECT_EQ(parseColumnFormat("25%").format.width, Rat(25));
  EXPECT_EQ(parseColumnFormat("2*3").format.width, Rat(3));
  EXPECT_EQ(parseColumnFormat(">.^").format.alignVer, 1);
  EXPECT_TRUE(parseColumnFormat("~").format.isAutowidth);
  EXPECT_EQ(parseColumnFormat("d").format.style, tableStyleDefault);
  EXPECT_EQ(parseColumnFormat("100000000*").repeat, maxTableCount);
}

// The first piece with a repeat count sets up the columns, and the pieces after it are laid over
// the last ones. In "2*^,5" the 5 replaces the second column's width, while its centering stays
// because the later piece gives no alignment. In "2*,7,8,9" three pieces meet two columns, so 8
// and 9 land and 7 falls off the front. A trailing comma still makes a column, of weight 1, but a
// blank list makes none.
TEST(TableSpecifiers, ColumnLists) {
  struct Case {
    const char* cols;
    std::vector<std::string> widths;
    std::vector<int> alignHor;
  } cases[] = {
      {"1,1,1", {"1", "1", "1"}, {0, 0, 0}},
      {"3*^", {"1", "1", "1"}, {1, 1, 1}},
      // Pieces after a repeat refine the last columns.
      {"3*,2,>4", {"1", "2", "4"}, {0, 0, 2}},
      {"2*^,5", {"1", "5"}, {1, 1}},
      // More refining pieces than columns: the first ones have no target.
      {"2*,7,8,9", {"8", "9"}, {0, 0}},
      // Repeat counts of later pieces are ignored.
      {"1,3*2", {"1", "2"}, {0, 0}},
      {" 1, 2,", {"1", "2", "1"}, {0, 0, 0}},
      {"  ", {}, {}},
  };
  for (const auto& c : cases) {
    auto cl = parseAttrCols(c.cols);
    EXPECT_EQ(cl.ncols, static_cast<int>(c.widths.size())) << c.cols;
    EXPECT_EQ(widths(cl.formats), c.widths) << c.cols;
    std::vector<int> hor;
    for (const auto& f : cl.formats) hor.push_back(f.alignHor);
    EXPECT_EQ(hor, c.alignHor) << c.cols;
  }
}

// Shares are cut, not rounded, and the last column takes what remains. For weights 1, 2, 3 the
// first two become 16.6666 and 33.3333, together 49.9999, which leaves 50.0001 for the third.
// Weights that add up to 0 cannot be divided, so those columns end without a width.
TEST(TableWidths, AddUpToHundred) {
  struct Case {
    std::vector<const char*> cols;  // weights; "~" for autowidth
    std::vector<std::string> want;
  } cases[] = {
      {{"1", "1", "1"}, {"33.3333", "33.3333", "33.3334"}},
      {{"1", "2", "3"}, {"16.6666", "33.3333", "50.0001"}},
      {{"7"}, {"100"}},
      {{"1", "1"}, {"50", "50"}},
      {{"1", "~", "3"}, {"1", "null", "3"}},
      {{"0", "0"}, {"null", "null"}},
      {{"0", "5"}, {"0", "100"}},
  };
  for (const auto& c : cases) {
    elementTable t;
    for (const char* w : c.cols) {
      columnFormat f;
      if (std::string_view(w) == "~") {
        // The autowidth column starts with a weight so that the expected "null" proves the
        // recalculation removes it.
        f.width = Rat(1);
        f.isAutowidth = true;
      } else {
        f.width = lib::math::big::toRat(w);
      }
      t.formats.push_back(f);
    }
    t.recalculateWidth();
    EXPECT_EQ(widths(t.formats), c.want) << c.cols.size() << " columns, first " << c.cols[0];
  }
}

// A header is implied only when an empty line follows the first row, none comes before it, its
// cells share one line and another row exists; the header option sets it even for a single row.
// With "cols=2" the number is one column's weight, not a count, so each cell makes its own row.
TEST(TableRows, CellsAndRows) {
  struct Case {
    const char* name;
    const char* src;
    Rows rows;
    bool header;
  } cases[] = {
      // The collected lines lose their trailing line feeds, so the last
      // cell ends without one.
      {"implicit header", "|===\n|a |b\n\n|c |d\n|===\n", {{"a ", "b"}, {"c ", "d"}}, true},
      {"noheader option", "[%noheader]\n|===\n|a |b\n\n|c |d\n|===\n", {{"a ", "b"}, {"c ", "d"}}, false},
      {"no empty line after the first row", "|===\n|a |b\n|c |d\n|===\n", {{"a ", "b\n"}, {"c ", "d"}}, false},
      {"empty line before the first row", "|===\n\n|a |b\n\n|c |d\n|===\n", {{"a ", "b"}, {"c ", "d"}}, false},
      {"header cell on its own line", "|===\n|a\n|b\n\n|c\n|d\n|===\n", {{"a\n", "b"}, {"c\n", "d"}}, false},
      {"one row", "|===\n|a |b\n\n|===\n", {{"a ", "b"}}, false},
      {"one row with header option", "[%header]\n|===\n|a |b\n|===\n", {{"a ", "b"}}, true},
      {"one cell per line with cols", "[cols=\"2*\"]\n|===\n|a\n|b\n|c\n|d\n|===\n", {{"a\n", "b\n"}, {"c\n", "d"}},
       false},
      {"single number in cols is one column", "[cols=2]\n|===\n|a\n|b\n|===\n", {{"a\n"}, {"b"}}, false},
      {"incomplete last row dropped", "[cols=\"2*\"]\n|===\n|a |b\n|c\n|===\n", {{"a ", "b\n"}}, false},
      {"escaped bar", "|===\n|a \\| b |c\n|===\n", {{"a | b ", "c"}}, false},
      {"escaped backslash", "|===\n|a \\\\|c\n|===\n", {{"a \\", "c"}}, false},
      {"escape stays armed up to the delimiter", "|===\n|\\a|b |c\n|===\n", {{"a|b ", "c"}}, false},
      {"specifier on the first bar", "[cols=\"2*\"]\n|===\n2*|x\n|===\n", {{"x", "x"}}, false},
      {"text before the first bar", "[cols=\"2*\"]\n|===\nlead|x\n|===\n", {{"lead", "x"}}, false},
      {"no bar at all", "|===\nplain text\n|===\n", {{"plain text"}}, false},
      {"empty table", "|===\n\n|===\n", {}, false},
  };
  for (const auto& c : cases) {
    auto doc = Parse(c.src);
    const elementTable* t = tableOf(*doc);
    // A failed assertion leaves the whole test, so the cases after it do not run; the expectations
    // below let the loop go on.
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(contents(*t), c.rows) << c.name;
    EXPECT_EQ(t->hasHeader, c.header) << c.name;
  }
}

TEST(TableRows, SpansAndDuplicates) {
  auto doc = Parse("[cols=\"3*\"]\n|===\n2+|wide |c\n3*|x\n|===\n");
  const elementTable* t = tableOf(*doc);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(contents(*t), (Rows{{"wide ", "c\n"}, {"x", "x", "x"}}));
  ASSERT_EQ(t->rows.size(), 2u);
  // Two cells, plus the one extra column of the "2+" span, make 3.
  EXPECT_EQ(t->rows[0].ncell, 3);
  EXPECT_EQ(t->rows[0].cells[0].format.nspanCol, 2);
  EXPECT_EQ(t->ncols, 3);

  // Without cols the first row fixes the column count.
  doc = Parse("|===\n2+|a |b\n\n|c |d |e\n|===\n");
  t = tableOf(*doc);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ncols, 3);
  EXPECT_EQ(t->formats.size(), 3u);
  EXPECT_TRUE(t->hasHeader);
}

// A row ends when it covers exactly the column count, so one that jumps past it goes on to the
// last cell.
TEST(TableRows, FirstRowWiderThanCols) {
  // A first row whose spans cover more columns than cols names takes the
  // cells after it until it covers the count or they run out: no cell is
  // lost, and every column it covers gets a format and a width.
  auto doc = Parse("[cols=\"2,1\"]\n|===\n3*|x\n|a |b |c\n|===\n");
  const elementTable* t = tableOf(*doc);
  ASSERT_NE(t, nullptr);
  // The three copies of x already exceed the 2 columns of `cols`; a, b and c then bring the row to
  // 6, and the table's count follows it.
  EXPECT_EQ(t->ncols, 6);
  EXPECT_EQ(contents(*t), (Rows{{"x\n", "x\n", "x\n", "a ", "b ", "c"}}));
  // The added columns have weight 1, so the weights are 2, 1, 1, 1, 1, 1, seven in all. The first
  // five shares add up to 85.7142, and the last takes 14.2858.
  EXPECT_EQ(widths(t->formats),
            (std::vector<std::string>{"28.5714", "14.2857", "14.2857", "14.2857", "14.2857", "14.2858"}));

  doc = Parse("[cols=\"4*\"]\n|===\n3+|a\n2+|b\n|c |d\n|===\n");
  t = tableOf(*doc);
  ASSERT_NE(t, nullptr);
  // The spans go from 3 to 5 columns, past 4 without meeting it, so c and d join the same row.
  EXPECT_EQ(contents(*t), (Rows{{"a\n", "b\n", "c ", "d"}}));
}

TEST(TableRows, HugeCountsStayBounded) {
  auto doc = Parse("|===\n99999999999*|x\n|===\n");
  const elementTable* t = tableOf(*doc);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rows.size(), 1u);
  EXPECT_EQ(t->rows[0].cells.size(), static_cast<std::size_t>(maxTableCount));

  doc = Parse("[cols=\"99999999999*\"]\n|===\n|a\n|===\n");
  t = tableOf(*doc);
  ASSERT_NE(t, nullptr);
  // The formats come from `cols` alone: one cell does not fill the 10000 columns, yet each column
  // has its format.
  EXPECT_EQ(t->formats.size(), static_cast<std::size_t>(maxTableCount));
  // A cell as wide and as tall as counts allow: the rows below hold the
  // cells left over, and the span makes no rows of its own.
  std::string tall = "[cols=\"2*\"]\n|===\n9999+.99999999+|x |y\n";
  for (int i = 0; i < 1000; ++i) tall += "|z\n";
  doc = Parse(tall + "|===\n");
  t = tableOf(*doc);
  ASSERT_NE(t, nullptr);
  // x and y cover 9999 + 1 columns, already past the 2 of `cols`, so the first row also takes all
  // the z cells.
  EXPECT_EQ(t->rows.size(), 1u);
}

TEST(TableBuild, ClassesAndColumnClasses) {
  auto doc = Parse("[cols=\"<,^.^,>.>\"]\n|===\n|a |b |c\n|===\n");
  const elementTable* t = tableOf(*doc);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->classes.String(), "tableblock frame-all grid-all stretch");
  ASSERT_EQ(t->formats.size(), 3u);
  // Each column gets both alignment classes, even where the specifier names one: "<" leaves the
  // vertical alignment at 0, which gives valign-top.
  EXPECT_EQ(t->formats[0].classes, (std::vector<std::string>{"tableblock", "halign-left", "valign-top"}));
  EXPECT_EQ(t->formats[1].classes, (std::vector<std::string>{"tableblock", "halign-center", "valign-middle"}));
  EXPECT_EQ(t->formats[2].classes, (std::vector<std::string>{"tableblock", "halign-right", "valign-bottom"}));

  // An empty table gets only the starting classes and no formats.
  doc = Parse("[.wide]\n|===\n|===\n");
  t = tableOf(*doc);
  ASSERT_NE(t, nullptr);
  // The role "wide" is set in the source to show that roles, like "stretch", are not applied to a
  // table without rows.
  EXPECT_EQ(t->classes.String(), "tableblock frame-all grid-all");
  EXPECT_TRUE(t->formats.empty());
  EXPECT_TRUE(t->rows.empty());
}

// The class text is compared whole, so the order frame, grid, stripes, role, sizing is part of the
// expectation. Unknown frame and grid values fall back to "all", while unknown stripes add no
// class. A width replaces "stretch" with an inline style, and an empty width counts as none.
TEST(TableBuild, FrameGridStripesWidth) {
  struct Case {
    const char* attrs;
    const char* classes;
    const char* style;
  } cases[] = {
      {"[frame=topbot,grid=rows,stripes=even,role=wide]", "tableblock frame-ends grid-rows stripes-even wide stretch", ""},
      {"[frame=sides,grid=cols]", "tableblock frame-sides grid-cols stretch", ""},
      {"[frame=none,grid=none,stripes=hover]", "tableblock frame-none grid-none stripes-hover stretch", ""},
      {"[frame=bogus,grid=bogus,stripes=bogus]", "tableblock frame-all grid-all stretch", ""},
      {"[width=50]", "tableblock frame-all grid-all", "width: 50%;"},
      {"[width=50%]", "tableblock frame-all grid-all", "width: 50%;"},
      {"[width=]", "tableblock frame-all grid-all stretch", ""},
      {"[%autowidth]", "tableblock frame-all grid-all fit-content", ""},
  };
  for (const auto& c : cases) {
    auto doc = Parse(std::string(c.attrs) + "\n|===\n|a |b\n|===\n");
    const elementTable* t = tableOf(*doc);
    ASSERT_NE(t, nullptr) << c.attrs;
    EXPECT_EQ(t->classes.String(), c.classes) << c.attrs;
    EXPECT_EQ(htmlStyle(*t), c.style) << c.attrs;
  }
}

}  // namespace
}  // namespace scrivel
