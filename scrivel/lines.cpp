// Cutting the source into lines, the line grammar and the line consumers.
#include <algorithm>

#include "platform/fmt/quote.hpp"
#include "scrivel/callout.hpp"
#include "scrivel/conditional.hpp"
#include "scrivel/include_select.hpp"
#include "platform/os/os.hpp"
#include "scrivel/parser.hpp"
#include "scrivel/text_util.hpp"

namespace scrivel {

using namespace textutil;

namespace {

// Removes trailing white space and any trailing byte sequence that is not
// valid UTF-8 or that is the replacement character U+FFFD.
std::string_view trimLineEnd(std::string_view s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') {
      s.remove_suffix(1);
      continue;
    }
    if (c < 0x80) break;
    // Find the start of the last sequence: at most three continuation bytes back.
    std::size_t start = s.size() - 1;
    for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++k) --start;
    std::size_t len = 0;
    char32_t r = platform::decodeRune(s.substr(start), len);
    if (start + len == s.size()) {
      if (r != 0xFFFD) break;  // a valid character ends the line
      s.remove_suffix(len);    // a literal U+FFFD
    } else {
      s.remove_suffix(1);  // an invalid tail byte
    }
  }
  return s;
}

bool isOneOf(int kind, std::initializer_list<int> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

bool allSame(std::string_view s) {
  for (char c : s)
    if (c != s[0]) return false;
  return true;
}

// A description-list item: "::" not escaped, after the first byte.
bool isDescriptionItem(std::string_view s) {
  if (s.size() <= 2) return false;
  // Most lines hold no "::" at all, which one library search tells. The
  // marker ends the term: the line ends or a blank follows it (and its
  // further colons), so "ifdef::name[]" in running text is no term.
  for (auto at = s.find("::", 1); at != std::string_view::npos; at = s.find("::", at + 2)) {
    std::size_t end = at + 2;
    while (end < s.size() && s[end] == ':') ++end;
    if ((end == s.size() || isBlank(s[end])) && indexUnescape(s, "::", 1) != std::string_view::npos) return true;
    at = end - 2;
  }
  // ";;" marks a term only at the end of the line or before a blank.
  if (s.find(";;", 1) == std::string_view::npos) return false;
  auto at = indexUnescape(s, ";;", 1);
  return at != std::string_view::npos && (at + 2 == s.size() || isBlank(s[at + 2]));
}

bool isAdmonitionLine(std::string_view s) {
  for (std::string_view w : {"CAUTION", "IMPORTANT", "NOTE", "TIP", "WARNING"}) {
    if (s.size() > w.size() + 1 && s.starts_with(w) && s[w.size()] == ':' && isBlank(s[w.size() + 1])) return true;
  }
  return false;
}

// Characters, not bytes: an underline matches the title as a reader sees it.
std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The level of a two-line section title whose title line is `title` and
// whose next line is `under`, or -1: a line of one of "=-~^+" as long as
// the title, give or take two characters.
int setextLevel(std::string_view title, std::string_view under) {
  if (title.empty() || under.size() < 2 || !allSame(under)) return -1;
  if (isBlank(title[0]) || title[0] == '.') return -1;
  static constexpr std::string_view marks = "=-~^+";
  auto level = marks.find(under[0]);
  if (level == std::string_view::npos) return -1;
  const auto n = static_cast<long>(runeCount(title));
  const auto u = static_cast<long>(under.size());
  if (n < u - 2 || n > u + 2) return -1;
  return static_cast<int>(level);
}

}  // namespace

std::string_view sectionTitleText(std::string_view line) {
  if (line.empty()) return line;
  const char marker = line[0];
  std::size_t n = 0;
  while (n < line.size() && line[n] == marker) ++n;
  std::string_view title = trim(line.substr(n));
  std::size_t close = 0;
  while (close < title.size() && title[title.size() - 1 - close] == marker) ++close;
  if (close == n && close < title.size() && isBlank(title[title.size() - 1 - close]))
    title = trim(title.substr(0, title.size() - close));
  return title;
}

std::optional<parsedLine> documentParser::setextTitle(const parsedLine& l, std::string_view closing) {
  if (l.kind != lineKindText || todo_.empty()) return std::nullopt;
  if (!closing.empty() && todo_.back().text == closing) return std::nullopt;
  int level = setextLevel(l.text, todo_.back().text);
  if (level < 0) return std::nullopt;
  todo_.pop_back();
  ++lineNum;
  std::string& oneLine = included_.emplace_back(static_cast<std::size_t>(level) + 1, '=');
  oneLine += ' ';
  oneLine += l.text;
  last_.text = oneLine;
  return whatKindOfLine(oneLine);
}

bool documentParser::isTitleAttributeLine(const parsedLine& l) {
  if (l.kind != lineKindID && l.kind != lineKindIDShort && l.kind != lineKindAttributeElement &&
      l.kind != lineKindStyleClass) {
    return false;
  }
  if (todo_.empty()) return false;
  std::string_view next = todo_.back().text;
  if (next.starts_with("= ")) return true;
  return todo_.size() > 1 && setextLevel(next, todo_[todo_.size() - 2].text) == 0;
}

bool documentParser::nextLineOpensBlock() {
  if (todo_.empty()) return false;
  const int saved = kind;
  const int k = whatKindOfLine(todo_.back().text).kind;
  kind = saved;
  return k == elKindBlockListing || k == elKindBlockLiteral || k == elKindBlockExample || k == elKindBlockSidebar ||
         k == elKindBlockQuote || k == elKindBlockPassthrough || k == elKindTable || k == elKindBlockOpen;
}

documentParser::documentParser(Document& d, std::string_view content) : doc(d) {
  // CR LF becomes LF: the CR is trailing white space of its line and is
  // removed with it, so splitting at LF and trimming is enough.
  // The lines are taken from the back of todo_, so the first line goes
  // last: they are counted, cut in order into room made once (a large
  // document's lines would otherwise be copied into ever larger blocks,
  // each one new memory), then reversed in place.
  std::size_t count = 1;
  for (auto nl = content.find('\n'); nl != std::string_view::npos; nl = content.find('\n', nl + 1)) ++count;
  todo_.reserve(count);
  std::size_t start = 0;
  while (true) {
    auto nl = content.find('\n', start);
    std::string_view l = content.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    todo_.push_back(srcLine{trimLineEnd(l), 0, 0});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::reverse(todo_.begin(), todo_.end());
}

std::optional<parsedLine> documentParser::line() {
  prevKind = kind;
  while (!todo_.empty()) {
    last_ = todo_.back();
    todo_.pop_back();
    haveLast_ = true;
    curDepth_ = last_.depth;
    ++lineNum;
    auto cond = parseConditional(doc, last_.text);
    if (!cond) {
      // "\ifdef::a[]" shows the directive itself, without the backslash.
      if (last_.text.starts_with('\\') && parseConditional(doc, last_.text.substr(1))) last_.text.remove_prefix(1);
      return whatKindOfLine(last_.text);
    }
    // A directive line never reaches the parsers: it keeps or drops what
    // it guards, and an inline directive becomes its text when it holds.
    if (cond->form == conditionalLine::Inline && cond->holds) {
      last_.text = cond->text;
      return whatKindOfLine(last_.text);
    }
    if (cond->form == conditionalLine::Open && !cond->holds) skipConditional();
  }
  return std::nullopt;
}

void documentParser::skipConditional() {
  int depth = 1;
  while (!todo_.empty()) {
    std::string_view text = todo_.back().text;
    todo_.pop_back();
    ++lineNum;
    auto cond = parseConditional(doc, text);
    if (!cond) continue;
    if (cond->form == conditionalLine::Open) ++depth;
    if (cond->form == conditionalLine::Close && --depth == 0) return;
  }
}

void documentParser::stepBack() {
  if (!haveLast_) return;
  todo_.push_back(last_);
  haveLast_ = false;
  --lineNum;
}

parsedLine documentParser::whatKindOfLine(std::string_view l) {
  parsedLine out{l, {}, l, lineKindText};
  auto set = [&](int k) {
    out.kind = k;
    kind = k;
    return out;
  };
  if (l.empty()) return set(lineKindEmpty);
  if (l.starts_with("////")) return set(lineKindBlockComment);
  if (l.starts_with("//")) return set(lineKindComment);
  if (l == "--") return set(elKindBlockOpen);
  if (l == "'''" || l == "---" || l == "***") return set(lineKindHorizontalRule);
  if (l == "<<<") return set(lineKindPageBreak);
  if (l == "* * *" || l == "- - -") return set(lineKindHorizontalRule);
  if (l == "toc::[]") return set(elKindMacroTOC);
  if (l == "[listing]") return set(elKindBlockListingNamed);
  if (l == "[literal]") return set(elKindBlockLiteralNamed);
  if (l.size() > 3 && allSame(l)) {
    switch (l[0]) {
      case '*': return set(elKindBlockSidebar);
      case '+': return set(elKindBlockPassthrough);
      case '-': return set(elKindBlockListing);
      case '.': return set(elKindBlockLiteral);
      case '=': return set(elKindBlockExample);
      case '_': return set(elKindBlockQuote);
      default: break;
    }
  }
  if (l.size() >= 4 && (l[0] == '|' || l[0] == '!' || l[0] == ',' || l[0] == ':') && l.substr(1, 3) == "===")
    return set(elKindTable);
  if (l.starts_with("image::")) return set(elKindBlockImage);
  if (l.starts_with("include::")) return set(lineKindInclude);
  if (l.starts_with("video::")) return set(elKindBlockVideo);
  if (l.starts_with("audio::")) return set(elKindBlockAudio);
  if (isAdmonitionLine(l)) return set(lineKindAdmonition);

  std::string_view s = l;
  if (isBlank(l[0])) {
    std::size_t n = 0;
    while (n < l.size() && isBlank(l[n])) ++n;
    out.ind = l.substr(0, n);
    out.rest = s = l.substr(n);
    if (isDescriptionItem(s)) return set(elKindListDescriptionItem);
    if (s.empty() || (s[0] != '*' && s[0] != '-' && s[0] != '.')) return set(elKindLiteralParagraph);
  }

  switch (s[0]) {
    case '#':
    case '=': {
      std::size_t w = 0;
      while (w < s.size() && !isSpace(s[w])) ++w;
      std::string_view word = s.substr(0, w);
      if (word.size() > 6 || !allSame(word)) return set(lineKindText);
      int k = elKindSectionL0 + static_cast<int>(word.size()) - 1 + doc.Attributes.LevelOffset;
      if (k < elKindSectionL0 || k > elKindSectionL5) k = elKindText;
      return set(k);
    }
    case '*':
    case '-': {
      if (s.size() < 2) return set(lineKindText);
      std::size_t n = 0;
      while (n < s.size() && s[n] == s[0]) ++n;
      if (n < s.size() && isBlank(s[n])) return set(elKindListUnorderedItem);
      if (n == s.size() && s[0] == '-' && n > 3) return set(elKindBlockListing);
      if (isDescriptionItem(s)) return set(elKindListDescriptionItem);  // "--help::"
      return set(lineKindText);
    }
    case '.': {
      if (s.size() == 1) return set(lineKindText);
      // A title may begin with a letter, a digit or inline markup (".`code`",
      // ".\"Quoted\"", ".*Bold*"), never with a blank or another dot.
      if (isAlnum(s[1]) || s[1] == '`' || s[1] == '"' || s[1] == '\'' || s[1] == '*' || s[1] == '_' ||
          s[1] == '+' || s[1] == '{' || s[1] == '(' ||
          static_cast<unsigned char>(s[1]) >= 0x80) {
        return set(lineKindBlockTitle);
      }
      if (s.find_first_of(" \t") != std::string_view::npos) return set(elKindListOrderedItem);
      return set(lineKindText);
    }
    case ':':
      return set(lineKindAttribute);
    case '[': {
      if (s.back() != ']') return set(isDescriptionItem(s) ? elKindListDescriptionItem : lineKindText);
      if (s.size() >= 5 && s[1] == '[' && s[s.size() - 2] == ']') return set(lineKindID);
      if (s.size() < 4) return set(lineKindAttributeElement);
      if (s[1] == '#') return set(lineKindIDShort);
      if (s[1] == '.') return set(lineKindStyleClass);
      return set(lineKindAttributeElement);
    }
    default:
      if (s == "+") return set(lineKindListContinue);
      if (explicitOrderedLevel(s) > 0 || calloutItemNumber(s) >= 0) return set(elKindListOrderedItem);
      if (isDescriptionItem(s)) return set(elKindListDescriptionItem);
      return set(lineKindText);
  }
}

std::optional<parsedLine> documentParser::skipCommentAndEmptyLine() {
  while (true) {
    auto l = line();
    if (!l) return std::nullopt;
    if (l->kind == lineKindBlockComment) {
      parseIgnoreCommentBlock();
      continue;
    }
    if (l->kind == lineKindComment || l->kind == lineKindEmpty) continue;
    return l;
  }
}

void documentParser::parseIgnoreCommentBlock() {
  while (auto l = line()) {
    if (l->text.size() >= 4 && l->text.starts_with("////")) return;
  }
}

std::optional<parsedLine> documentParser::consumeLinesUntil(element* el, int closeKind,
                                                            std::initializer_list<int> terms) {
  const bool keepComments =
      closeKind == elKindLiteralParagraph || closeKind == elKindBlockListing || closeKind == elKindBlockListingNamed;
  while (auto l = line()) {
    if (l->kind == lineKindBlockComment) {
      parseIgnoreCommentBlock();
      continue;
    }
    if (l->kind == lineKindComment) {
      if (keepComments) {
        el->raw += l->text;
        el->raw += '\n';
      }
      continue;
    }
    if (l->kind == closeKind && l->rest == el->block().src) {
      trimRightInPlace(el->raw, " \n");
      return std::nullopt;
    }
    if (isOneOf(l->kind, terms)) return l;
    if (l->kind == lineKindInclude && canInclude()) {
      if (auto inc = parseInclude(doc, l->text, includeDir())) {
        if (include(*inc)) continue;
      }
    }
    if (el->kind == elKindBlockListing || el->kind == elKindBlockLiteral || el->kind == elKindBlockPassthrough) {
      el->raw += l->ind;
    } else if (el->kind == elKindParagraph && !l->ind.empty()) {
      el->raw += ' ';
    }
    el->raw += l->rest;
    el->raw += '\n';
  }
  return std::nullopt;
}

std::optional<parsedLine> documentParser::consumeLiteralParagraph(element* el, std::string_view firstInd,
                                                                  std::initializer_list<int> terms) {
  while (auto l = line()) {
    if (!firstInd.empty() && l->ind.starts_with(firstInd)) {
      el->raw += l->ind.substr(firstInd.size());
    } else if (!l->ind.empty()) {
      el->raw += l->ind.substr(1);
    } else if (isOneOf(l->kind, terms)) {
      el->raw = applySubstitutions(doc, el->raw);
      return l;
    }
    el->raw += l->rest;
    el->raw += '\n';
  }
  el->raw = applySubstitutions(doc, el->raw);
  return std::nullopt;
}

bool documentParser::hasPreamble() {
  const int savedKind = kind;
  bool answer = false;
  int count = 0;
  for (auto it = todo_.rbegin(); it != todo_.rend(); ++it) {
    int k = whatKindOfLine(it->text).kind;
    // An attribute list belongs to the block after it.
    if (k == lineKindEmpty || k == lineKindAttributeElement || k == lineKindStyleClass) continue;
    // A two-line title begins a block: after an empty line or first.
    const bool blockStart = it == todo_.rbegin() || (it - 1)->text.empty();
    if (k == lineKindText && blockStart && it + 1 != todo_.rend() && setextLevel(it->text, (it + 1)->text) > 0) {
      answer = count > 0;
      break;
    }
    if ((k >= elKindSectionL1 && k <= elKindSectionL5) || k == lineKindID || k == lineKindIDShort) {
      answer = count > 0;
      break;
    }
    ++count;
  }
  kind = savedKind;
  return answer;
}

void documentParser::parseMultiline(std::string& out) {
  while (!todo_.empty()) {
    // An empty line ends the value and is left for the caller (in the
    // header it ends the header).
    if (todo_.back().text.empty()) return;
    auto l = line();
    std::string_view t = l->text;
    if (t.ends_with('\\')) {
      out += t.substr(0, t.size() - 1);
      continue;
    }
    out += t;
    return;
  }
}

std::string_view documentParser::includeDir() const {
  if (last_.file == 0 || last_.file > dirs_.size()) return doc.docdir;
  return dirs_[last_.file - 1];
}

bool documentParser::include(const elementInclude& inc, bool shiftSections) {
  if (!canInclude()) return false;
  std::string& text = included_.emplace_back();
  text.reserve(inc.content.size());
  for (std::size_t i = 0; i < inc.content.size(); ++i) {
    if (inc.content[i] == '\r' && i + 1 < inc.content.size() && inc.content[i + 1] == '\n') continue;
    text += inc.content[i];
  }
  text = selectIncluded(inc.attrs, text);
  trimRightInPlace(text, "\n");
  // Lines of the included file resolve their own includes against its
  // directory (past the index range, against the document's).
  std::uint16_t file = 0;
  if (dirs_.size() < 0xFFFF) {
    dirs_.push_back(platform::os::Dir(inc.fpath));
    file = static_cast<std::uint16_t>(dirs_.size());
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    parts.push_back(std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  const auto depth = static_cast<std::uint8_t>(curDepth_ + 1);
  // leveloffset=+1 shifts the sections of the included lines only: entries
  // around them set the offset and take it back.
  const smallString* offset = inc.attrs.attr("leveloffset");
  std::string_view shift = offset != nullptr ? trim(std::string_view(*offset)) : std::string_view{};
  if (!shiftSections) shift = {};
  if (!shift.empty()) {
    const bool relative = shift.starts_with('+') || shift.starts_with('-');
    std::string& after = included_.emplace_back(":leveloffset: ");
    if (relative) {
      after += shift.starts_with('-') ? '+' : '-';
      after += shift.substr(1);
    } else {
      after += std::to_string(doc.Attributes.LevelOffset);
    }
    todo_.push_back(srcLine{after, depth, file});
    todo_.push_back(srcLine{{}, depth, file});  // ends a paragraph before the entry
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo_.push_back(srcLine{*it, depth, file});
  if (!shift.empty()) {
    std::string& before = included_.emplace_back(":leveloffset: ");
    before += shift;
    todo_.push_back(srcLine{before, depth, file});
  }
  haveLast_ = false;  // the directive line is gone; it cannot be stepped back to
  return true;
}

}  // namespace scrivel
