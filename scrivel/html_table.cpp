// The HTML of a table block: caption, column group, header, body and footer
// rows, and the content of each cell by its column's style. Cells of an
// AsciiDoc column are documents of their own (parseSub).
#include <fmt/format.h>

#include <iterator>
#include <span>

#include "platform/fmt/html.hpp"
#include "scrivel/html_util.hpp"
#include "scrivel/html_writer.hpp"
#include "scrivel/parser.hpp"
#include "scrivel/table.hpp"
#include "scrivel/text_util.hpp"

namespace scrivel {

namespace {

using textutil::trim;

// AsciiDoc cells nest at most this deep. Without includes every level needs
// twice the escaping of the one around it, but an included file can hold a
// cell that includes the file again; deeper cells are written as plain
// paragraphs of their text.
constexpr int maxCellNesting = 64;
// AsciiDoc cells being written on this thread, around the current one.
thread_local int cellNesting = 0;

// The inline HTML of a piece of cell text.
void writeInline(Document& doc, std::string_view text, std::string& out) {
  toHTML(parseInlineMarkup(doc, text), doc, out);
}

// Text in one of the styles that take no inline markup, escaped.
void writeTagged(std::string& out, std::string_view open, std::string_view text, std::string_view close) {
  out += open;
  platform::appendHTMLText(out, text);
  out += close;
}

// Paragraphs of inline text, one per piece between empty lines.
void writeDefaultContent(Document& doc, std::string_view content, std::string& out) {
  for (bool firstPiece = true;; firstPiece = false) {
    if (!firstPiece) out += '\n';
    std::size_t cut = content.find("\n\n");
    out += "<p class=\"tableblock\">";
    writeInline(doc, content.substr(0, cut), out);
    out += "</p>";
    if (cut == std::string_view::npos) return;
    content.remove_prefix(cut + 2);
  }
}

void writeCellContent(Document& doc, const tableCell& cell, int style, std::string& out) {
  std::string_view content = trim(cell.content);
  switch (style) {
    case tableStyleAsciidoc: {
      if (cellNesting >= maxCellNesting) {
        writeDefaultContent(doc, content, out);
        break;
      }
      ++cellNesting;
      auto sub = parseSub(doc, content);
      // The page frame's "content" ID stays the frame's: a cell's content
      // is marked by its class.
      out += "\n<div class=\"content\">";
      sub->ToHTMLEmbedded(out);
      out += "\n</div>";
      --cellNesting;
      break;
    }
    case tableStyleEmphasis:
      writeTagged(out, "<p class=\"tableblock\"><em>", content, "</em></p>");
      break;
    case tableStyleHeader:
    case tableStyleVerse:
      writeTagged(out, "<p class=\"tableblock\">", content, "</p>");
      break;
    case tableStyleLiteral:
      writeTagged(out, "<div class=\"literal\"><pre>", cell.content, "</pre></div>");
      break;
    case tableStyleMonospace:
      writeTagged(out, "<p class=\"tableblock\"><code>", content, "</code></p>");
      break;
    case tableStyleStrong:
      writeTagged(out, "<p class=\"tableblock\"><strong>", content, "</strong></p>");
      break;
    default:
      writeDefaultContent(doc, content, out);
      break;
  }
}

// The colspan and rowspan attributes of a cell that spans columns or rows.
void writeSpans(const tableCell& cell, std::string& out) {
  if (cell.format.nspanCol > 0) fmt::format_to(std::back_inserter(out), " colspan=\"{}\"", cell.format.nspanCol);
  if (cell.format.nspanRow > 1) fmt::format_to(std::back_inserter(out), " rowspan=\"{}\"", cell.format.nspanRow);
}

void htmlWriteTableHeader(Document& doc, const tableRow& row, std::string& out) {
  out += "\n<thead>\n<tr>";
  for (const auto& cell : row.cells) {
    out += "\n<th class=\"tableblock halign-left valign-top\"";
    writeSpans(cell, out);
    out += '>';
    writeInline(doc, trim(cell.content), out);
    out += "</th>";
  }
  out += "\n</tr>\n</thead>";
}

void htmlWriteTableRow(Document& doc, const elementTable& table, const tableRow& row, std::string& out) {
  // The table parser gives every column a format; a cell without one would
  // be written with the defaults.
  static const columnFormat plain = [] {
    columnFormat f;
    f.classes = {"tableblock", "halign-left", "valign-top"};
    return f;
  }();
  out += "\n<tr>";
  for (const tableCell& cell : row.cells) {
    const auto col = static_cast<std::size_t>(cell.column);
    const columnFormat& f = col < table.formats.size() ? table.formats[col] : plain;
    // A style letter on the cell wins over its column's.
    const int style = cell.format.style != tableStyleDefault ? cell.format.style : f.style;
    std::string_view tag = style == tableStyleHeader ? "th" : "td";
    out += "\n<";
    out += tag;
    out += " class=";
    std::string cls;
    if (cell.format.aligned != 0) {
      // The cell's own alignment marks win over its column's.
      cls = "tableblock ";
      cls += halignClassOf(cell.format.aligned & cellHorizontal ? cell.format.alignHor : f.alignHor);
      cls += ' ';
      cls += valignClassOf(cell.format.aligned & cellVertical ? cell.format.alignVer : f.alignVer);
    } else {
      for (std::size_t k = 0; k < f.classes.size(); ++k) {
        if (k > 0) cls += ' ';
        cls += f.classes[k];
      }
    }
    html::appendAttrValue(out, cls);
    writeSpans(cell, out);
    out += '>';
    writeCellContent(doc, cell, style, out);
    out += "</";
    out += tag;
    out += '>';
  }
  out += "\n</tr>";
}

void htmlWriteTableFooter(Document& doc, const elementTable& table, const tableRow& row, std::string& out) {
  out += "\n<tfoot>";
  htmlWriteTableRow(doc, table, row, out);
  out += "\n</tfoot>";
}

}  // namespace

std::unique_ptr<Document> parseSub(Document& doc, std::string_view content) {
  auto sub = std::make_unique<Document>();
  for (const auto& [name, value] : doc.Attributes.Entry) sub->Attributes.set(name, value);
  // Include directives in the cell resolve against the enclosing
  // document's directory, as everywhere else in it.
  sub->file = doc.file;
  sub->docdir = doc.docdir;
  sub->includeBudget = doc.includeBudget;
  sub->IncludedFiles = doc.IncludedFiles;
  sub->expansionBudget = doc.expansionBudget;
  sub->expansionLogged = doc.expansionLogged;
  sub->includeRoot = doc.includeRoot;
  sub->footnoteHost = &doc.footnoteOwner();
  sub->allowIncludeOutside = doc.allowIncludeOutside;
  documentParser p(*sub, content);
  p.parseBlock(sub->content, 0);
  return sub;
}

void htmlWriteTable(Document& doc, element* el, std::string& out) {
  if (el == nullptr || el->block().table == nullptr) return;
  const elementTable& t = *el->block().table;
  out += "\n<table class=";
  html::appendAttrValue(out, t.classes.String());
  if (std::string style = htmlStyle(t); !style.empty()) {
    out += " style=";
    html::appendAttrValue(out, style);
  }
  out += '>';

  if (!el->block().rawTitle.empty()) {
    ++doc.counterTable;
    std::string label;
    if (doc.Attributes.has("table-caption")) {
      if (const smallString* caption = el->attr("caption"))
        label = *caption;
      else
        label = fmt::format("Table {}.", doc.counterTable);
    }
    out += "\n<caption class=\"title\">";
    out += label;
    out += ' ';
    out += el->block().rawTitle;
    out += "</caption>";
  }

  out += "\n<colgroup>";
  for (const auto& f : t.formats) {
    if (f.width) {
      out += "\n<col style=\"width: ";
      out += f.width->String();
      out += "%;\">";
    } else {
      out += "\n<col>";
    }
  }
  out += "\n</colgroup>";

  std::span<const tableRow> rows(t.rows);
  if (t.hasHeader && !rows.empty()) {
    htmlWriteTableHeader(doc, rows.front(), out);
    rows = rows.subspan(1);
  }
  const tableRow* footer = nullptr;
  if (t.hasFooter && !rows.empty()) {
    footer = &rows.back();
    rows = rows.first(rows.size() - 1);
  }
  if (!rows.empty()) {
    out += "\n<tbody>";
    for (const auto& row : rows) htmlWriteTableRow(doc, t, row, out);
    out += "\n</tbody>";
  }
  if (footer != nullptr) htmlWriteTableFooter(doc, t, *footer, out);
  out += "\n</table>";
}

}  // namespace scrivel
