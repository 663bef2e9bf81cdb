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

// Splits text at unescaped separator ("|" or "!") and line-feed delimiters. A backslash is
// dropped and arms an escape: the next delimiter is then text; a second
// backslash gives one backslash; other bytes leave the escape armed.
class escapedScanner {
 public:
  escapedScanner(std::string_view s, char separator) : s_(s), sep_(separator) {}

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
      if ((c == sep_ || c == '\n') && !armed) return c == '\n' ? c : '|';
      if (c == sep_ || c == '\n') armed = false;
      piece += c;
    }
    return 0;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  char sep_;
};

// A specifier written in its usual order: a duplication or span count,
// a horizontal and a vertical alignment, at most one style letter.
bool isPlainSpecifier(std::string_view w) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t from = i;
    while (i < w.size() && isDigit(w[i])) ++i;
    return i > from;
  };
  auto mark = [&](char c) { return c == '<' || c == '^' || c == '>'; };
  if (digits()) {
    if (i < w.size() && w[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i >= w.size() || (w[i] != '*' && w[i] != '+')) return false;
    ++i;
  } else if (i + 1 < w.size() && w[i] == '.' && isDigit(w[i + 1])) {
    ++i;
    digits();
    if (i >= w.size() || w[i] != '+') return false;
    ++i;
  }
  if (i < w.size() && mark(w[i])) ++i;
  if (i + 1 < w.size() && w[i] == '.' && mark(w[i + 1])) i += 2;
  if (i < w.size() && tableStyleOf(w[i])) ++i;
  return i == w.size() && !w.empty();
}

struct splitSpecifier {
  std::size_t at;  // where the specifier begins in the piece
  cellFormat format;
};

// A piece of cell text that ends in a blank and a specifier ("text 2+m").
std::optional<splitSpecifier> trailingSpecifier(std::string_view piece) {
  std::size_t blank = piece.find_last_of(" \t");
  if (blank == std::string_view::npos || blank + 1 == piece.size()) return std::nullopt;
  std::string_view word = piece.substr(blank + 1);
  if (!isPlainSpecifier(word)) return std::nullopt;
  auto f = parseCellFormat(word);
  if (!f) return std::nullopt;
  return splitSpecifier{blank + 1, *f};
}

const char* const halignClass[] = {"halign-left", "halign-center", "halign-right"};
const char* const valignClass[] = {"valign-top", "valign-middle", "valign-bottom"};

}  // namespace

std::string_view halignClassOf(int align) { return halignClass[std::clamp(align, 0, 2)]; }
std::string_view valignClassOf(int align) { return valignClass[std::clamp(align, 0, 2)]; }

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
      f.aligned |= vertical ? cellVertical : cellHorizontal;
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

tableSyntax tableSyntaxOf(std::string_view delimiter, const elementAttribute& attrs) {
  tableSyntax syn;
  switch (delimiter.empty() ? '|' : delimiter[0]) {
    case '!': syn.separator = '!'; break;
    case ':': syn = {tableSyntax::dsv, ':'}; break;
    case ',': syn = {tableSyntax::csv, ','}; break;
    default: break;
  }
  if (const smallString* f = attrs.attr("format")) {
    std::string_view v = *f;
    if (v == "csv") syn = {tableSyntax::csv, ','};
    else if (v == "tsv") syn = {tableSyntax::csv, '\t'};
    else if (v == "dsv") syn = {tableSyntax::dsv, ':'};
    else if (v == "psv") syn = {tableSyntax::psv, delimiter.starts_with('!') ? '!' : '|'};
  }
  if (const smallString* sep = attrs.attr("separator")) {
    std::string_view v = *sep;
    if (v == "\\t") syn.separator = '\t';
    else if (v.size() == 1 && v[0] != '\n' && v[0] != '"' && v[0] != '\\') syn.separator = v[0];
  }
  return syn;
}

tableParser::tableParser(std::string_view raw, std::int64_t* copyBudget, tableSyntax syntax)
    : copyBudget_(copyBudget), linesAreRows_(syntax.format != tableSyntax::psv) {
  if (syntax.format == tableSyntax::psv)
    toCells(raw, syntax.separator);
  else
    toFieldCells(raw, syntax);
}

void tableParser::toFieldCells(std::string_view raw, tableSyntax syntax) {
  const bool quoted = syntax.format == tableSyntax::csv;
  const char sep = syntax.separator;
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t eol = raw.find('\n', i);
    if (eol == std::string_view::npos) eol = raw.size();
    if (isBlank(raw.substr(i, eol - i))) {
      // An empty line after a record ends its row, as in the bar syntax.
      if (!cells_.empty() && cells_.back() && cells_.back()->content.ends_with('\n'))
        cells_.back()->content.pop_back();
      cells_.emplace_back();
      i = eol + 1;
      continue;
    }
    // One record: fields up to the line feed that is not inside quotes.
    for (;;) {
      tableCell cell;
      std::size_t start = i;
      while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t') && raw[i] != sep) ++i;
      if (quoted && i < raw.size() && raw[i] == '"') {
        for (++i; i < raw.size(); ++i) {
          if (raw[i] != '"') {
            cell.content += raw[i];
          } else if (i + 1 < raw.size() && raw[i + 1] == '"') {
            cell.content += '"';
            ++i;
          } else {
            ++i;
            break;
          }
        }
        // Text after the closing quote, up to the separator, is kept.
        while (i < raw.size() && raw[i] != sep && raw[i] != '\n') cell.content += raw[i++];
      } else {
        i = start;
        for (; i < raw.size() && raw[i] != sep && raw[i] != '\n'; ++i) {
          if (!quoted && raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == sep) ++i;
          cell.content += raw[i];
        }
      }
      const bool more = i < raw.size() && raw[i] == sep;
      if (i < raw.size()) ++i;
      if (!more) cell.content += '\n';
      cells_.emplace_back(std::move(cell));
      if (!more) break;
    }
  }
}

void tableParser::toCells(std::string_view raw, char separator) {
  escapedScanner sc(raw, separator);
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
      } else if (auto cut = trailingSpecifier(piece)) {
        // "|text 2+m|": the specifier after the blank opens the next cell.
        cur.content += std::string_view(piece).substr(0, cut->at);
        addCell(std::move(cur));
        cur = tableCell{};
        cur.format = cut->format;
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
    if (endsInLF && (row.ncell > 1 || linesAreRows_)) break;
    if (row.ncell >= maxTableColumns) break;
  }
  ++nrow_;
  settle(row, row.ncell);
  return row;
}

tableRow tableParser::row(std::int64_t ncols) {
  tableRow row;
  while (x_ < cells_.size() && !cells_[x_]) ++x_;
  if (x_ == cells_.size()) {
    ++nrow_;
    return row;  // no cells left: no row, even where spans from above reach
  }
  row.ncell = nspanned_;
  if (row.ncell >= ncols) {
    // Every column is still spanned from above: the row has no cells.
    ++nrow_;
    settle(row, ncols);
    return row;
  }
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
  settle(row, ncols);
  return row;
}

void tableParser::settle(tableRow& row, std::int64_t ncols) {
  // Cells start past the columns spanned from above; spans are kept as
  // column ranges, so a wide or tall span costs no more than a narrow one.
  std::int64_t col = 0;
  std::size_t k = 0;  // first span that may lie at or after col
  for (auto& c : row.cells) {
    while (k < spans_.size() && spans_[k].first <= col) {
      if (col < spans_[k].first + spans_[k].width) col = spans_[k].first + spans_[k].width;
      ++k;
    }
    c.column = static_cast<int>(std::min<std::int64_t>(col, maxTableColumns));
    col += std::max(c.format.nspanCol, 1);
  }
  if (spans_.empty() && std::none_of(row.cells.begin(), row.cells.end(),
                                     [](const tableCell& c) { return c.format.nspanRow > 1; }))
    return;
  std::vector<rowSpan> next;
  for (const auto& s : spans_)
    if (s.rows > 1) next.push_back({s.first, s.width, s.rows - 1});
  for (const auto& c : row.cells)
    if (c.format.nspanRow > 1) next.push_back({c.column, std::max(c.format.nspanCol, 1), c.format.nspanRow - 1});
  std::sort(next.begin(), next.end(), [](const rowSpan& a, const rowSpan& b) { return a.first < b.first; });
  spans_ = std::move(next);
  nspanned_ = 0;
  for (const auto& s : spans_) nspanned_ += std::min<std::int64_t>(s.width, std::max<std::int64_t>(ncols - s.first, 0));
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

elementTable* newTable(Document& doc, const elementAttribute& attrs, std::string_view raw, std::string_view delimiter) {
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

  tableParser p(raw, doc.expansionBudget.get(), tableSyntaxOf(delimiter, attrs));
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
