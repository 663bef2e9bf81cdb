#include "velmo/markdown_split.hpp"

#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/fmt/ascii.hpp"

namespace velmo {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The line that starts at pos, without its line ending, and where the
// next one starts.
struct textLine {
  std::string_view text;
  std::size_t next;
};

textLine lineAt(std::string_view s, std::size_t pos) {
  std::size_t end = s.find('\n', pos);
  std::size_t next = end == npos ? s.size() : end + 1;
  std::string_view line = s.substr(pos, (end == npos ? s.size() : end) - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return {line, next};
}

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t") == npos; }

// The line with up to three leading spaces taken off; nothing when it is
// indented further (or by a tab), as code would be.
std::optional<std::string_view> unindented(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && i < 4 && line[i] == ' ') ++i;
  if (i == 4 || (i < line.size() && line[i] == '\t')) return std::nullopt;
  return line.substr(i);
}

// A piece may start with a line that begins with neither white space
// (list continuation, indented code), nor a block quote's ">", nor what
// opens a list item, nor a byte order mark (which the library drops at
// the start of a text and keeps inside one).
bool startsPiece(std::string_view line) {
  char c = line[0];
  return std::string_view(" \t\r\n>-*+").find(c) == npos && !(c >= '0' && c <= '9') &&
         !line.starts_with("\xEF\xBB\xBF");
}

struct fence {
  char ch;
  std::size_t length;
};

// A line opening fenced code: up to three spaces, then three or more
// backticks or tildes (backticks not repeated in the info string).
std::optional<fence> fenceOpener(std::string_view line) {
  auto rest = unindented(line);
  if (!rest || rest->empty() || ((*rest)[0] != '`' && (*rest)[0] != '~')) return std::nullopt;
  char ch = (*rest)[0];
  std::size_t n = rest->find_first_not_of(ch);
  if (n == npos) n = rest->size();
  if (n < 3 || (ch == '`' && rest->find('`', n) != npos)) return std::nullopt;
  return fence{ch, n};
}

bool closesFence(std::string_view line, fence f) {
  auto rest = unindented(line);
  if (!rest) return false;
  std::size_t n = rest->find_first_not_of(f.ch);
  if (n == npos) n = rest->size();
  return n >= f.length && isBlank(rest->substr(n));
}

// How an HTML block ends: at a blank line, or at the first line holding
// the end marker of its kind (raw text elements, comments, processing
// instructions, declarations, CDATA sections), which may follow blank
// lines.
enum class htmlKind : std::uint8_t { untilBlank, rawText, comment, instruction, declaration, cdata };

struct htmlStart {
  htmlKind kind;
  std::size_t markerFrom;  // where on the first line the end marker may start
};

// The kind of HTML block that text, starting with "<", opens.
htmlStart htmlOpener(std::string_view text) {
  if (text.starts_with("<!--")) return {htmlKind::comment, 4};
  // The library reads the letters of "CDATA" in either case.
  if (text.size() >= 9 && platform::asciiLower(text.substr(0, 9)) == "<![cdata[") return {htmlKind::cdata, 9};
  if (text.starts_with("<!") && text.size() > 2 && platform::isASCIIAlnum(text[2]) && !(text[2] >= '0' && text[2] <= '9'))
    return {htmlKind::declaration, 2};
  if (text.starts_with("<?")) return {htmlKind::instruction, 2};
  for (std::string_view tag : {"script", "pre", "style", "textarea"}) {
    if (text.size() <= tag.size() || platform::asciiLower(text.substr(1, tag.size())) != tag) continue;
    std::size_t after = tag.size() + 1;
    if (after == text.size() || text[after] == ' ' || text[after] == '\t' || text[after] == '>' || text[after] == '\r' ||
        text[after] == '\n')
      return {htmlKind::rawText, 1};
  }
  return {htmlKind::untilBlank, 0};
}

// Whether text is well-formed UTF-8. The library's scanners of end
// markers and link titles match only well-formed text: past a byte they
// cannot read, a marker on the line does not end the block.
bool isWellFormedUTF8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    auto second = static_cast<unsigned char>(text[i + 1]);
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) ||
        (b == 0xF4 && second > 0x8F))
      return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// Whether a line (or the part of the first line after the opening)
// holds the end marker of an HTML block of the kind.
bool holdsEndMarker(htmlKind kind, std::string_view text) {
  if (!isWellFormedUTF8(text)) return false;
  switch (kind) {
    case htmlKind::untilBlank:
      return false;
    case htmlKind::rawText: {
      std::string lower = platform::asciiLower(text);
      return lower.find("</script>") != npos || lower.find("</pre>") != npos || lower.find("</style>") != npos ||
             lower.find("</textarea>") != npos;
    }
    case htmlKind::comment:
      return text.find("-->") != npos;
    case htmlKind::instruction:
      return text.find("?>") != npos;
    case htmlKind::declaration:
      return text.find('>') != npos;
    case htmlKind::cdata:
      return text.find("]]>") != npos;
  }
  return false;
}

// A line that is a link reference definition wherever a paragraph may
// start, written the plain way: "[label]: destination" in the first
// column, with an optional title in quotes or parentheses, all on the
// line. Anything less plain (escapes, angle brackets, parentheses in the
// destination, a title on the next line) is not taken.
bool isPlainDefinition(std::string_view line) {
  if (!line.starts_with('[') || !isWellFormedUTF8(line)) return false;
  std::size_t close = line.find(']');
  if (close == npos || close == 1 || close > 1000 || close + 1 >= line.size() || line[close + 1] != ':') return false;
  std::string_view label = line.substr(1, close - 1);
  if (label.find_first_of("[\\") != npos || isBlank(label)) return false;
  std::string_view rest = line.substr(close + 2);
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
  if (rest.empty() || rest[0] == '<') return false;
  std::size_t destEnd = 0;
  while (destEnd < rest.size()) {
    auto c = static_cast<unsigned char>(rest[destEnd]);
    if (c <= ' ' || c == 0x7F) break;
    if (c == '(' || c == ')' || c == '\\') return false;
    ++destEnd;
  }
  std::string_view after = rest.substr(destEnd);
  if (isBlank(after)) return true;
  if (after[0] != ' ' && after[0] != '\t') return false;
  after.remove_prefix(after.find_first_not_of(" \t"));
  char open = after[0];
  char shut = open == '(' ? ')' : open;
  if (open != '"' && open != '\'' && open != '(') return false;
  std::size_t end = after.find(shut, 1);
  if (end == npos || after.substr(1, end - 1).find_first_of(open == '(' ? "(\\" : "\\") != npos) return false;
  return isBlank(after.substr(end + 1));
}

// Whether the "]:" at offset colon of a line may end a link reference
// definition's label: the label would start at the line's first character
// after white space and container marks, or on an earlier line. A "[" not
// escaped before the "]:" rules both out, since a label holds none.
bool mayEndLabel(std::string_view line, std::size_t colon) {
  std::size_t first = line.find_first_not_of(" \t>-+*0123456789.)");
  if (first == npos || first >= colon || line[first] == '[') return true;
  for (std::size_t i = line.find('[', first); i != npos && i < colon; i = line.find('[', i + 1)) {
    if (line[i - 1] != '\\') return false;
  }
  return true;
}

// A carriage return that is not part of "\r\n" ends a line too; the scan
// reads lines by "\n" only, so such a text is not cut.
bool hasLoneCarriageReturn(std::string_view text) {
  for (std::size_t i = text.find('\r'); i != npos; i = text.find('\r', i + 1)) {
    if (i + 1 == text.size() || text[i + 1] != '\n') return true;
  }
  return false;
}

// The scan over the text, one line at a time, following the blocks that
// may stay open over blank lines.
class cutter {
 public:
  cutter(std::string_view text, std::size_t pieceBytes) : text_(text), pieceBytes_(std::max<std::size_t>(1, pieceBytes)) {}

  std::optional<markdownPieces> run() {
    out_.definitionLines.emplace_back();
    codeLines_.emplace_back();
    std::size_t colon = text_.find("]:");
    bool prevBlank = true, prevDefinition = false;
    int line = 1;
    for (std::size_t pos = 0; pos < text_.size(); ++line) {
      auto [l, next] = lineAt(text_, pos);
      bool blank = isBlank(l);
      if (open_ == state::none && prevBlank && !blank && startsPiece(l) && pos - pieceStart_ >= pieceBytes_)
        cut(pos, line);
      bool definition = false;
      if (colon < next) {
        auto taken = classify(l, colon - pos, next, prevBlank || prevDefinition);
        if (!taken) return std::nullopt;
        definition = *taken == use::definition;
        if (*taken != use::text) {
          auto& lines = definition ? out_.definitionLines.back() : codeLines_.back();
          lines.push_back(line - pieceStartLine_ + 1);
        }
        if (definition) definitions_.push_back(l);
        colon = text_.find("]:", next);
      }
      follow(l, blank);
      prevBlank = blank;
      prevDefinition = definition;
      pos = next;
    }
    if (out_.pieces.empty()) return std::nullopt;
    out_.pieces.push_back(text_.substr(pieceStart_));
    return finish();
  }

 private:
  enum class state : std::uint8_t { none, fenced, html };
  enum class use : std::uint8_t { text, definition, code };

  void cut(std::size_t pos, int line) {
    out_.pieces.push_back(text_.substr(pieceStart_, pos - pieceStart_));
    out_.definitionLines.emplace_back();
    codeLines_.emplace_back();
    pieceStart_ = pos;
    pieceStartLine_ = line;
  }

  // What the line holding a "]:" is taken for; nothing when the scan
  // cannot be sure it is not a definition it cannot take.
  std::optional<use> classify(std::string_view line, std::size_t colon, std::size_t next, bool mayStartDefinition) {
    if (!mayEndLabel(line, colon)) return use::text;
    if (open_ != state::none) return use::code;
    if (!mayStartDefinition || !isPlainDefinition(line)) return std::nullopt;
    // The definition must end where the line does: the next line may not
    // continue it with a title or turn the paragraph into something else.
    if (next < text_.size()) {
      std::string_view after = lineAt(text_, next).text;
      if (!isBlank(after) && !isPlainDefinition(after)) return std::nullopt;
    }
    return use::definition;
  }

  // Moves the open-block state past the line.
  void follow(std::string_view line, bool blank) {
    switch (open_) {
      case state::fenced:
        if (closesFence(line, fence_)) open_ = state::none;
        return;
      case state::html:
        if (html_ == htmlKind::untilBlank ? blank : holdsEndMarker(html_, line)) open_ = state::none;
        return;
      case state::none:
        break;
    }
    if (auto f = fenceOpener(line)) {
      fence_ = *f;
      open_ = state::fenced;
      return;
    }
    auto rest = unindented(line);
    if (!rest || !rest->starts_with('<')) return;
    htmlStart start = htmlOpener(*rest);
    html_ = start.kind;
    if (start.kind == htmlKind::untilBlank || !holdsEndMarker(start.kind, rest->substr(start.markerFrom)))
      open_ = state::html;
  }

  std::optional<markdownPieces> finish() {
    std::size_t defBytes = 0;
    for (std::string_view d : definitions_) defBytes += d.size() + 2;
    out_.definitions.reserve(defBytes);
    for (std::string_view d : definitions_) out_.definitions.append(d).append("\n\n");
    out_.codeLines = std::move(codeLines_);
    out_.linesBeforePiece = static_cast<int>(2 * definitions_.size());
    return std::move(out_);
  }

  std::string_view text_;
  std::size_t pieceBytes_;
  std::size_t pieceStart_ = 0;
  int pieceStartLine_ = 1;
  state open_ = state::none;
  fence fence_{};
  htmlKind html_ = htmlKind::untilBlank;
  std::vector<std::string_view> definitions_;
  std::vector<std::vector<int>> codeLines_;
  markdownPieces out_;
};

// The last line of the piece that is not blank, and its number counted
// from 1 at the piece's start; 0 when every line is blank.
std::pair<std::string_view, int> lastTextLine(std::string_view piece) {
  std::size_t k = piece.find_last_not_of(" \t\r\n");
  if (k == npos) return {{}, 0};
  std::size_t start = piece.rfind('\n', k);
  start = start == npos ? 0 : start + 1;
  std::string_view line = lineAt(piece, start).text;
  auto before = piece.substr(0, start);
  return {line, 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'))};
}

// Whether the document's last block, fenced code or HTML, was closed
// before the end of the piece.
bool lastBlockClosed(cmark_node* last, int linesBefore, std::string_view piece) {
  int length = 0, offset = 0;
  char ch = 0;
  switch (cmark_node_get_type(last)) {
    case CMARK_NODE_CODE_BLOCK: {
      if (cmark_node_get_fenced(last, &length, &offset, &ch) == 0) return true;
      auto [line, number] = lastTextLine(piece);
      return number > 0 && linesBefore + number > cmark_node_get_start_line(last) &&
             closesFence(line, fence{ch, static_cast<std::size_t>(length)});
    }
    case CMARK_NODE_HTML_BLOCK: {
      const char* literal = cmark_node_get_literal(last);
      std::string_view html = literal == nullptr ? std::string_view() : std::string_view(literal);
      html.remove_prefix(std::min(html.size(), html.find_first_not_of(' ')));
      if (!html.starts_with('<')) return false;
      // The library's own end test has the last word: it does not find an
      // end marker on a line with malformed UTF-8 before it, and a block
      // it leaves open runs to the piece's last line, the blank one after
      // the marker (a block that a blank line ends stops before it).
      const int pieceLines = static_cast<int>(std::count(piece.begin(), piece.end(), '\n'));
      if (cmark_node_get_end_line(last) >= linesBefore + pieceLines) return false;
      htmlStart start = htmlOpener(html);
      if (start.kind == htmlKind::untilBlank) return true;
      // The block ends with the first line that holds its end marker, so
      // a closed block's last line holds one.
      if (html.ends_with('\n')) html.remove_suffix(1);
      if (html.ends_with('\r')) html.remove_suffix(1);
      std::size_t last = html.rfind('\n');
      last = last == npos ? std::min(html.size(), start.markerFrom) : last + 1;
      return holdsEndMarker(start.kind, html.substr(last));
    }
    default:
      return true;
  }
}

// The line ranges of the document's top-level code and HTML blocks, in
// order.
std::vector<std::pair<int, int>> codeRanges(cmark_node* doc) {
  std::vector<std::pair<int, int>> ranges;
  for (cmark_node* n = cmark_node_first_child(doc); n != nullptr; n = cmark_node_next(n)) {
    cmark_node_type type = cmark_node_get_type(n);
    if (type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK)
      ranges.emplace_back(cmark_node_get_start_line(n), cmark_node_get_end_line(n));
  }
  return ranges;
}

bool inRanges(const std::vector<std::pair<int, int>>& ranges, int line) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), std::pair<int, int>(line, INT32_MAX));
  return it != ranges.begin() && std::prev(it)->second >= line;
}

}  // namespace

std::optional<markdownPieces> cutMarkdown(std::string_view text, std::size_t pieceBytes) {
  if (text.starts_with("\xEF\xBB\xBF") || text.find("[^") != npos || hasLoneCarriageReturn(text)) return std::nullopt;
  return cutter(text, pieceBytes).run();
}

bool pieceEndsClosed(cmark_node* doc, const markdownPieces& cut, std::size_t piece) {
  const int before = cut.linesBeforePiece;
  // The definitions put before the piece write nothing when the library
  // takes them for definitions too; one it does not take (a title with
  // malformed UTF-8, say) would be written again before every piece.
  if (cmark_node* first = cmark_node_first_child(doc); first != nullptr && cmark_node_get_start_line(first) <= before)
    return false;
  // The last piece ends where the text does: what is open there is closed
  // by the end, as in one parse.
  bool followed = piece + 1 < cut.pieces.size();
  if (cmark_node* last = cmark_node_last_child(doc);
      followed && last != nullptr && !lastBlockClosed(last, before, cut.pieces[piece]))
    return false;
  const auto& definitions = cut.definitionLines[piece];
  const auto& code = cut.codeLines[piece];
  if (definitions.empty() && code.empty()) return true;
  auto ranges = codeRanges(doc);
  return std::none_of(definitions.begin(), definitions.end(), [&](int l) { return inRanges(ranges, before + l); }) &&
         std::all_of(code.begin(), code.end(), [&](int l) { return inRanges(ranges, before + l); });
}

}  // namespace velmo
