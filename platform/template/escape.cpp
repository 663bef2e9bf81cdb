// Contextual escaping: the HTML of each template is followed through a
// state machine (text, tags, attributes, URLs, CSS, JavaScript) and every
// action gets the escapers of the context in which it appears. Templates
// called from other contexts are escaped as derived copies.
#include <cstring>

#include "platform/fmt/ascii.hpp"
#include "platform/fmt/quote.hpp"
#include "platform/template/set.hpp"

namespace platform::tmpl::detail {

namespace {

enum class St : std::uint8_t {
  Text, Tag, AttrName, AfterName, BeforeValue, HTMLCmt, RCDATA, Attr, URL, Srcset, JS, JSDqStr, JSSqStr,
  JSTmplLit, JSRegexp, JSBlockCmt, JSLineCmt, JSHTMLOpenCmt, JSHTMLCloseCmt, CSS, CSSDqStr, CSSSqStr,
  CSSDqURL, CSSSqURL, CSSURL, CSSBlockCmt, CSSLineCmt, Error, Dead,
};
const char* const kStNames[] = {
    "stateText", "stateTag", "stateAttrName", "stateAfterName", "stateBeforeValue", "stateHTMLCmt",
    "stateRCDATA", "stateAttr", "stateURL", "stateSrcset", "stateJS", "stateJSDqStr", "stateJSSqStr",
    "stateJSTmplLit", "stateJSRegexp", "stateJSBlockCmt", "stateJSLineCmt", "stateJSHTMLOpenCmt",
    "stateJSHTMLCloseCmt", "stateCSS", "stateCSSDqStr", "stateCSSSqStr", "stateCSSDqURL", "stateCSSSqURL",
    "stateCSSURL", "stateCSSBlockCmt", "stateCSSLineCmt", "stateError", "stateDead",
};
enum class Delim : std::uint8_t { None, DoubleQuote, SingleQuote, SpaceOrTagEnd };
const char* const kDelimNames[] = {"delimNone", "delimDoubleQuote", "delimSingleQuote", "delimSpaceOrTagEnd"};
enum class UrlPart : std::uint8_t { None, PreQuery, QueryOrFrag, Unknown };
const char* const kUrlNames[] = {"urlPartNone", "urlPartPreQuery", "urlPartQueryOrFrag", "urlPartUnknown"};
enum class JsCtx : std::uint8_t { Regexp, DivOp, Unknown };
const char* const kJsNames[] = {"jsCtxRegexp", "jsCtxDivOp", "jsCtxUnknown"};
enum class Attr : std::uint8_t { None, Script, ScriptType, Style, URL, Srcset };
const char* const kAttrNames[] = {"attrNone", "attrScript", "attrScriptType", "attrStyle", "attrURL", "attrSrcset"};
enum class Elem : std::uint8_t { None, Script, Style, Textarea, Title };
const char* const kElemNames[] = {"elementNone", "elementScript", "elementStyle", "elementTextarea", "elementTitle"};

struct EscError {
  std::string loc;  // "name:line:col" of the node, or empty
  std::string name;
  int line = 0;
  std::string description;

  std::string text() const {
    if (!loc.empty()) return "html/template:" + loc + ": " + description;
    if (line != 0) return "html/template:" + name + ":" + std::to_string(line) + ": " + description;
    if (!name.empty()) return "html/template:" + name + ": " + description;
    return "html/template: " + description;
  }
};

struct Ctx {
  St state = St::Text;
  Delim delim = Delim::None;
  UrlPart urlPart = UrlPart::None;
  JsCtx jsCtx = JsCtx::Regexp;
  Attr attr = Attr::None;
  Elem element = Elem::None;
  // Open "${" substitutions of JS template literals, innermost last; each
  // entry counts the braces opened inside it.
  std::uint8_t braceLevels = 0;
  std::uint64_t braceDepths = 0;
  std::shared_ptr<EscError> err;
  const Node* n = nullptr;  // break / continue node

  bool eq(const Ctx& o) const {
    return state == o.state && delim == o.delim && urlPart == o.urlPart && jsCtx == o.jsCtx && attr == o.attr &&
           element == o.element && braceLevels == o.braceLevels && braceDepths == o.braceDepths && err == o.err;
  }
  std::string str() const {
    std::string s = "{";
    s += kStNames[static_cast<int>(state)];
    s += ' ';
    s += kDelimNames[static_cast<int>(delim)];
    s += ' ';
    s += kUrlNames[static_cast<int>(urlPart)];
    s += ' ';
    s += kJsNames[static_cast<int>(jsCtx)];
    s += ' ';
    s += kAttrNames[static_cast<int>(attr)];
    s += ' ';
    s += kElemNames[static_cast<int>(element)];
    s += ' ';
    s += err ? err->text() : "<nil>";
    s += '}';
    return s;
  }
  std::string mangle(const std::string& name) const {
    if (state == St::Text) return name;
    std::string s = name + "$htmltemplate_" + kStNames[static_cast<int>(state)];
    if (delim != Delim::None) s += std::string("_") + kDelimNames[static_cast<int>(delim)];
    if (urlPart != UrlPart::None) s += std::string("_") + kUrlNames[static_cast<int>(urlPart)];
    if (jsCtx != JsCtx::Regexp) s += std::string("_") + kJsNames[static_cast<int>(jsCtx)];
    if (attr != Attr::None) s += std::string("_") + kAttrNames[static_cast<int>(attr)];
    if (element != Elem::None) s += std::string("_") + kElemNames[static_cast<int>(element)];
    if (braceLevels) s += "_braces" + std::to_string(braceLevels) + "x" + std::to_string(braceDepths);
    return s;
  }
};

Ctx errCtx(std::string description, std::string loc = {}, int line = 0) {
  Ctx c;
  c.state = St::Error;
  c.err = std::make_shared<EscError>();
  c.err->description = std::move(description);
  c.err->loc = std::move(loc);
  c.err->line = line;
  return c;
}

bool isComment(St s) {
  switch (s) {
    case St::HTMLCmt: case St::JSBlockCmt: case St::JSLineCmt: case St::JSHTMLOpenCmt: case St::JSHTMLCloseCmt:
    case St::CSSBlockCmt: case St::CSSLineCmt:
      return true;
    default:
      return false;
  }
}
bool isInTag(St s) {
  switch (s) {
    case St::Tag: case St::AttrName: case St::AfterName: case St::BeforeValue: case St::Attr:
      return true;
    default:
      return false;
  }
}
bool isInScriptLiteral(St s) {
  return s == St::JSDqStr || s == St::JSSqStr || s == St::JSTmplLit || s == St::JSRegexp;
}

using sv = std::string_view;
constexpr std::size_t npos = sv::npos;

std::size_t indexAny(sv s, sv chars) { return s.find_first_of(chars); }

bool asciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool asciiAlnum(char c) { return asciiAlpha(c) || (c >= '0' && c <= '9'); }

std::size_t eatWhiteSpace(sv s, std::size_t i) {
  for (std::size_t j = i; j < s.size(); ++j) {
    char c = s[j];
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r')) return j;
  }
  return s.size();
}

std::pair<std::size_t, Elem> eatTagName(sv s, std::size_t i) {
  if (i == s.size() || !asciiAlpha(s[i])) return {i, Elem::None};
  std::size_t j = i + 1;
  while (j < s.size()) {
    char x = s[j];
    if (asciiAlnum(x)) {
      ++j;
      continue;
    }
    if ((x == ':' || x == '-') && j + 1 < s.size() && asciiAlnum(s[j + 1])) {
      j += 2;
      continue;
    }
    break;
  }
  std::string name = platform::asciiLower(s.substr(i, j - i));
  Elem e = Elem::None;
  if (name == "script") e = Elem::Script;
  else if (name == "style") e = Elem::Style;
  else if (name == "textarea") e = Elem::Textarea;
  else if (name == "title") e = Elem::Title;
  return {j, e};
}

// Go's %.32q: the first 32 runes, quoted.
std::string quote32(sv s) {
  std::size_t k = 0;
  for (int n = 0; n < 32 && k < s.size(); ++n) {
    std::size_t len = 0;
    decodeRune(s.substr(k), len);
    k += len;
  }
  return quote(s.substr(0, k));
}

// Returns the end of the attribute name at i, or npos with err set.
std::size_t eatAttrName(sv s, std::size_t i, Ctx& err) {
  for (std::size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ': case '\t': case '\n': case '\f': case '\r': case '=': case '>':
        return j;
      case '\'': case '"': case '<':
        err = errCtx(quote(s.substr(j, 1)) + " in attribute name: " + quote32(s.substr(j)));
        return npos;
      default:
        break;
    }
  }
  return s.size();
}

enum class CT { Plain, CSS, HTML, HTMLAttr, JS, JSStr, URL, Srcset, Unsafe };

CT attrType(std::string name) {
  if (name.starts_with("data-")) {
    name = name.substr(5);
  } else if (auto colon = name.find(':'); colon != std::string::npos) {
    if (name.substr(0, colon) == "xmlns") return CT::URL;
    name = name.substr(colon + 1);
  }
  static const std::pair<const char*, CT> known[] = {
      {"accept", CT::Plain}, {"accept-charset", CT::Unsafe}, {"action", CT::URL}, {"alt", CT::Plain},
      {"archive", CT::URL}, {"async", CT::Unsafe}, {"autocomplete", CT::Plain}, {"autofocus", CT::Plain},
      {"autoplay", CT::Plain}, {"background", CT::URL}, {"border", CT::Plain}, {"checked", CT::Plain},
      {"cite", CT::URL}, {"challenge", CT::Unsafe}, {"charset", CT::Unsafe}, {"class", CT::Plain},
      {"classid", CT::URL}, {"codebase", CT::URL}, {"cols", CT::Plain}, {"colspan", CT::Plain},
      {"content", CT::Unsafe}, {"contenteditable", CT::Plain}, {"contextmenu", CT::Plain}, {"controls", CT::Plain},
      {"coords", CT::Plain}, {"crossorigin", CT::Unsafe}, {"data", CT::URL}, {"datetime", CT::Plain},
      {"default", CT::Plain}, {"defer", CT::Unsafe}, {"dir", CT::Plain}, {"dirname", CT::Plain},
      {"disabled", CT::Plain}, {"draggable", CT::Plain}, {"dropzone", CT::Plain}, {"enctype", CT::Unsafe},
      {"for", CT::Plain}, {"form", CT::Unsafe}, {"formaction", CT::URL}, {"formenctype", CT::Unsafe},
      {"formmethod", CT::Unsafe}, {"formnovalidate", CT::Unsafe}, {"formtarget", CT::Plain}, {"headers", CT::Plain},
      {"height", CT::Plain}, {"hidden", CT::Plain}, {"high", CT::Plain}, {"href", CT::URL},
      {"hreflang", CT::Plain}, {"http-equiv", CT::Unsafe}, {"icon", CT::URL}, {"id", CT::Plain},
      {"ismap", CT::Plain}, {"keytype", CT::Unsafe}, {"kind", CT::Plain}, {"label", CT::Plain},
      {"lang", CT::Plain}, {"language", CT::Unsafe}, {"list", CT::Plain}, {"longdesc", CT::URL},
      {"loop", CT::Plain}, {"low", CT::Plain}, {"manifest", CT::URL}, {"max", CT::Plain},
      {"maxlength", CT::Plain}, {"media", CT::Plain}, {"mediagroup", CT::Plain}, {"method", CT::Unsafe},
      {"min", CT::Plain}, {"multiple", CT::Plain}, {"name", CT::Plain}, {"novalidate", CT::Unsafe},
      {"open", CT::Plain}, {"optimum", CT::Plain}, {"pattern", CT::Unsafe}, {"placeholder", CT::Plain},
      {"poster", CT::URL}, {"profile", CT::URL}, {"preload", CT::Plain}, {"pubdate", CT::Plain},
      {"radiogroup", CT::Plain}, {"readonly", CT::Plain}, {"rel", CT::Unsafe}, {"required", CT::Plain},
      {"reversed", CT::Plain}, {"rows", CT::Plain}, {"rowspan", CT::Plain}, {"sandbox", CT::Unsafe},
      {"spellcheck", CT::Plain}, {"scope", CT::Plain}, {"scoped", CT::Plain}, {"seamless", CT::Plain},
      {"selected", CT::Plain}, {"shape", CT::Plain}, {"size", CT::Plain}, {"sizes", CT::Plain},
      {"span", CT::Plain}, {"src", CT::URL}, {"srcdoc", CT::HTML}, {"srclang", CT::Plain},
      {"srcset", CT::Srcset}, {"start", CT::Plain}, {"step", CT::Plain}, {"style", CT::CSS},
      {"tabindex", CT::Plain}, {"target", CT::Plain}, {"title", CT::Plain}, {"type", CT::Unsafe},
      {"usemap", CT::URL}, {"value", CT::Unsafe}, {"width", CT::Plain}, {"wrap", CT::Plain},
      {"xmlns", CT::URL},
  };
  for (auto& [k, t] : known)
    if (name == k) return t;
  if (name.starts_with("on")) return CT::JS;
  if (name.find("src") != std::string::npos || name.find("uri") != std::string::npos ||
      name.find("url") != std::string::npos)
    return CT::URL;
  return CT::Plain;
}

St elementContentType(Elem e) {
  switch (e) {
    case Elem::Script: return St::JS;
    case Elem::Style: return St::CSS;
    case Elem::Textarea:
    case Elem::Title: return St::RCDATA;
    default: return St::Text;
  }
}

St attrStartState(Attr a) {
  switch (a) {
    case Attr::Script: return St::JS;
    case Attr::Style: return St::CSS;
    case Attr::URL: return St::URL;
    case Attr::Srcset: return St::Srcset;
    default: return St::Attr;
  }
}

using Step = std::pair<Ctx, std::size_t>;

Step tText(Ctx c, sv s) {
  std::size_t k = 0;
  while (true) {
    auto lt = s.find('<', k);
    if (lt == npos || lt + 1 == s.size()) return {c, s.size()};
    std::size_t i = lt;
    if (s.substr(i).starts_with("<!--")) {
      Ctx d;
      d.state = St::HTMLCmt;
      return {d, i + 4};
    }
    ++i;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) return {c, s.size()};
      end = true;
      ++i;
    }
    auto [j, e] = eatTagName(s, i);
    if (j != i) {
      Ctx d;
      d.state = St::Tag;
      d.element = end ? Elem::None : e;
      return {d, j};
    }
    k = j;
  }
}

Step tTag(Ctx c, sv s) {
  std::size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] == '>') {
    Ctx d;
    d.state = elementContentType(c.element);
    d.element = c.element;
    return {d, i + 1};
  }
  Ctx err;
  std::size_t j = eatAttrName(s, i, err);
  if (j == npos) return {err, s.size()};
  if (i == j) return {errCtx("expected space, attr name, or end of tag, but got " + quote32(s.substr(i))), s.size()};
  std::string name = platform::asciiLower(s.substr(i, j - i));
  Attr attr = Attr::None;
  if (c.element == Elem::Script && name == "type") {
    attr = Attr::ScriptType;
  } else {
    switch (attrType(name)) {
      case CT::URL: attr = Attr::URL; break;
      case CT::CSS: attr = Attr::Style; break;
      case CT::JS: attr = Attr::Script; break;
      case CT::Srcset: attr = Attr::Srcset; break;
      default: break;
    }
  }
  Ctx d;
  d.state = j == s.size() ? St::AttrName : St::AfterName;
  d.element = c.element;
  d.attr = attr;
  return {d, j};
}

Step tAttrName(Ctx c, sv s) {
  Ctx err;
  std::size_t i = eatAttrName(s, 0, err);
  if (i == npos) return {err, s.size()};
  if (i != s.size()) c.state = St::AfterName;
  return {c, i};
}

Step tAfterName(Ctx c, sv s) {
  std::size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] != '=') {
    c.state = St::Tag;
    return {c, i};
  }
  c.state = St::BeforeValue;
  return {c, i + 1};
}

Step tBeforeValue(Ctx c, sv s) {
  std::size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  Delim delim = Delim::SpaceOrTagEnd;
  if (s[i] == '\'') {
    delim = Delim::SingleQuote;
    ++i;
  } else if (s[i] == '"') {
    delim = Delim::DoubleQuote;
    ++i;
  }
  c.state = attrStartState(c.attr);
  c.delim = delim;
  return {c, i};
}

Step tHTMLCmt(Ctx c, sv s) {
  auto i = s.find("-->");
  if (i != npos) return {Ctx{}, i + 3};
  return {c, s.size()};
}

std::size_t indexTagEnd(sv s, sv tag) {
  std::size_t res = 0;
  while (!s.empty()) {
    auto i = s.find("</");
    if (i == npos) return npos;
    s = s.substr(i + 2);
    if (tag.size() <= s.size() && platform::asciiLower(s.substr(0, tag.size())) == tag) {
      s = s.substr(tag.size());
      if (!s.empty() && sv("> \t\n\f/").find(s[0]) != npos) return res + i;
      res += tag.size();
    }
    res += i + 2;
  }
  return npos;
}

Step tSpecialTagEnd(Ctx c, sv s) {
  if (c.element != Elem::None) {
    if (c.element == Elem::Script && (isInScriptLiteral(c.state) || isComment(c.state))) return {c, s.size()};
    static const sv markers[] = {"", "script", "style", "textarea", "title"};
    auto i = indexTagEnd(s, markers[static_cast<int>(c.element)]);
    if (i != npos) return {Ctx{}, i};
  }
  return {c, s.size()};
}

Step tAttr(Ctx c, sv s) { return {c, s.size()}; }

Step tURL(Ctx c, sv s) {
  if (indexAny(s, "#?") != npos) {
    c.urlPart = UrlPart::QueryOrFrag;
  } else if (s.size() != eatWhiteSpace(s, 0) && c.urlPart == UrlPart::None) {
    c.urlPart = UrlPart::PreQuery;
  }
  return {c, s.size()};
}

bool isJSIdentByte(char c) { return c == '$' || c == '_' || asciiAlnum(c); }

// The JS context after s: whether a '/' would start a regexp or divide.
JsCtx nextJSCtx(sv s, JsCtx preceding) {
  while (!s.empty()) {
    char c = s.back();
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') {
      s.remove_suffix(1);
      continue;
    }
    if (s.ends_with("\xE2\x80\xA8") || s.ends_with("\xE2\x80\xA9")) {
      s.remove_suffix(3);
      continue;
    }
    break;
  }
  if (s.empty()) return preceding;
  char c = s.back();
  std::size_t n = s.size();
  switch (c) {
    case '+':
    case '-': {
      std::size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) --start;
      if (((n - start) & 1) == 1) return JsCtx::Regexp;  // a binary operator, not ++ / --
      return JsCtx::DivOp;
    }
    case '.':
      if (n != 1 && s[n - 2] >= '0' && s[n - 2] <= '9') return JsCtx::DivOp;
      return JsCtx::Regexp;
    case ',': case '<': case '>': case '=': case '*': case '%': case '&': case '|': case '^': case '?':
    case '!': case '~': case '(': case '[': case ':': case ';': case '{': case '}':
      return JsCtx::Regexp;
    default:
      break;
  }
  std::size_t j = n;
  while (j > 0 && isJSIdentByte(s[j - 1])) --j;
  sv word = s.substr(j);
  static const sv keywords[] = {"break", "case", "continue", "delete", "do", "else", "finally", "in",
                                "instanceof", "return", "throw", "try", "typeof", "void"};
  for (sv k : keywords)
    if (word == k) return JsCtx::Regexp;
  return JsCtx::DivOp;
}

Step tJS(Ctx c, sv s) {
  std::size_t i = indexAny(s, "\"`'/{}<-#");
  if (i == npos) {
    c.jsCtx = nextJSCtx(s, c.jsCtx);
    return {c, s.size()};
  }
  c.jsCtx = nextJSCtx(s.substr(0, i), c.jsCtx);
  switch (s[i]) {
    case '"':
      c.state = St::JSDqStr;
      c.jsCtx = JsCtx::Regexp;
      break;
    case '\'':
      c.state = St::JSSqStr;
      c.jsCtx = JsCtx::Regexp;
      break;
    case '`':
      c.state = St::JSTmplLit;
      c.jsCtx = JsCtx::Regexp;
      break;
    case '/':
      if (i + 1 < s.size() && s[i + 1] == '/') {
        c.state = St::JSLineCmt;
        ++i;
      } else if (i + 1 < s.size() && s[i + 1] == '*') {
        c.state = St::JSBlockCmt;
        ++i;
      } else if (c.jsCtx == JsCtx::Regexp) {
        c.state = St::JSRegexp;
      } else if (c.jsCtx == JsCtx::DivOp) {
        c.jsCtx = JsCtx::Regexp;
      } else {
        return {errCtx("'/' could start a division or regexp: " + quote32(s.substr(i))), s.size()};
      }
      break;
    case '<':
      if (s.substr(i).starts_with("<!--")) {
        c.state = St::JSHTMLOpenCmt;
        i += 3;
      }
      break;
    case '-':
      if (s.substr(i).starts_with("-->")) {
        c.state = St::JSHTMLCloseCmt;
        i += 2;
      }
      break;
    case '#':
      if (i + 1 < s.size() && s[i + 1] == '!') {
        c.state = St::JSLineCmt;
        ++i;
      }
      break;
    case '{':
      if (c.braceLevels > 0) {
        unsigned shift = 8u * (c.braceLevels - 1u);
        std::uint64_t depth = (c.braceDepths >> shift) & 0xFF;
        if (depth == 0xFF) return {errCtx("too many nested braces in JS template literal substitution"), s.size()};
        c.braceDepths += std::uint64_t{1} << shift;
      }
      break;
    case '}':
      if (c.braceLevels > 0) {
        unsigned shift = 8u * (c.braceLevels - 1u);
        std::uint64_t depth = (c.braceDepths >> shift) & 0xFF;
        if (depth == 0) {
          // The end of a "${...}" substitution: back in the literal.
          c.braceDepths &= ~(std::uint64_t{0xFF} << shift);
          --c.braceLevels;
          c.state = St::JSTmplLit;
        } else {
          c.braceDepths -= std::uint64_t{1} << shift;
        }
      }
      break;
    default:
      break;
  }
  return {c, i + 1};
}

Step tJSDelimited(Ctx c, sv s) {
  sv specials = "\\\"";
  if (c.state == St::JSSqStr) specials = "\\'";
  if (c.state == St::JSRegexp) specials = "\\/[]";
  std::size_t k = 0;
  bool inCharset = false;
  while (true) {
    auto rel = indexAny(s.substr(k), specials);
    if (rel == npos) break;
    std::size_t i = k + rel;
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size()) return {errCtx("unfinished escape sequence in JS string: " + quote(s)), s.size()};
        break;
      case '[':
        inCharset = true;
        break;
      case ']':
        inCharset = false;
        break;
      case '/':
        if (i > 0 && i + 7 <= s.size() && platform::asciiLower(s.substr(i - 1, 8)) == "</script") {
          ++i;
        } else if (!inCharset) {
          c.state = St::JS;
          c.jsCtx = JsCtx::DivOp;
          return {c, i + 1};
        }
        break;
      default:
        if (!inCharset) {
          c.state = St::JS;
          c.jsCtx = JsCtx::DivOp;
          return {c, i + 1};
        }
    }
    k = i + 1;
  }
  if (inCharset) return {errCtx("unfinished JS regexp charset: " + quote(s)), s.size()};
  return {c, s.size()};
}

Step tJSTmpl(Ctx c, sv s) {
  std::size_t k = 0;
  while (true) {
    auto rel = indexAny(s.substr(k), "`\\$");
    if (rel == npos) break;
    std::size_t i = k + rel;
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size()) return {errCtx("unfinished escape sequence in JS string: " + quote(s)), s.size()};
        break;
      case '$':
        if (i + 1 < s.size() && s[i + 1] == '{') {
          if (c.braceLevels >= 8) return {errCtx("too deeply nested JS template literal substitutions"), s.size()};
          ++c.braceLevels;
          c.state = St::JS;
          return {c, i + 2};
        }
        break;
      case '`':
        c.state = St::JS;
        return {c, i + 1};
    }
    k = i + 1;
  }
  return {c, s.size()};
}

Step tBlockCmt(Ctx c, sv s) {
  auto i = s.find("*/");
  if (i == npos) return {c, s.size()};
  c.state = c.state == St::JSBlockCmt ? St::JS : St::CSS;
  return {c, i + 2};
}

Step tLineCmt(Ctx c, sv s) {
  std::size_t i = npos;
  St endState;
  if (c.state == St::CSSLineCmt) {
    i = indexAny(s, "\n\f\r");
    endState = St::CSS;
  } else {
    i = indexAny(s, "\n\r");
    auto ls = s.find("\xE2\x80\xA8");
    auto ps = s.find("\xE2\x80\xA9");
    i = std::min({i, ls, ps});
    endState = St::JS;
  }
  if (i == npos) return {c, s.size()};
  c.state = endState;
  return {c, i};
}

bool endsWithCSSKeyword(sv b, sv kw) {
  std::size_t i = b.size() >= kw.size() ? b.size() - kw.size() : npos;
  if (i == npos) return false;
  if (i != 0) {
    auto ch = static_cast<unsigned char>(b[i - 1]);
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch >= 0x80) return false;
  }
  return platform::asciiLower(b.substr(i)) == kw;
}

Step tCSS(Ctx c, sv s) {
  std::size_t k = 0;
  while (true) {
    auto rel = indexAny(s.substr(k), "(\"'/");
    if (rel == npos) return {c, s.size()};
    std::size_t i = k + rel;
    switch (s[i]) {
      case '(': {
        sv p = s.substr(0, i);
        while (!p.empty() && sv("\t\n\f\r ").find(p.back()) != npos) p.remove_suffix(1);
        if (endsWithCSSKeyword(p, "url")) {
          std::size_t j = eatWhiteSpace(s, i + 1);
          if (j != s.size() && s[j] == '"') {
            c.state = St::CSSDqURL;
            ++j;
          } else if (j != s.size() && s[j] == '\'') {
            c.state = St::CSSSqURL;
            ++j;
          } else {
            c.state = St::CSSURL;
          }
          return {c, j};
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            c.state = St::CSSLineCmt;
            return {c, i + 2};
          }
          if (s[i + 1] == '*') {
            c.state = St::CSSBlockCmt;
            return {c, i + 2};
          }
        }
        break;
      case '"':
        c.state = St::CSSDqStr;
        return {c, i + 1};
      case '\'':
        c.state = St::CSSSqStr;
        return {c, i + 1};
    }
    k = i + 1;
  }
}


Step tCSSStr(Ctx c, sv s) {
  sv endAndEsc;
  switch (c.state) {
    case St::CSSDqStr:
    case St::CSSDqURL:
      endAndEsc = "\\\"";
      break;
    case St::CSSSqStr:
    case St::CSSSqURL:
      endAndEsc = "\\'";
      break;
    default:
      endAndEsc = "\\\t\n\f\r )";
  }
  std::size_t k = 0;
  while (true) {
    auto rel = indexAny(s.substr(k), endAndEsc);
    if (rel == npos) {
      std::string d = decodeCSS(s.substr(k));
      Ctx c2 = tURL(c, d).first;
      return {c2, s.size()};
    }
    std::size_t i = k + rel;
    if (s[i] == '\\') {
      ++i;
      if (i == s.size()) return {errCtx("unfinished escape sequence in CSS string: " + quote(s)), s.size()};
    } else {
      c.state = St::CSS;
      return {c, i + 1};
    }
    std::string d = decodeCSS(s.substr(0, i + 1));
    c = tURL(c, d).first;
    k = i + 1;
  }
}

Step tError(Ctx c, sv s) { return {c, s.size()}; }

Step transition(const Ctx& c, sv s) {
  switch (c.state) {
    case St::Text: return tText(c, s);
    case St::Tag: return tTag(c, s);
    case St::AttrName: return tAttrName(c, s);
    case St::AfterName: return tAfterName(c, s);
    case St::BeforeValue: return tBeforeValue(c, s);
    case St::HTMLCmt: return tHTMLCmt(c, s);
    case St::RCDATA: return tSpecialTagEnd(c, s);
    case St::Attr: return tAttr(c, s);
    case St::URL:
    case St::Srcset: return tURL(c, s);
    case St::JS: return tJS(c, s);
    case St::JSDqStr:
    case St::JSSqStr:
    case St::JSRegexp: return tJSDelimited(c, s);
    case St::JSTmplLit: return tJSTmpl(c, s);
    case St::JSBlockCmt:
    case St::CSSBlockCmt: return tBlockCmt(c, s);
    case St::JSLineCmt:
    case St::JSHTMLOpenCmt:
    case St::JSHTMLCloseCmt:
    case St::CSSLineCmt: return tLineCmt(c, s);
    case St::CSS: return tCSS(c, s);
    case St::CSSDqStr:
    case St::CSSSqStr:
    case St::CSSDqURL:
    case St::CSSSqURL:
    case St::CSSURL: return tCSSStr(c, s);
    default: return tError(c, s);
  }
}

// Decodes the character references of an attribute value.
std::string htmlUnescape(sv s) {
  if (s.find('&') == npos) return std::string(s);
  static const std::pair<sv, sv> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"},
      {"Tab", "\t"}, {"NewLine", "\n"}, {"sol", "/"}, {"lpar", "("}, {"rpar", ")"}, {"colon", ":"},
      {"semi", ";"}, {"comma", ","}, {"period", "."}, {"equals", "="}, {"num", "#"}, {"excl", "!"},
      {"grave", "`"}, {"bsol", "\\"}, {"lsqb", "["}, {"rsqb", "]"}, {"lcub", "{"}, {"rcub", "}"},
  };
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      ++j;
      bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      std::size_t start = j;
      std::uint32_t v = 0;
      while (j < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[j])) : std::isdigit(static_cast<unsigned char>(s[j])))) {
        char h = s[j];
        std::uint32_t d = static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : std::tolower(h) - 'a' + 10);
        if (v < 0x110000) v = v * (hex ? 16 : 10) + d;
        ++j;
      }
      if (j == start) {
        out += s[i++];
        continue;
      }
      if (j < s.size() && s[j] == ';') ++j;
      if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) v = 0xFFFD;
      appendRune(out, v);
      i = j;
      continue;
    }
    bool matched = false;
    for (auto& [name, text] : named) {
      if (s.substr(j).starts_with(name)) {
        std::size_t e = j + name.size();
        if (e < s.size() && s[e] == ';') {
          out += text;
          i = e + 1;
          matched = true;
          break;
        }
        if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "nbsp") {
          out += text;
          i = e;
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += s[i++];
  }
  return out;
}

bool isJSType(std::string mime) {
  mime = platform::asciiLower(mime);
  if (auto semi = mime.find(';'); semi != std::string::npos) mime = mime.substr(0, semi);
  while (!mime.empty() && sv(" \t\n\f\r").find(mime.back()) != npos) mime.pop_back();
  std::size_t b = 0;
  while (b < mime.size() && sv(" \t\n\f\r").find(mime[b]) != npos) ++b;
  mime = mime.substr(b);
  static const sv types[] = {"application/ecmascript", "application/javascript", "application/json",
                             "application/ld+json", "application/x-ecmascript", "application/x-javascript",
                             "module", "text/ecmascript", "text/javascript", "text/javascript1.0",
                             "text/javascript1.1", "text/javascript1.2", "text/javascript1.3",
                             "text/javascript1.4", "text/javascript1.5", "text/jscript", "text/livescript",
                             "text/x-ecmascript", "text/x-javascript"};
  for (sv t : types)
    if (mime == t) return true;
  return false;
}

sv delimEnds(Delim d) {
  switch (d) {
    case Delim::DoubleQuote: return "\"";
    case Delim::SingleQuote: return "'";
    default: return " \t\n\f\r>";
  }
}

Step contextAfterText(Ctx c, sv s) {
  if (c.delim == Delim::None) {
    auto [c1, i] = tSpecialTagEnd(c, s);
    if (i == 0) return {c1, 0};
    return transition(c, s.substr(0, i));
  }
  std::size_t i = indexAny(s, delimEnds(c.delim));
  if (i == npos) i = s.size();
  if (c.delim == Delim::SpaceOrTagEnd) {
    std::size_t j = indexAny(s.substr(0, i), "\"'<=`");
    if (j != npos) {
      return {errCtx(quote(s.substr(j, 1)) + " in unquoted attr: " + quote(s.substr(0, i))), s.size()};
    }
  }
  if (i == s.size()) {
    std::string u = htmlUnescape(s);
    sv rest = u;
    while (!rest.empty()) {
      auto [c1, i1] = transition(c, rest);
      c = c1;
      rest = rest.substr(i1);
      if (c.state == St::Error) break;
    }
    return {c, s.size()};
  }
  Elem element = c.element;
  if (c.state == St::Attr && c.element == Elem::Script && c.attr == Attr::ScriptType && !isJSType(std::string(s.substr(0, i))))
    element = Elem::None;
  if (c.delim != Delim::SpaceOrTagEnd) ++i;
  Ctx d;
  d.state = St::Tag;
  d.element = element;
  return {d, i};
}

Ctx nudge(Ctx c) {
  switch (c.state) {
    case St::Tag:
      c.state = St::AttrName;
      break;
    case St::BeforeValue:
      c.state = attrStartState(c.attr);
      c.delim = Delim::SpaceOrTagEnd;
      c.attr = Attr::None;
      break;
    case St::AfterName:
      c.state = St::AttrName;
      c.attr = Attr::None;
      break;
    default:
      break;
  }
  return c;
}

Ctx join(const Ctx& a, const Ctx& b, const std::string& loc, const std::string& nodeName) {
  if (a.state == St::Error) return a;
  if (b.state == St::Error) return b;
  if (a.state == St::Dead) return b;
  if (b.state == St::Dead) return a;
  if (a.eq(b)) return a;
  Ctx c = a;
  c.urlPart = b.urlPart;
  if (c.eq(b)) {
    c.urlPart = UrlPart::Unknown;
    return c;
  }
  c = a;
  c.jsCtx = b.jsCtx;
  if (c.eq(b)) {
    c.jsCtx = JsCtx::Unknown;
    return c;
  }
  Ctx na = nudge(a), nb = nudge(b);
  if (!(na.eq(a) && nb.eq(b))) {
    Ctx e = join(na, nb, loc, nodeName);
    if (e.state != St::Error) return e;
  }
  return errCtx("{{" + nodeName + "}} branches end in different contexts: " + a.str() + ", " + b.str(), loc);
}

bool containsSpecialScriptTag(sv s) {
  for (std::size_t i = s.find('<'); i != npos; i = s.find('<', i + 1)) {
    std::string rest = platform::asciiLower(s.substr(i + 1, 7));
    if (rest.starts_with("script") || rest.starts_with("/script") || rest.starts_with("!--")) return true;
  }
  return false;
}

std::string escapeSpecialScriptTags(sv s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') {
      std::string rest = platform::asciiLower(s.substr(i + 1, 7));
      if (rest.starts_with("script") || rest.starts_with("/script") || rest.starts_with("!--")) {
        out += "\\x3C";
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

struct RangeContext {
  std::vector<Ctx> breaks, continues;
  RangeContext* outer = nullptr;
};

class Escaper {
 public:
  Escaper(Set& set, std::map<std::string, Ctx, std::less<>>& output) : set_(set), output_(output) {}

  Set& set_;
  std::map<std::string, Ctx, std::less<>>& output_;
  std::map<std::string, Ctx, std::less<>> ownOutput_;
  std::map<std::string, std::shared_ptr<Tree>, std::less<>> derived_;
  std::set<std::string, std::less<>> called_;
  std::map<Node*, std::vector<Esc>> actionEdits_;
  std::map<Node*, std::string> templateEdits_;
  std::map<Node*, std::string> textEdits_;
  RangeContext* rangeContext_ = nullptr;
  const Tree* tree_ = nullptr;
  // A dry escaper's edits are thrown away: it may reuse the output
  // contexts of range nodes already escaped from the same context, which
  // keeps nested ranges linear instead of doubling per level.
  bool dry_ = false;
  int calls_ = 0;  // template calls escaped
  using Memo = std::map<std::pair<const Node*, std::string>, Ctx>;
  std::shared_ptr<Memo> memo_ = std::make_shared<Memo>();

  std::string loc(const Node* n) const { return tree_ ? errorLocation(*tree_, n->pos) : std::string(); }

  Tree* lookup(std::string_view name) {
    auto it = set_.trees.find(name);
    if (it != set_.trees.end() && it->second) return it->second.get();
    auto d = derived_.find(name);
    if (d != derived_.end()) return d->second.get();
    return nullptr;
  }

  Ctx escape(Ctx c, Node* n) {
    switch (n->type) {
      case NT::Action:
        return escapeAction(c, n);
      case NT::Break:
      case NT::Continue: {
        c.n = n;
        if (rangeContext_) (n->type == NT::Break ? rangeContext_->breaks : rangeContext_->continues).push_back(c);
        Ctx d;
        d.state = St::Dead;
        return d;
      }
      case NT::If:
        return escapeBranch(c, n, "if");
      case NT::With:
        return escapeBranch(c, n, "with");
      case NT::Range: {
        auto key = std::make_pair(static_cast<const Node*>(n), c.str());
        if (dry_) {
          if (auto it = memo_->find(key); it != memo_->end()) return it->second;
        }
        int before = calls_;
        Ctx r = escapeBranch(c, n, "range");
        if (calls_ == before) (*memo_)[key] = r;
        return r;
      }
      case NT::List:
        return escapeList(c, n);
      case NT::Template:
        return escapeTemplateNode(c, n);
      case NT::Text:
        return escapeText(c, n);
      default:
        return errCtx("escaping " + n->str() + " is unimplemented", loc(n));
    }
  }

  Ctx escapeList(Ctx c, Node* list) {
    if (!list) return c;
    for (auto& k : list->kids) {
      c = escape(c, k.get());
      if (c.state == St::Dead) break;
    }
    return c;
  }

  Ctx escapeAction(Ctx c, Node* n) {
    Node* pipe = n->pipe.get();
    if (!pipe->decl.empty()) return c;
    c = nudge(c);
    std::string predefined;
    for (std::size_t pos = 0; pos < pipe->kids.size(); ++pos) {
      const Node* first = pipe->kids[pos]->kids[0].get();
      if (first->type != NT::Identifier) continue;
      const std::string& ident = first->text;
      if (ident == "html" || ident == "urlquery") {
        if (pos + 1 < pipe->kids.size() || (c.state == St::Attr && c.delim == Delim::SpaceOrTagEnd && ident == "html")) {
          return errCtx("predefined escaper " + quote(ident) + " disallowed in template", loc(n), n->line);
        }
        predefined = ident;
      }
    }
    std::vector<Esc> s;
    switch (c.state) {
      case St::Error:
        return c;
      case St::URL: case St::CSSDqStr: case St::CSSSqStr: case St::CSSDqURL: case St::CSSSqURL: case St::CSSURL:
        switch (c.urlPart) {
          case UrlPart::None:
            s.push_back(Esc::URLFilter);
            [[fallthrough]];
          case UrlPart::PreQuery:
            if (c.state == St::CSSDqStr || c.state == St::CSSSqStr)
              s.push_back(Esc::CSSEscaper);
            else
              s.push_back(Esc::URLNormalizer);
            break;
          case UrlPart::QueryOrFrag:
            s.push_back(Esc::URLEscaper);
            break;
          case UrlPart::Unknown:
            return errCtx(n->str() + " appears in an ambiguous context within a URL", loc(n), n->line);
        }
        break;
      case St::JS:
        s.push_back(Esc::JSVal);
        c.jsCtx = JsCtx::DivOp;
        break;
      case St::JSDqStr:
      case St::JSSqStr:
        s.push_back(Esc::JSStr);
        break;
      case St::JSTmplLit:
        s.push_back(Esc::JSTmplLit);
        break;
      case St::JSRegexp:
        s.push_back(Esc::JSRegexp);
        break;
      case St::CSS:
        s.push_back(Esc::CSSValueFilter);
        break;
      case St::Text:
        s.push_back(Esc::HTML);
        break;
      case St::RCDATA:
        s.push_back(Esc::RCDATA);
        break;
      case St::Attr:
        break;
      case St::AttrName:
      case St::Tag:
        c.state = St::AttrName;
        s.push_back(Esc::NameFilter);
        break;
      case St::Srcset:
        s.push_back(Esc::Srcset);
        break;
      default:
        if (isComment(c.state)) {
          s.push_back(Esc::Comment);
        } else {
          return errCtx("unexpected state " + std::string(kStNames[static_cast<int>(c.state)]), loc(n), n->line);
        }
    }
    switch (c.delim) {
      case Delim::None:
        break;
      case Delim::SpaceOrTagEnd:
        s.push_back(Esc::NoSpace);
        break;
      default:
        s.push_back(Esc::Attr);
    }
    if (!predefined.empty()) {
      // The template's own trailing escaper takes the place of an
      // equivalent one; otherwise it stays in the pipeline before them.
      Esc pre = predefined == "html" ? Esc::PredefHTML : Esc::PredefURLQuery;
      bool dup = false;
      for (Esc& e : s) {
        bool same = predefined == "html" ? (e == Esc::Attr || e == Esc::HTML || e == Esc::RCDATA)
                                         : (e == Esc::URLEscaper || e == Esc::URLNormalizer);
        if (same) {
          e = pre;
          dup = true;
        }
      }
      if (!dup) s.insert(s.begin(), pre);
    }
    actionEdits_[n] = std::move(s);
    return c;
  }

  Ctx escapeBranch(Ctx c, Node* n, const char* nodeName) {
    bool isRange = std::strcmp(nodeName, "range") == 0;
    RangeContext rc;
    if (isRange) {
      rc.outer = rangeContext_;
      rangeContext_ = &rc;
    }
    Ctx c0 = escapeList(c, n->list.get());
    if (isRange) {
      if (c0.state != St::Error) c0 = joinRange(c0, rc);
      rangeContext_ = rc.outer;
      if (c0.state == St::Error) return c0;
      // The body may run again: it must end where it starts.
      RangeContext rc2;
      rc2.outer = rangeContext_;
      rangeContext_ = &rc2;
      Ctx c1 = escapeListConditionally(c0, n->list.get(), nullptr).first;
      c0 = join(c0, c1, loc(n), nodeName);
      if (c0.state == St::Error) {
        rangeContext_ = rc2.outer;
        auto e = std::make_shared<EscError>(*c0.err);
        e->line = n->line;
        e->description = "on range loop re-entry: " + e->description;
        c0.err = e;
        return c0;
      }
      c0 = joinRange(c0, rc2);
      rangeContext_ = rc2.outer;
      if (c0.state == St::Error) return c0;
    }
    Ctx c1 = escapeList(c, n->elseList.get());
    return join(c0, c1, loc(n), nodeName);
  }

  Ctx joinRange(Ctx c0, const RangeContext& rc) {
    for (const Ctx& c : rc.breaks) {
      c0 = join(c0, c, loc(c.n), "range");
      if (c0.state == St::Error) {
        auto e = std::make_shared<EscError>(*c0.err);
        e->line = c.n->line;
        e->description = "at range loop break: " + e->description;
        c0.err = e;
        return c0;
      }
    }
    for (const Ctx& c : rc.continues) {
      c0 = join(c0, c, loc(c.n), "range");
      if (c0.state == St::Error) {
        auto e = std::make_shared<EscError>(*c0.err);
        e->line = c.n->line;
        e->description = "at range loop continue: " + e->description;
        c0.err = e;
        return c0;
      }
    }
    return c0;
  }

  // Escapes the list with a scratch escaper and keeps its edits only when
  // filter accepts the resulting context.
  std::pair<Ctx, bool> escapeListConditionally(Ctx c, Node* list, const std::function<bool(Escaper&, const Ctx&)>& filter) {
    std::map<std::string, Ctx, std::less<>> scratch = output_;
    for (auto& [k, v] : ownOutput_) scratch[k] = v;
    Escaper e1(set_, scratch);
    e1.rangeContext_ = rangeContext_;
    e1.tree_ = tree_;
    e1.derived_ = derived_;
    e1.dry_ = dry_ || !filter;
    e1.memo_ = memo_;
    c = e1.escapeList(c, list);
    calls_ += e1.calls_;
    bool ok = filter && filter(e1, c);
    if (ok) {
      for (auto& [k, v] : e1.ownOutput_) ownOutput_[k] = v;
      for (auto& [k, v] : e1.derived_) derived_[k] = v;
      for (auto& k : e1.called_) called_.insert(k);
      for (auto& [k, v] : e1.actionEdits_) actionEdits_[k] = std::move(v);
      for (auto& [k, v] : e1.templateEdits_) templateEdits_[k] = std::move(v);
      for (auto& [k, v] : e1.textEdits_) textEdits_[k] = std::move(v);
    }
    return {c, ok};
  }

  Ctx escapeTemplateNode(Ctx c, Node* n) {
    ++calls_;
    auto [c1, name] = escapeTree(c, n, n->text, n->line);
    if (name != n->text) templateEdits_[n] = name;
    return c1;
  }

  const Ctx* findOutput(std::string_view name) const {
    if (auto it = ownOutput_.find(name); it != ownOutput_.end()) return &it->second;
    if (auto it = output_.find(name); it != output_.end()) return &it->second;
    return nullptr;
  }

  std::pair<Ctx, std::string> escapeTree(Ctx c, const Node* node, const std::string& name, int line) {
    std::string dname = c.mangle(name);
    called_.insert(dname);
    if (const Ctx* out = findOutput(dname)) return {*out, dname};
    Tree* t = lookup(name);
    if (!t) {
      std::string l = node ? loc(node) : std::string();
      if (set_.trees.contains(name))
        return {errCtx(quote(name) + " is an incomplete or empty template", l, line), dname};
      return {errCtx("no such template " + quote(name), l, line), dname};
    }
    if (dname != name) {
      Tree* dt = lookup(dname);
      if (!dt) {
        auto clone = t->clone(dname);
        dt = clone.get();
        derived_[dname] = std::move(clone);
      }
      t = dt;
    }
    return {computeOutCtx(c, t), dname};
  }

  Ctx computeOutCtx(Ctx c, Tree* t) {
    auto [c1, ok] = escapeTemplateBody(c, t);
    if (!ok) {
      auto [c2, ok2] = escapeTemplateBody(c1, t);
      if (ok2) {
        c1 = c2;
        ok = true;
      }
    }
    if (!ok && c1.state != St::Error) {
      const Tree* save = tree_;
      tree_ = t;
      Ctx e = errCtx("cannot compute output context for template " + t->name, loc(t->root.get()));
      tree_ = save;
      return e;
    }
    return c1;
  }

  std::pair<Ctx, bool> escapeTemplateBody(Ctx c, Tree* t) {
    auto filter = [&](Escaper& e1, const Ctx& c1) {
      if (c1.state == St::Error) return false;
      if (!e1.called_.contains(t->name)) return true;
      return c.eq(c1);
    };
    ownOutput_[t->name] = c;
    const Tree* save = tree_;
    tree_ = t;
    auto r = escapeListConditionally(c, t->root.get(), filter);
    tree_ = save;
    return r;
  }

  Ctx escapeText(Ctx c, Node* n) {
    sv s = n->text;
    std::size_t written = 0, i = 0;
    std::string b;
    while (i != s.size()) {
      auto [c1, nread] = contextAfterText(c, s.substr(i));
      std::size_t i1 = i + nread;
      if (c.state == St::Text || c.state == St::RCDATA) {
        std::size_t end = i1;
        if (c1.state != c.state) {
          for (std::size_t j = end; j > i; --j) {
            if (s[j - 1] == '<') {
              end = j - 1;
              break;
            }
          }
        }
        for (std::size_t j = i; j < end; ++j) {
          if (s[j] == '<') {
            std::string up = platform::asciiLower(s.substr(j, 9));
            if (up != "<!doctype") {
              b.append(s.substr(written, j - written));
              b += "&lt;";
              written = j + 1;
            }
          }
        }
      } else if (isComment(c.state) && c.delim == Delim::None) {
        if (c.state == St::JSBlockCmt) {
          sv part = s.substr(written, i1 - written);
          if (indexAny(part, "\n\r") != npos || part.find("\xE2\x80\xA8") != npos || part.find("\xE2\x80\xA9") != npos)
            b += '\n';
          else
            b += ' ';
        } else if (c.state == St::CSSBlockCmt) {
          b += ' ';
        }
        written = i1;
      }
      if (c.state != c1.state && isComment(c1.state) && c1.delim == Delim::None) {
        std::size_t cs = i1 - 2;
        if (c1.state == St::HTMLCmt || c1.state == St::JSHTMLOpenCmt)
          cs -= 2;
        else if (c1.state == St::JSHTMLCloseCmt)
          cs -= 1;
        if (cs > written) b.append(s.substr(written, cs - written));
        written = i1;
      }
      if (isInScriptLiteral(c.state) && containsSpecialScriptTag(s.substr(i, i1 - i))) {
        b.append(s.substr(written, i - written));
        b += escapeSpecialScriptTags(s.substr(i, i1 - i));
        written = i1;
      }
      if (i == i1 && c.state == c1.state) {
        return errCtx("internal error: no progress escaping text at " + c.str(), loc(n));
      }
      c = c1;
      i = i1;
    }
    if (written != 0 && c.state != St::Error) {
      if (!isComment(c.state) || c.delim != Delim::None) b.append(s.substr(written));
      textEdits_[n] = std::move(b);
    }
    return c;
  }

  void commit() {
    for (auto& [k, v] : ownOutput_) output_[k] = v;
    ownOutput_.clear();
    for (auto& [k, v] : derived_) set_.trees[k] = v;
    derived_.clear();
    for (auto& [n, s] : actionEdits_) n->esc = std::move(s);
    for (auto& [n, name] : templateEdits_) n->text = name;
    for (auto& [n, t] : textEdits_) n->text = std::move(t);
    called_.clear();
    actionEdits_.clear();
    templateEdits_.clear();
    textEdits_.clear();
  }
};

struct PersistentState {
  std::map<std::string, Ctx, std::less<>> output;
};

}  // namespace


bool attrIsSpecial(std::string_view lowerName) { return attrType(std::string(lowerName)) != CT::Plain; }

std::string stripTags(std::string_view html) {
  std::string b;
  sv s = html;
  Ctx c;
  std::size_t i = 0;
  bool allText = true;
  while (i != s.size()) {
    if (c.delim == Delim::None) {
      St st = c.state;
      if (c.element != Elem::None && !isInTag(st)) st = St::RCDATA;
      Ctx cc = c;
      cc.state = st;
      auto [d, nread] = transition(cc, s.substr(i));
      std::size_t i1 = i + nread;
      if (c.state == St::Text || c.state == St::RCDATA) {
        std::size_t j = i1;
        if (d.state != c.state) {
          for (std::size_t j1 = j; j1 > i; --j1) {
            if (s[j1 - 1] == '<') {
              j = j1 - 1;
              break;
            }
          }
        }
        b.append(s.substr(i, j - i));
      } else {
        allText = false;
      }
      if (i1 == i && d.state == c.state) break;
      c = d;
      i = i1;
      if (c.state == St::Error) break;
      continue;
    }
    auto rel = indexAny(s.substr(i), delimEnds(c.delim));
    if (rel == npos) break;
    std::size_t i1 = i + rel;
    if (c.delim != Delim::SpaceOrTagEnd) ++i1;
    Ctx d;
    d.state = St::Tag;
    d.element = c.element;
    c = d;
    i = i1;
  }
  if (allText) return std::string(html);
  if (c.state == St::Text || c.state == St::RCDATA) b.append(s.substr(std::min(i, s.size())));
  return b;
}

std::optional<Error> escapeTemplate(Set& set, const std::string& name) {
  if (auto it = set.escaped.find(name); it != set.escaped.end()) return it->second;
  if (!set.escaperState) set.escaperState = std::make_shared<PersistentState>();
  auto& state = *static_cast<PersistentState*>(set.escaperState.get());
  std::optional<Error> result;
  auto work = [&] {
    Escaper e(set, state.output);
    Ctx c = e.escapeTree(Ctx{}, nullptr, name, 0).first;
    std::string msg;
    if (c.err) {
      EscError err = *c.err;
      err.name = name;
      msg = err.text();
    } else if (c.state != St::Text) {
      EscError err;
      err.name = name;
      err.description = "ends in a non-text context: " + c.str();
      msg = err.text();
    }
    if (!msg.empty()) {
      result = Error(msg);
      return;
    }
    e.commit();
  };
  // Escaping recurses through nested blocks and template calls: small
  // sets are escaped in place, others on a large stack.
  std::size_t budget = 0;
  for (const auto& [n, tree] : set.trees) budget += tree ? static_cast<std::size_t>(tree->depth) + 1 : 0;
  if (budget <= 64)
    work();
  else
    runOnLargeStack(work);
  set.escaped[name] = result;
  return result;
}

}  // namespace platform::tmpl::detail
