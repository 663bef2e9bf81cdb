// Table blocks: cutting the raw text into cells, cell and column
// specifiers, rows, the header and footer rules, and exact column widths.
#include "scrivel/table.hpp"

#include <algorithm>
#include <utility>

#include "scrivel/text_util.hpp"

namespace scrivel {

using lib::math::big::Rat;
using lib::math::big::toRat;
using textutil::isDigit;

namespace {

// A first row without `cols` ends once it covers this many columns, so that
// spans and duplications cannot make a table of millions of columns.
constexpr std::int64_t maxTableColumns = 100000;

bool isBlank(std::string_view s) { return textutil::trim(s).empty(); }

// Reads the run of digits at s[i...] as a number held at maxTableCount;
// i is left on the first byte after the run.
std::int64_t readCount(std::string_view s, std::size_t& i) {
  std::int64_t n = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) n = std::min<std::int64_t>(n * 10 + (s[i] - '0'), maxTableCount);
  return n;
}

// Sets the horizontal or (in vertical mode) vertical alignment for an
// alignment mark; answers false when the byte is not one.
bool setAlign(char c, bool vertical, int& hor, int& ver) {
  int v = 0;
  switch (c) {
    case '<': v = 0; break;
    case '^': v = 1; break;
    case '>': v = 2; break;
    default: return false;
  }
  (vertical ? ver : hor) = v;
  return true;
}

// Splits text at unescaped "|" and line-feed delimiters. A backslash is
// dropped and arms an escape: the next delimiter is then text; a second
// backslash gives one backslash; other bytes leave the escape armed.
class escapedScanner {
 public:
  explicit escapedScanner(std::string_view s) : s_(s) {}

  // The text up to the next unescaped delimiter, into `piece`; answers the
  // delimiter, or 0 at the end of the text.
  char read(std::string& piece) {
    piece.clear();
    bool armed = false;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '\\') {
        if (armed) piece += '\\';
        armed = !armed;
        continue;
      }
      if ((c == '|' || c == '\n') && !armed) return c;
      if (c == '|' || c == '\n') armed = false;
      piece += c;
    }
    return 0;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

const char* const halignClass[] = {"halign-left", "halign-center", "halign-right"};
const char* const valignClass[] = {"valign-top", "valign-middle", "valign-bottom"};

}  // namespace

std::optional<int> tableStyleOf(char letter) {
  switch (letter) {
    case 'a': return tableStyleAsciidoc;
    case 'e': return tableStyleEmphasis;
    case 'h': return tableStyleHeader;
    case 'l': return tableStyleLiteral;
    case 'm': return tableStyleMonospace;
    case 's': return tableStyleStrong;
    case 'v': return tableStyleVerse;
    default: return std::nullopt;
  }
}

// --- Specifiers ---

std::optional<cellFormat> parseCellFormat(std::string_view text) {
  if (text.empty()) return std::nullopt;
  cellFormat f;
  std::size_t i = 0;
  if (isDigit(text[0])) {
    std::int64_t n = readCount(text, i);
    if (i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case '*':
        f.ndupCol = static_cast<int>(n);
        ++i;
        break;
      case '+':
        f.nspanCol = static_cast<int>(n);
        ++i;
        break;
      case '.': {
        ++i;
        if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
        std::int64_t m = readCount(text, i);
        if (m == 0 || i >= text.size() || text[i] != '+') return std::nullopt;
        f.nspanCol = static_cast<int>(n);
        f.nspanRow = static_cast<int>(m);
        ++i;
        break;
      }
      default: return std::nullopt;
    }
  }
  bool vertical = false;
  while (i < text.size()) {
    char c = text[i];
    if (c == '.') {
      vertical = true;
      ++i;
    } else if (setAlign(c, vertical, f.alignHor, f.alignVer)) {
      vertical = false;
      ++i;
    } else if (auto s = tableStyleOf(c)) {
      f.style = *s;
      ++i;
    } else if (vertical && isDigit(c)) {
      std::int64_t m = readCount(text, i);
      if (i >= text.size() || text[i] != '+') return std::nullopt;
      f.nspanRow = static_cast<int>(m);
      vertical = false;
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return f;
}

void columnFormat::merge(const columnFormat& other) {
  if (other.width) width = *other.width;
  if (other.alignHor != 0) alignHor = other.alignHor;
  if (other.alignVer != 0) alignVer = other.alignVer;
  if (other.style != 0) style = other.style;
}

columnSpec parseColumnFormat(std::string_view text) {
  columnSpec spec;
  columnFormat& f = spec.format;
  f.width = Rat(1);
  std::int64_t number = 0;  // the last run of digits
  bool vertical = false;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (isDigit(c)) {
      std::size_t start = i;
      while (i < text.size() && isDigit(text[i])) ++i;
      std::string_view digits = text.substr(start, i - start);
      f.width = toRat(digits);
      std::size_t j = 0;
      number = readCount(digits, j);
      continue;
    }
    if (c == '*') {
      spec.repeat = number;
      f.isDefault = true;
      f.width = Rat(1);
    } else if (c == '.') {
      vertical = true;
    } else if (setAlign(c, vertical, f.alignHor, f.alignVer)) {
      vertical = false;
    } else if (auto s = tableStyleOf(c)) {
      f.style = *s;
    } else if (c == '~') {
      f.isAutowidth = true;
    }
    ++i;
  }
  return spec;
}

columnList parseAttrCols(std::string_view cols) {
  columnList out;
  cols = textutil::trim(cols);
  if (cols.empty()) return out;
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t comma = cols.find(',', start);
    pieces.push_back(cols.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  columnSpec first = parseColumnFormat(pieces[0]);
  if (first.repeat > 0) {
    first.format.isDefault = false;
    auto n = static_cast<std::size_t>(first.repeat);
    out.formats.resize(n);
    for (auto& f : out.formats) {
      f.width = Rat(1);
      f.merge(first.format);
    }
    // The remaining pieces refine the last columns; pieces that would land
    // before the first column have no target and are ignored.
    std::size_t m = pieces.size() - 1;
    for (std::size_t j = 0; j < m; ++j) {
      if (n + j < m) continue;
      out.formats[n + j - m].merge(parseColumnFormat(pieces[1 + j]).format);
    }
    out.ncols = static_cast<int>(n);
    return out;
  }
  out.formats.reserve(pieces.size());
  for (auto piece : pieces) out.formats.push_back(parseColumnFormat(piece).format);
  out.ncols = static_cast<int>(out.formats.size());
  return out;
}

// --- Cells and rows ---

tableParser::tableParser(std::string_view raw, std::int64_t* copyBudget) : copyBudget_(copyBudget) { toCells(raw); }

void tableParser::toCells(std::string_view raw) {
  escapedScanner sc(raw);
  std::string piece;
  tableCell cur;
  char d = 0;
  // Lines before the first "|".
  for (;;) {
    d = sc.read(piece);
    if (d != '\n') break;
    if (isBlank(piece)) {
      cells_.emplace_back();
    } else {
      cur.content += piece;
      cur.content += '\n';
    }
  }
  if (d == 0) {
    if (!isBlank(piece)) {
      cur.content += piece;
      cells_.emplace_back(std::move(cur));
    }
    return;
  }
  // The first "|": a specifier before it belongs to the first cell.
  if (auto f = parseCellFormat(piece)) {
    cur.format = *f;
  } else if (!isBlank(piece)) {
    cur.content += piece;
    cells_.emplace_back(std::move(cur));
    cur = tableCell{};
  }
  for (;;) {
    d = sc.read(piece);
    if (d == '\n') {
      if (!isBlank(piece)) cur.content += piece;
      cur.content += '\n';
    } else if (d == '|') {
      if (auto f = parseCellFormat(piece)) {
        addCell(std::move(cur));
        cur = tableCell{};
        cur.format = *f;
      } else {
        cur.content += piece;
        addCell(std::move(cur));
        cur = tableCell{};
      }
    } else {
      cur.content += piece;
      cells_.emplace_back(std::move(cur));
      return;
    }
  }
}

void tableParser::addCell(tableCell cell) {
  if (cell.content.ends_with("\n\n")) {
    cell.content.resize(cell.content.size() - 2);
    cells_.emplace_back(std::move(cell));
    cells_.emplace_back();
    return;
  }
  cells_.emplace_back(std::move(cell));
}

void tableParser::take(tableRow& row) {
  tableCell& c = *cells_[x_++];
  std::int64_t copies = std::max(c.format.ndupCol, 1);
  if (copies > 1 && copyBudget_ != nullptr) {
    const std::int64_t each = static_cast<std::int64_t>(c.content.size()) + Document::cellCopyCharge;
    copies = 1 + std::min(copies - 1, std::max<std::int64_t>(*copyBudget_, 0) / each);
    *copyBudget_ -= (copies - 1) * each;
  }
  std::int64_t cover = std::max(c.format.nspanCol, 1);
  row.ncell += copies * cover;
  for (std::int64_t k = 1; k < copies; ++k) row.cells.push_back(c);
  row.cells.push_back(std::move(c));
}

tableRow tableParser::firstRow() {
  tableRow row;
  while (x_ < cells_.size() && !cells_[x_]) {
    ++nrow_;
    ++x_;
  }
  while (x_ < cells_.size() && cells_[x_]) {
    bool endsInLF = cells_[x_]->content.ends_with('\n');
    take(row);
    if (endsInLF && row.ncell > 1) break;
    if (row.ncell >= maxTableColumns) break;
  }
  ++nrow_;
  return row;
}

tableRow tableParser::row(std::int64_t ncols) {
  tableRow row;
  while (x_ < cells_.size()) {
    if (!cells_[x_]) {
      ++x_;
      continue;
    }
    take(row);
    // A row ends when it covers exactly the columns. One whose spans
    // overshoot takes the cells that follow until the cells run out, so
    // that no cell is lost.
    if (row.ncell == ncols || row.ncell >= maxTableColumns) break;
  }
  ++nrow_;
  return row;
}

bool tableParser::atRowBreak() const { return x_ < cells_.size() && !cells_[x_]; }

// --- Widths ---

// The quotients below are cut to the process-wide digit precision, which the
// engine sets to six decimals before any document is made (document.cpp).
void elementTable::recalculateWidth() {
  Rat sum;
  bool autowidth = false;
  for (auto& f : formats) {
    if (f.isAutowidth) {
      f.width.reset();
      autowidth = true;
    } else if (f.width) {
      sum.Add(*f.width);
    }
  }
  if (autowidth || formats.empty()) return;
  if (sum == Rat(0)) {
    for (auto& f : formats) f.width.reset();
    return;
  }
  Rat rest(100);
  for (std::size_t i = 0; i + 1 < formats.size(); ++i) {
    auto& w = formats[i].width;
    if (!w) continue;
    w->Quo(sum);
    w->Mul(100);
    rest.Sub(*w);
  }
  formats.back().width = rest;
}

// --- The table ---

elementTable* newTable(Document& doc, const elementAttribute& attrs, std::string_view raw) {
  elementTable* t = doc.make<elementTable>();
  t->classes.add("tableblock");
  t->classes.add("frame-all");
  t->classes.add("grid-all");
  if (const smallString* cols = attrs.attr("cols"); cols != nullptr && !cols->empty()) {
    columnList cl = parseAttrCols(*cols);
    t->ncols = cl.ncols;
    t->formats = std::move(cl.formats);
  }
  t->hasFooter = attrs.hasOption("footer");
  t->hasHeader = attrs.hasOption("header");

  tableParser p(raw, doc.expansionBudget.get());
  tableRow row = t->ncols > 0 ? p.row(t->ncols) : p.firstRow();
  if (row.ncell == 0) return t;
  t->ncols = static_cast<int>(row.ncell);

  // A first row on the table's first line, written as one line and followed
  // by an empty line, is the header.
  const std::string& first = row.cells.front().content;
  if (p.nrow() == 1 && (first.empty() || first.back() != '\n') && !attrs.hasOption("noheader") &&
      p.atRowBreak())
    t->hasHeader = true;

  while (row.ncell == t->ncols) {
    t->rows.push_back(std::move(row));
    row = p.row(t->ncols);
  }
  if (t->rows.size() == 1 && !attrs.hasOption("header")) t->hasHeader = false;

  // Every column the rows cover has a format (a first row may cover more
  // columns than `cols` names).
  if (t->formats.size() < static_cast<std::size_t>(t->ncols)) {
    t->formats.reserve(static_cast<std::size_t>(t->ncols));
    while (t->formats.size() < static_cast<std::size_t>(t->ncols)) {
      columnFormat f;
      f.width = Rat(1);
      t->formats.push_back(std::move(f));
    }
  }
  t->recalculateWidth();
  for (auto& f : t->formats) {
    f.classes.assign({"tableblock", halignClass[f.alignHor], valignClass[f.alignVer]});
  }
  initializeClassAndStyles(*t, attrs);
  return t;
}

void initializeClassAndStyles(elementTable& table, const elementAttribute& attrs) {
  auto& cls = table.classes;
  // Replaces `old` in place, or adds the new class when `old` is gone.
  auto swap = [&cls](std::string_view old, std::string_view repl) {
    if (std::find(cls.list.begin(), cls.list.end(), old) != cls.list.end())
      cls.replace(old, repl);
    else
      cls.add(repl);
  };
  bool hasWidth = false;
  for (const auto& [name, value] : attrs.lists().Attrs) {
    if (name == "frame") {
      if (value == "sides") swap("frame-all", "frame-sides");
      else if (value == "topbot") swap("frame-all", "frame-ends");
      else if (value == "none") swap("frame-all", "frame-none");
    } else if (name == "grid") {
      if (value == "cols") swap("grid-all", "grid-cols");
      else if (value == "rows") swap("grid-all", "grid-rows");
      else if (value == "none") swap("grid-all", "grid-none");
    } else if (name == "stripes") {
      if (value == "all" || value == "odd" || value == "even" || value == "hover") cls.add("stripes-" + value);
    } else if (name == "width" && !value.empty()) {
      std::string w(value);
      if (!w.ends_with('%')) w += '%';
      table.styles.insert_or_assign("width", std::move(w));
      hasWidth = true;
    }
  }
  for (const auto& opt : attrs.lists().options) {
    if (opt != "autowidth") continue;
    cls.add("fit-content");
    for (auto& f : table.formats) f.width.reset();
    hasWidth = true;
  }
  for (const auto& role : attrs.lists().roles) cls.add(role);
  if (!hasWidth) cls.add("stretch");
}

std::string htmlStyle(const elementTable& table) {
  std::string out;
  for (const auto& [prop, value] : table.styles) {
    out += prop;
    out += ": ";
    out += value;
    out += ';';
  }
  return out;
}

}  // namespace scrivel
