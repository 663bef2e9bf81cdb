// Element-level helpers of the block parser: quoted paragraphs,
// admonitions, role lines and the image, video and audio block macros.
#include "scrivel/document.hpp"
#include "scrivel/text_util.hpp"

namespace scrivel {

using namespace textutil;

namespace {

// The pieces are views into s, which must outlive them unchanged. N newlines give N+1 pieces: an
// empty string gives one empty piece, and a trailing newline adds an empty last one.
std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Expects upper case. An empty result means the word is not known, and both callers then use the
// upper-cased word itself as label.
std::string_view admonitionLabel(std::string_view upper) {
  if (upper == "TIP") return "Tip";
  if (upper == "NOTE") return "Note";
  if (upper == "CAUTION") return "Caution";
  if (upper == "WARNING") return "Warning";
  if (upper == "IMPORTANT") return "Important";
  return {};
}

// True for an empty string as well, which is why image::a.png[Alt,,200] gets an empty width and a
// height of 200. Spaces are not digits, so " 300" is refused.
bool allDigits(std::string_view s) {
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

// The bracketed part of a block macro: the index of the first "[" and of
// the first "]", which must follow it.
bool macroBrackets(std::string_view text, std::size_t& open, std::size_t& close) {
  // Both positions are written even when the answer is false, so callers must check the result
  // before using them. In a.png]x[ the closing bracket comes first and the test fails.
  open = text.find('[');
  close = text.find(']');
  return open != std::string_view::npos && close != std::string_view::npos && close > open;
}

}  // namespace

void element::postParseParagraph(const element* container) {
  // A paragraph already styled as a quote, or lying directly in a quote block, is not converted a
  // second time.
  if (hasStyle(styleQuote)) return;
  if (container != nullptr && container->kind == elKindBlockQuote) return;
  // Without this the newline ending the paragraph would yield an empty last line, and the
  // attribution line would not be found.
  trimRightInPlace(raw, " \t\n");
  // A quoted paragraph opens with a double quote: most paragraphs do not,
  // and need not be cut into lines to tell.
  if (!raw.starts_with("\"")) return;
  auto lines = splitLines(raw);
  if (lines.size() >= 2) postParseParagraphAsQuote(lines);
}

// Expects lines to be views into raw. All checks come before the first change, so a false answer
// leaves the element an ordinary paragraph.
bool element::postParseParagraphAsQuote(const std::vector<std::string_view>& lines) {
  const std::size_t n = lines.size();
  if (n < 2) return false;
  std::string_view lastLine = lines[n - 1];
  // At least two characters must follow the dashes and the blank: "-- b" has four characters and
  // is refused, "-- bc" passes.
  if (lastLine.size() <= 4 || !lastLine.starts_with("--") || !isBlank(lastLine[2])) return false;
  if (!lines[0].starts_with('"')) return false;
  if (!lines[n - 2].ends_with('"')) return false;

  // A copy is needed because lastLine points into raw, which is replaced before the attribution is
  // split.
  std::string attribution(lastLine.substr(3));
  std::string rebuilt;
  rebuilt.reserve(raw.size());
  for (std::size_t i = 0; i + 1 < n; ++i) {
    std::string_view l = lines[i];
    if (i == 0) l.remove_prefix(1);
    // With two lines the first is also the last of the quote and loses both marks. If it was a
    // single mark, nothing remains after the first removal, hence the test for empty before
    // back().
    if (i == n - 2 && !l.empty() && l.back() == '"') l.remove_suffix(1);
    rebuilt += l;
    rebuilt += '\n';
  }
  // The views in lines must not be read after this assignment.
  raw = std::move(rebuilt);
  kind = elKindBlockQuote;
  std::string_view a = attribution;
  auto comma = a.find(',');
  // Without a comma the whole text is the attribution and no citation is set. "Ann Author, The
  // Book" is split and both parts are trimmed.
  editLists().Attrs.insert_or_assign("attribution", std::string(trim(a.substr(0, comma))));
  if (comma != std::string_view::npos) editLists().Attrs.insert_or_assign("citation", std::string(trim(a.substr(comma + 1))));
  return true;
}

// "NOTE: Remember this" gives the role note, the label Note and the first line of the body.
// Without a colon the whole line is taken as the name and the body starts with an empty line.
void element::parseLineAdmonition(std::string_view line) {
  auto colon = line.find(':');
  std::string_view name = line.substr(0, colon);
  addRole(toLower(name));
  std::string upper = toUpper(name);
  std::string_view label = admonitionLabel(upper);
  editBlock().rawLabel = label.empty() ? upper : std::string(label);
  if (colon != std::string_view::npos) raw += trim(line.substr(colon + 1));
  // Later lines of the paragraph are appended to raw, so this one has to be ended here.
  raw += '\n';
}

// Counterpart of parseLineAdmonition for a style given in an attribute list: it sets role and
// label but leaves raw alone, as the body is still to be read.
void element::setStyleAdmonition(std::string_view s) {
  addRole(toLower(s));
  std::string upper = toUpper(s);
  std::string_view label = admonitionLabel(upper);
  editBlock().rawLabel = label.empty() ? upper : std::string(label);
}

void element::parseStyleClass(std::string_view line) {
  line = trim(line, "[]");
  std::size_t start = 0;
  while (true) {
    auto dot = line.find('.', start);
    // For [.r1.r2] the piece before the first dot is empty, and addRole discards it.
    addRole(line.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
}

// Takes the text after the macro name, unlike the video and audio parsers, which get the whole
// line and cut the name off themselves.
bool element::parseBlockImage(Document& doc, std::string_view text) {
  std::size_t open = 0, close = 0;
  // Fails before anything is stored, so the caller can turn the same element into a paragraph.
  if (!macroBrackets(text, open, close)) return false;
  std::string target = applySubstitutions(doc, trimRight(text.substr(0, open), " \t"));
  editLists().Attrs.insert_or_assign("src", target);

  std::string_view inner = text.substr(open + 1, close - open - 1);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    auto comma = inner.find(',', start);
    pieces.push_back(inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }

  // The loop above pushes at least one piece, even for empty brackets, so pieces[0] exists.
  std::string alt(trim(pieces[0]));
  if (alt.empty()) {
    // An empty alt text is taken from the target up to its first dot: x.png gives x, while pic has
    // no dot and leaves it empty.
    if (target.size() > 1 && target.find('.', 1) != std::string::npos) alt = target.substr(0, target.find('.'));
  }
  editLists().Attrs.insert_or_assign("alt", alt);

  bool widthTaken = false;
  // Sizes count by position and only when the width piece is all digits. A height needs a width
  // piece before it, though that may be empty.
  if (pieces.size() > 1 && allDigits(pieces[1])) {
    editLists().Attrs.insert_or_assign("width", std::string(pieces[1]));
    widthTaken = true;
    if (pieces.size() > 2 && allDigits(pieces[2])) editLists().Attrs.insert_or_assign("height", std::string(pieces[2]));
  }
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (i == 1 && widthTaken) continue;
    std::string_view p = pieces[i];
    auto eq = p.find('=');
    // Pieces without an equals sign are dropped here, among them a height already stored above.
    if (eq == std::string_view::npos) continue;
    std::string name(trim(p.substr(0, eq)));
    std::string_view value = p.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (name == "link") {
      editLists().Attrs.insert_or_assign("link", applySubstitutions(doc, value));
    } else if (name == "role" || name == "align" || name == "float") {
      // These three names end up as roles and not as attributes, so align=center adds text-center.
      addRole(value == "center" ? std::string_view("text-center") : value);
    } else {
      editLists().Attrs.insert_or_assign(name, std::string(value));
    }
  }
  return true;
}

bool element::parseBlockVideo(Document& doc, std::string_view line) {
  // substr throws when the start lies beyond the end, so a line no longer than the seven
  // characters of the macro name becomes empty text and fails the bracket test.
  std::string_view text = line.size() > 7 ? line.substr(7) : std::string_view{};
  std::size_t open = 0, close = 0;
  if (!macroBrackets(text, open, close)) return false;
  editLists().Attrs.insert_or_assign("src", applySubstitutions(doc, trimRight(text.substr(0, open), " \t")));
  // Runs after src is stored, so a src in the brackets replaces the macro's target.
  parseElementAttribute(text.substr(open, close - open + 1));
  return true;
}

bool element::parseBlockAudio(Document& doc, std::string_view line) {
  std::string_view text = line.size() > 7 ? line.substr(7) : std::string_view{};
  std::size_t open = 0, close = 0;
  if (!macroBrackets(text, open, close)) return false;
  parseElementAttribute(text.substr(open, close - open + 1));
  // Set after the list, the reverse of the video order: here the macro's target replaces a src
  // from the brackets.
  editLists().Attrs.insert_or_assign("src", applySubstitutions(doc, trimRight(text.substr(0, open), " \t")));
  return true;
}

}  // namespace scrivel
