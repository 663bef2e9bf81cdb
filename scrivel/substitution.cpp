// Attribute references, the block substitution and the pass macro
// substitutions.
#include "scrivel/substitution.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/fmt/html.hpp"
#include "scrivel/html_writer.hpp"
#include "scrivel/macro.hpp"
#include "scrivel/text_util.hpp"

namespace scrivel {

namespace {

using textutil::isLetter;
using textutil::isSpace;

constexpr std::size_t npos = std::string_view::npos;

// The special characters of element text, and "{", where an attribute
// reference may start (kept as it is when it starts none).
constexpr platform::ByteEscapes kSpecialsAndRefs = [] {
  platform::ByteEscapes t = platform::htmlTextEscapes;
  t.set('{', "{");
  return t;
}();

struct builtinEntry {
  std::string_view name;
  std::string_view value;
};

// Sorted by name for binary search.
// "cpp" and "pp" are written as references so that their plus signs can
// never pair with others into a passthrough.
constexpr std::array<builtinEntry, 30> builtinChars{{
    {"amp", "&"},
    {"apos", "&#39;"},
    {"asterisk", "*"},
    {"backslash", "\\"},
    {"backtick", "`"},
    {"blank", ""},
    {"brvbar", "&#166;"},
    {"caret", "^"},
    {"cpp", "C&#43;&#43;"},
    {"deg", "&#176;"},
    {"empty", ""},
    {"endsb", "]"},
    {"gt", ">"},
    {"ldquo", "&#8220;"},
    {"lsquo", "&#8216;"},
    {"lt", "<"},
    {"nbsp", "&#160;"},
    {"plus", "&#43;"},
    {"pp", "&#43;&#43;"},
    {"quot", "&#34;"},
    {"rdquo", "&#8221;"},
    {"rsquo", "&#8217;"},
    {"sp", " "},
    {"startsb", "["},
    {"tilde", "~"},
    {"two-colons", "::"},
    {"two-semicolons", ";;"},
    {"vbar", "|"},
    {"wj", "&#8288;"},
    {"zwsp", "&#8203;"},
}};

// Scans from `from` for the first "}" not escaped by a backslash and
// collects the unescaped name. A backslash toggles a local mark and is
// dropped (an escaped backslash yields one backslash); an escaped "}" is
// taken as text; any other byte is taken and clears the mark.
//
// Attribute names are made of letters, digits, "_", "-" and "!", so a name
// can never contain "{": the scan gives up at the next "{". That keeps a run
// of unclosed braces linear instead of rescanning the rest for each one.
std::optional<std::pair<std::string, std::size_t>> scanRefName(std::string_view text, std::size_t from) {
  std::string name;
  bool mark = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (mark) name += '\\';
      mark = !mark;
      continue;
    }
    if (c == '}' && !mark) return std::make_pair(std::move(name), i);
    if (c == '{') return std::nullopt;
    name += c;
    mark = false;
  }
  return std::nullopt;
}

bool isEmailName(std::string_view name) { return name == "email" || name.starts_with("email_"); }

}  // namespace

std::optional<std::string_view> builtinCharAttribute(std::string_view name) {
  auto it = std::lower_bound(builtinChars.begin(), builtinChars.end(), name,
                             [](const builtinEntry& e, std::string_view n) { return e.name < n; });
  if (it == builtinChars.end() || it->name != name) return std::nullopt;
  return it->value;
}

std::optional<attrRef> resolveAttrRef(const Document& doc, std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '{') return std::nullopt;
  auto scanned = scanRefName(text, pos + 1);
  if (!scanned) return std::nullopt;
  attrRef ref;
  ref.name = textutil::toLower(textutil::trim(scanned->first));
  ref.end = scanned->second + 1;
  if (auto b = builtinCharAttribute(ref.name)) {
    ref.value = *b;
    ref.builtin = true;
    return ref;
  }
  const std::string* v = doc.Attributes.get(ref.name);
  if (v == nullptr) return std::nullopt;
  if (isEmailName(ref.name)) {
    ref.value.reserve(v->size() * 2 + 9);
    ref.value += "mailto:";
    ref.value += *v;
    ref.value += '[';
    ref.value += *v;
    ref.value += ']';
  } else {
    ref.value = *v;
  }
  return ref;
}

std::optional<std::string> parseAttrRef(const Document& doc, std::string_view text, std::size_t pos) {
  auto ref = resolveAttrRef(doc, text, pos);
  if (!ref) return std::nullopt;
  std::string out = std::move(ref->value);
  out += text.substr(ref->end);
  return out;
}

bool attrSpliceBudget::take(const attrRef& ref) {
  if (ref.builtin) return true;
  auto it = counts_.find(ref.name);
  if (it == counts_.end()) it = counts_.emplace(ref.name, 0).first;
  if (it->second >= maxAttrRefSplices) return false;
  ++it->second;
  return true;
}

std::size_t spliceText::splice(std::size_t from, std::size_t end, std::string_view value) {
  end = std::min(end, buf_.size());
  if (value.size() <= end) {
    // Everything before `end` is consumed: write the value right before the
    // rest. The value never aliases buf_ (callers pass their own copy).
    std::size_t start = end - value.size();
    std::copy(value.begin(), value.end(), buf_.begin() + static_cast<std::ptrdiff_t>(start));
    return start;
  }
  (void)from;
  // Not enough room: rebuild with a gap in front so that later splices fit.
  std::size_t rest = buf_.size() - end;
  std::size_t gap = std::max(value.size(), rest);
  std::string nb;
  nb.reserve(gap + value.size() + rest);
  nb.append(gap, '\0');
  nb.append(value);
  nb.append(buf_, end, rest);
  buf_ = std::move(nb);
  return gap;
}

std::string applySubstitutions(Document& doc, std::string_view text) {
  text = textutil::trimRight(text, " \n");
  // Without a "{" there is no reference to resolve (a link's address, most
  // often): only the special characters, with no copy to splice in.
  if (text.find('{') == npos) return platform::escapeWith(text, platform::htmlTextEscapes);
  spliceText content(text);
  attrSpliceBudget budget;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t i = 0;
  while (i < content.size()) {
    std::string_view buf = content.buf();
    std::size_t stop = platform::skipPlain(buf, i, kSpecialsAndRefs.stopASCII.data());
    out.append(buf.substr(i, stop - i));
    i = stop;
    if (i == buf.size()) break;
    if (buf[i] == '{') {
      auto ref = resolveAttrRef(doc, content.buf(), i);
      if (ref && budget.take(*ref) && (ref->builtin || doc.spendExpansion(ref->value.size()))) {
        // Character attributes whose value is already an entity go out
        // as they are: escaping their "&" would show the entity's text.
        if (ref->builtin && ref->value.starts_with("&#")) {
          out += ref->value;
          i = ref->end;
          continue;
        }
        i = content.splice(i, ref->end, ref->value);
        continue;
      }
    }
    out += kSpecialsAndRefs.repl[static_cast<unsigned char>(buf[i])];
    ++i;
  }
  return out;
}

std::string preprocessBlockCode(Document& doc, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    bool included = false;
    if (line.size() > 8 && line.starts_with("include::")) {
      if (auto inc = parseInclude(doc, line)) {
        out += inc->content;
        included = true;
      }
    }
    if (!included) out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return applySubstitutions(doc, out);
}

std::string htmlSubsChar(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  platform::appendHTMLText(out, text);
  return out;
}

namespace {

// Finds the first occurrence of `mark` after `from` that is not escaped and
// collects the unescaped text before it: a backslash toggles a local mark
// and is dropped (an escaped backslash yields one backslash), an escaped
// mark is taken as text, any other byte is taken and clears the mark.
std::optional<std::pair<std::string, std::size_t>> scanQuoteMark(std::string_view text, std::size_t from, char mark) {
  std::string got;
  bool esc = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (esc) got += '\\';
      esc = !esc;
      continue;
    }
    if (c == mark && !esc) return std::make_pair(std::move(got), i);
    got += c;
    esc = false;
  }
  return std::nullopt;
}

// The unescaped text before `tok` searched with the indexUnescape rule from
// `from`, and the token's index; nothing when absent.
std::optional<std::pair<std::string, std::size_t>> scanUnescapeToken(std::string_view text, std::size_t from,
                                                                     std::string_view tok) {
  std::string got;
  bool esc = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (esc) got += '\\';
      esc = !esc;
      continue;
    }
    if (c == tok[0]) {
      if (esc) {
        esc = false;
        got += c;
        continue;
      }
      if (text.substr(i, tok.size()) == tok) return std::make_pair(std::move(got), i);
    }
    got += c;
  }
  return std::nullopt;
}

}  // namespace

std::string htmlSubsQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t i = 0;
  const std::size_t n = text.size();
  // Where a search for a closing mark (or a raw closing quote pair) failed:
  // a later search of the same kind fails too, so a text full of unclosed
  // marks is not rescanned for each one. The marks' escapes only look at
  // the backslashes right before an occurrence, so the answer does not
  // depend on where the search started.
  std::size_t noMarkFrom[5] = {npos, npos, npos, npos, npos};
  std::size_t noPairFrom[2] = {npos, npos};
  auto markSlot = [](char m) { return m == '*' ? 0 : m == '^' ? 1 : m == '_' ? 2 : m == '`' ? 3 : 4; };
  while (i < n) {
    char c = text[i];
    if (i + 1 == n) {  // the last byte is always written unchanged
      out += c;
      break;
    }
    char next = text[i + 1];
    if ((c == '"' || c == '\'') && next == '`') {
      const char closing[2] = {'`', c};
      std::size_t& noPair = noPairFrom[c == '"' ? 0 : 1];
      if (i + 2 < noPair && text.find(std::string_view(closing, 2), i + 2) == std::string_view::npos) noPair = i + 2;
      auto got = i + 2 < noPair ? scanUnescapeToken(text, i + 2, std::string_view(closing, 2)) : std::nullopt;
      if (got) {
        out += c == '"' ? "&#8220;" : "&#8216;";
        out += got->first;
        out += c == '"' ? "&#8221;" : "&#8217;";
        i = got->second + 2;
        continue;
      }
      out += c;
      ++i;
      continue;
    }
    const char* open = nullptr;
    const char* close = nullptr;
    switch (c) {
      case '*': open = "<strong>"; close = "</strong>"; break;
      case '^': open = "<sup>"; close = "</sup>"; break;
      case '_': open = "<em>"; close = "</em>"; break;
      case '`': open = "<code>"; close = "</code>"; break;
      case '~': open = "<sub>"; close = "</sub>"; break;
      default: break;
    }
    if (open != nullptr && i + 1 < noMarkFrom[markSlot(c)]) {
      auto got = scanQuoteMark(text, i + 1, c);
      if (!got) noMarkFrom[markSlot(c)] = i + 1;
      if (got) {
        out += open;
        out += got->first;
        out += close;
        i = got->second + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

std::string htmlSubsAttr(const Document& doc, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      if (auto ref = resolveAttrRef(doc, text, i)) {
        out += ref->value;
        i = ref->end;
        continue;
      }
    }
    out += text[i];
    ++i;
  }
  return out;
}

std::optional<std::pair<std::string_view, std::size_t>> scanSign(std::string_view text, std::size_t open) {
  std::string got;
  bool esc = false;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (esc) got += '\\';
      esc = !esc;
    } else if (c == ')' && !esc) {
      if (got == "C") return std::make_pair(std::string_view("&#169;"), i + 1);
      if (got == "R") return std::make_pair(std::string_view("&#174;"), i + 1);
      if (got == "TM") return std::make_pair(std::string_view("&#8482;"), i + 1);
      return std::nullopt;
    } else {
      got += c;
      esc = false;
    }
    if (got.size() > 2) return std::nullopt;
  }
  return std::nullopt;
}

std::string htmlSubsRepl(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  const std::size_t n = text.size();
  unsigned char prev = 0;
  std::size_t i = 0;
  auto at = [&](std::size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(text[k]) : 0; };
  while (i < n) {
    unsigned char c = at(i);
    if (i + 1 == n) {
      out += static_cast<char>(c);
      break;
    }
    unsigned char next = at(i + 1);
    std::size_t adv = 1;
    switch (c) {
      case '\'':
        if (isLetter(static_cast<char>(prev)))
          out += "&#8217;";
        else
          out += '\'';
        break;
      case '(':
        if (auto s = scanSign(text, i)) {
          out += s->first;
          i = s->second;
          prev = ')';
          continue;
        }
        out += '(';
        break;
      case '-':
        if (next == '>') {
          out += "&#8594;";
          adv = 2;
        } else if (next == '-' && i + 2 == n) {
          out += '-';
        } else if (next == '-' && prev != 0 && isSpace(static_cast<char>(prev)) && i + 2 < n && isSpace(text[i + 2])) {
          // The white space already written becomes a thin space.
          if (!out.empty()) out.pop_back();
          out += "&#8201;&#8212;&#8201;";
          adv = 3;
        } else if (next == '-' && isLetter(static_cast<char>(prev)) && isLetter(static_cast<char>(at(i + 2)))) {
          out += "&#8212;";
          adv = 2;
        } else {
          out += '-';
        }
        break;
      case '.':
        if (next == '.' && at(i + 2) == '.') {
          out += "&#8230;";
          adv = 3;
        } else {
          out += '.';
        }
        break;
      case '<':
        if (next == '-') {
          out += "&#8592;";
          adv = 2;
        } else if (next == '=') {
          out += "&#8656;";
          adv = 2;
        } else {
          out += '<';
        }
        break;
      case '=':
        if (next == '>') {
          out += "&#8658;";
          adv = 2;
        } else {
          out += '=';
        }
        break;
      default: out += static_cast<char>(c); break;
    }
    prev = at(i + adv - 1);
    i += adv;
  }
  return out;
}

std::string htmlSubsMacro(Document& doc, std::string_view text) {
  // Writing a link's text may meet pass macros again (their text can come
  // from an attribute that refers to itself): bound how deep that nests,
  // and count each nested text against the document's pass macro work.
  static constexpr int maxNesting = 64;
  static thread_local int depth = 0;
  if (depth > 0) {
    if (depth >= maxNesting || doc.passMacroWork >= maxPassMacroWork) return std::string(text);
    ++doc.passMacroWork;
  }
  struct nesting {
    nesting() { ++depth; }
    ~nesting() { --depth; }
  } guard;
  textScan scan(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != ':') {
      out += c;
      ++i;
      continue;
    }
    std::string_view name = parseMacroName(text.substr(0, i));
    // Pass macros do not nest: their colon stays as written.
    if (name.empty() || name == "pass") {
      out += ':';
      ++i;
      continue;
    }
    const bool footnote = name == "footnote";
    const std::size_t before = doc.footnoteOwner().footnotes.size();
    std::optional<macroResult> res;
    if (!footnote || doc.passMacroWork < maxPassMacroWork) res = parseMacro(doc, name, text.substr(i + 1), scan);
    if (footnote && doc.footnoteOwner().footnotes.size() > before) ++doc.passMacroWork;
    if (!res) {
      out += ':';
      ++i;
      continue;
    }
    out.resize(out.size() - name.size());
    element* el = res->el;
    switch (el->kind) {
      case elKindURL:
        htmlWriteURLBegin(el, out);
        if (el->child != nullptr) toHTML(el->child, doc, out);
        out += "</a>";
        break;
      case elKindInlineImage: htmlWriteInlineImage(el, out); break;
      case elKindFootnote: htmlWriteFootnote(el, out); break;
      default: break;
    }
    i += res->consumed;
  }
  return out;
}

std::string htmlSubs(Document& doc, const element* el) {
  std::string text = el->raw.str();
  int subs = el->applySubs;
  if (subs == 0) return text;
  if (subs & subsSpecialChars) text = htmlSubsChar(text);
  if (subs & subsQuotes) text = htmlSubsQuote(text);
  if (subs & subsAttributes) text = htmlSubsAttr(doc, text);
  if (subs & subsReplacements) text = htmlSubsRepl(text);
  if (subs & subsMacros) text = htmlSubsMacro(doc, text);
  return text;
}

}  // namespace scrivel
