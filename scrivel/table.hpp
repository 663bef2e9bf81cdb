// Table blocks: the raw text between the "|===" delimiters cut into cells,
// cell and column specifiers, rows, header and footer rows, and column
// widths as exact percentages that add up to 100.
//
// The block parser builds the table once, right after the table element is
// linked (newTable); the HTML writer (html_table.cpp) writes it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/math/big/rat.hpp"
#include "scrivel/document.hpp"
#include "scrivel/element.hpp"

namespace scrivel {

// Column and cell styles, as stored in columnFormat::style and
// cellFormat::style.
inline constexpr int tableStyleDefault = 0;
inline constexpr int tableStyleAsciidoc = 2;   // "a": a nested document
inline constexpr int tableStyleEmphasis = 4;   // "e"
inline constexpr int tableStyleHeader = 6;     // "h": cells are th
inline constexpr int tableStyleLiteral = 8;    // "l"
inline constexpr int tableStyleMonospace = 10; // "m"
inline constexpr int tableStyleStrong = 12;    // "s"
inline constexpr int tableStyleVerse = 14;     // "v"

// The style number of a style letter, or nothing when the byte is not one.
std::optional<int> tableStyleOf(char letter);

// Numbers in cell and column specifiers (repeat counts, duplications and
// spans) are held at this value at most: a larger count would describe a
// table no one can read and could exhaust memory ("100000000*" makes that
// many columns).
inline constexpr std::int64_t maxTableCount = 10000;

// The specifier written before a cell's "|": duplication, spans, alignment
// and style. Counts are 0 when not given; alignments are 0 left/top,
// 1 center/middle, 2 right/bottom.
struct cellFormat {
  int ndupCol = 0;
  int nspanCol = 0;
  int nspanRow = 0;
  int alignHor = 0;
  int alignVer = 0;
  int style = 0;
  // Which alignments the specifier gave (cellHorizontal, cellVertical): a
  // given one wins over the column's.
  int aligned = 0;

  friend bool operator==(const cellFormat&, const cellFormat&) = default;
};
inline constexpr int cellHorizontal = 1;
inline constexpr int cellVertical = 2;

// The class names of the alignments 0, 1 and 2.
std::string_view halignClassOf(int align);
std::string_view valignClassOf(int align);

struct tableCell {
  std::string content;  // the cell text, escapes removed
  cellFormat format;
  int column = 0;  // the column the cell starts in, from 0 (spans above move it right)
};

struct tableRow {
  // A cell with a duplication count occurs that many times.
  std::vector<tableCell> cells;
  // Columns the row covers: one per entry of `cells` plus the extra columns
  // of column spans, plus the columns that cells of rows above still span.
  std::int64_t ncell = 0;
};

// One column of the `cols` attribute.
struct columnFormat {
  std::optional<lib::math::big::Rat> width;  // weight, then percentage; null for none
  std::vector<std::string> classes;
  int alignHor = 0;
  int alignVer = 0;
  int style = 0;
  bool isDefault = false;    // the specifier had a repeat count
  bool isAutowidth = false;  // "~": the column takes the width of its content

  // Takes the other's width (as a new value) when it has one, and its
  // alignments and style where they are not 0.
  void merge(const columnFormat& other);
};

// The parsed table of a table element.
struct elementTable {
  std::map<std::string, std::string> styles;  // CSS property to value
  std::vector<tableRow> rows;
  std::vector<columnFormat> formats;  // one per column
  attributeClass classes;
  int ncols = 0;
  bool hasHeader = false;
  bool hasFooter = false;

  // Turns the column weights into percentages with six decimals whose sum
  // is exactly 100. With an autowidth column the other columns keep their
  // weights and the autowidth column has none; when the weights add up to
  // 0 no column has a width.
  void recalculateWidth();
};

// Reads the cell specifier that is the whole of `text`; nothing when the
// text is not one (it then stays cell text).
std::optional<cellFormat> parseCellFormat(std::string_view text);

// One comma-separated piece of `cols` and its repeat count (0 for none).
struct columnSpec {
  columnFormat format;
  std::int64_t repeat = 0;
};
columnSpec parseColumnFormat(std::string_view text);

// The column count and formats of a `cols` attribute.
struct columnList {
  int ncols = 0;
  std::vector<columnFormat> formats;
};
columnList parseAttrCols(std::string_view cols);

// How the table text is written: "psv" cells each open with the separator
// ("|", or "!" in a table nested in a cell), "dsv" lines of fields split at
// the separator (":"), "csv" records of fields split at the separator
// (",", a tab for "tsv") where a field in double quotes may hold separators,
// line feeds and "" for a quote.
struct tableSyntax {
  enum Format : std::uint8_t { psv, dsv, csv };
  Format format = psv;
  char separator = '|';
};

// The syntax of a table from its opening delimiter ("|===", "!===",
// ":===", ",===") and its `format` and `separator` attributes.
tableSyntax tableSyntaxOf(std::string_view delimiter, const elementAttribute& attrs);

// Cuts the raw table text into cells and hands them out row by row.
class tableParser {
 public:
  // Duplicated cells draw their extra copies from `copyBudget` (bytes,
  // see Document::expansionBudget) when one is given.
  explicit tableParser(std::string_view raw, std::int64_t* copyBudget = nullptr, tableSyntax syntax = {});

  // The first row, when the table has no `cols`: its cells up to a row
  // break, or up to a cell ending in a line feed once it covers more than
  // one column.
  tableRow firstRow();
  // The next row of `ncols` columns (row breaks are skipped); a row that
  // covers another number of columns is the incomplete end of the table.
  tableRow row(std::int64_t ncols);
  // Appends a cell; a cell whose text ends in an empty line ends its row.
  void addCell(tableCell cell);

  // Whether the entry after the row taken last is a row break.
  bool atRowBreak() const;
  // Rows taken so far, counting the row breaks skipped before the first.
  int nrow() const { return nrow_; }

 private:
  // An entry of cells_: a cell or (when empty) a row break.
  using entry = std::optional<tableCell>;

  void toCells(std::string_view raw, char separator);
  // Fields of delimiter-separated lines or records: the last cell of each
  // line ends in a line feed, an empty line is a row break.
  void toFieldCells(std::string_view raw, tableSyntax syntax);
  // Adds the next cell to the row, as many times as its duplication count.
  void take(tableRow& row);
  // Places the finished row's cells in their columns, past the columns that
  // cells of rows above still span, and notes its own row spans.
  void settle(tableRow& row, std::int64_t ncols);

  std::vector<entry> cells_;
  int nrow_ = 0;
  std::size_t x_ = 0;  // next entry of cells_ to take
  std::int64_t* copyBudget_ = nullptr;
  bool linesAreRows_ = false;  // dsv and csv: the first line gives the column count
  // Columns that cells of rows above still span, by first column.
  struct rowSpan {
    std::int64_t first;
    std::int64_t width;
    std::int64_t rows;  // rows below the current one that the span covers
  };
  std::vector<rowSpan> spans_;
  std::int64_t nspanned_ = 0;  // columns of the next row taken from above
};

// Builds the table of a table element from its attributes, raw text and
// opening delimiter. The table is owned by the document.
elementTable* newTable(Document& doc, const elementAttribute& attrs, std::string_view raw,
                       std::string_view delimiter = "|===");

// The table's classes and inline style from the element's attributes:
// frame, grid, stripes, width, the autowidth option and the roles.
void initializeClassAndStyles(elementTable& table, const elementAttribute& attrs);

// The text of the table's style attribute ("width: 50%;").
std::string htmlStyle(const elementTable& table);

// Parses the content of an AsciiDoc cell as the body of a new document that
// starts with a copy of the enclosing document's attribute entries; its
// footnotes go to the enclosing document's list.
std::unique_ptr<Document> parseSub(Document& doc, std::string_view content);

}  // namespace scrivel
