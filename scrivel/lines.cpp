// Cutting the source into lines, the line grammar and the line consumers.
#include <algorithm>

#include "platform/fmt/quote.hpp"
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
  // Most lines hold no "::" at all, which one library search tells.
  if (s.size() <= 2 || s.find("::", 1) == std::string_view::npos) return false;
  return indexUnescape(s, "::", 1) != std::string_view::npos;
}

bool isAdmonitionLine(std::string_view s) {
  for (std::string_view w : {"CAUTION", "IMPORTANT", "NOTE", "TIP", "WARNING"}) {
    if (s.size() > w.size() + 1 && s.starts_with(w) && s[w.size()] == ':' && isBlank(s[w.size() + 1])) return true;
  }
  return false;
}

}  // namespace

documentParser::documentParser(Document& d, std::string_view content) : doc(d) {
  // CR LF becomes LF: the CR is trailing white space of its line and is
  // removed with it, so splitting at LF and trimming is enough.
  std::vector<srcLine> lines;
  std::size_t start = 0;
  while (true) {
    auto nl = content.find('\n', start);
    std::string_view l = content.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    lines.push_back(srcLine{trimLineEnd(l), 0});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  todo_.assign(lines.rbegin(), lines.rend());
}

std::optional<parsedLine> documentParser::line() {
  prevKind = kind;
  if (todo_.empty()) return std::nullopt;
  last_ = todo_.back();
  todo_.pop_back();
  haveLast_ = true;
  curDepth_ = last_.depth;
  ++lineNum;
  return whatKindOfLine(last_.text);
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
  if (l.starts_with("|===")) return set(elKindTable);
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
      return set(lineKindText);
    }
    case '.': {
      if (s.size() == 1) return set(lineKindText);
      if (isAlnum(s[1])) return set(lineKindBlockTitle);
      if (s.find_first_of(" \t") != std::string_view::npos) return set(elKindListOrderedItem);
      return set(lineKindText);
    }
    case ':':
      return set(lineKindAttribute);
    case '[': {
      if (s.back() != ']') return set(lineKindText);
      if (s.size() >= 5 && s[1] == '[' && s[s.size() - 2] == ']') return set(lineKindID);
      if (s.size() < 4) return set(lineKindAttributeElement);
      if (s[1] == '#') return set(lineKindIDShort);
      if (s[1] == '.') return set(lineKindStyleClass);
      return set(lineKindAttributeElement);
    }
    default:
      if (s == "+") return set(lineKindListContinue);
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
      if (auto inc = parseInclude(doc, l->text)) {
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
    if (k == lineKindEmpty) continue;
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

bool documentParser::include(const elementInclude& inc) {
  if (!canInclude()) return false;
  std::string& text = included_.emplace_back();
  text.reserve(inc.content.size());
  for (std::size_t i = 0; i < inc.content.size(); ++i) {
    if (inc.content[i] == '\r' && i + 1 < inc.content.size() && inc.content[i + 1] == '\n') continue;
    text += inc.content[i];
  }
  trimRightInPlace(text, "\n");
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    parts.push_back(std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  const auto depth = static_cast<std::uint8_t>(curDepth_ + 1);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo_.push_back(srcLine{*it, depth});
  haveLast_ = false;  // the directive line is gone; it cannot be stepped back to
  return true;
}

}  // namespace scrivel
