// Cutting a large Markdown text into pieces that parse on their own, so
// that the pieces can be parsed on several threads and their HTML joined
// into exactly what one parse of the whole text writes.
//
// A piece starts only where nothing of the text before it reaches into it:
// after a blank line, at a line that starts in the first column with a
// character that neither continues a list or a block quote nor indents
// code, while no fenced code block or HTML block is open. Such a line
// closes every list and block quote, so the parse there starts afresh. The
// scan judges fences and HTML blocks line by line without knowing the
// containers they sit in, so each piece's parse is checked afterwards
// (pieceEndsClosed): a piece whose last block is still open was cut in
// the wrong place, and the text is then parsed whole.
//
// What a piece cannot see of the others is handled too: link reference
// definitions apply to the whole text, so every definition is found and
// put before each piece (they write nothing, and the first one of a label
// still comes first); footnotes are numbered over the whole text, so a
// text that may hold one is not cut; heading ids are the caller's to give
// in document order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct cmark_node;

namespace velmo {

struct markdownPieces {
  // Consecutive parts of the text, together the whole of it.
  std::vector<std::string_view> pieces;
  // The text's link reference definitions in document order, each a
  // paragraph of its own: what every piece is parsed after.
  std::string definitions;
  // The lines the definitions take, before the first line of a piece.
  int linesBeforePiece = 0;
  // For each piece, the lines holding a "]:" (counted from 1 at the
  // piece's first line) that the scan took for definitions, and those it
  // took for the inside of code or HTML; the parse must agree.
  std::vector<std::vector<int>> definitionLines;
  std::vector<std::vector<int>> codeLines;
};

// The text cut into pieces of at least pieceBytes where it can be; nothing
// when it cannot be cut (no place to cut, a footnote, a link reference
// definition the scan cannot be sure of, a byte order mark).
std::optional<markdownPieces> cutMarkdown(std::string_view text, std::size_t pieceBytes);

// Whether doc, the parse of the definitions followed by piece number
// `piece`, agrees with where the piece was cut: unless it is the last
// piece, its last block was closed by the piece's own text (no fenced code
// block or HTML block left open for the next piece to continue); the lines
// taken for definitions lie outside code and HTML, and those taken for
// code inside.
bool pieceEndsClosed(cmark_node* doc, const markdownPieces& cut, std::size_t piece);

}  // namespace velmo
