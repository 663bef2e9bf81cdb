// Transitions of the escaping contexts: text, tags, attributes, URLs, CSS
// and JavaScript, each read up to the point where its context changes.
#include "platform/template/transition.hpp"

#include <cctype>

#include "platform/fmt/ascii.hpp"
#include "platform/fmt/quote.hpp"
#include "platform/template/set.hpp"

namespace platform::tmpl::detail {

namespace {

using sv = std::string_view;
constexpr std::size_t npos = sv::npos;

std::size_t indexAny(sv s, sv chars) { return s.find_first_of(chars); }

// Compares byte ranges directly so that the answer does not depend on the C locale and bytes of
// multi-byte characters never count as letters.
bool asciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool asciiAlnum(char c) { return asciiAlpha(c) || (c >= '0' && c <= '9'); }

// Returns the index of the first byte at or after i that is not HTML white space, or s.size() when
// there is none. Callers compare with the size to learn that the piece ended before anything of
// interest came. Vertical tab is not HTML white space and stops the scan.
std::size_t eatWhiteSpace(sv s, std::size_t i) {
  for (std::size_t j = i; j < s.size(); ++j) {
    char c = s[j];
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r')) return j;
  }
  return s.size();
}

// Reads a tag name at i and returns its end with the element it names. A result equal to i means
// that no name starts there. The element is looked up without regard to case and by the whole
// name, so "SCRIPT" gives Elem::Script but "script-x" gives Elem::None.
std::pair<std::size_t, Elem> eatTagName(sv s, std::size_t i) {
  if (i == s.size() || !asciiAlpha(s[i])) return {i, Elem::None};
  std::size_t j = i + 1;
  while (j < s.size()) {
    char x = s[j];
    if (asciiAlnum(x)) {
      ++j;
      continue;
    }
    // A colon or hyphen belongs to the name only when a letter or digit follows, so "o:p" is read
    // whole while "a-" ends before the hyphen.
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
      // A quote or '<' inside a name usually means that an earlier value was not closed. Going on
      // would put the following text in the wrong context, so this becomes an error.
      case '\'': case '"': case '<':
        err = errCtx(quote(s.substr(j, 1)) + " in attribute name: " + quote32(s.substr(j)));
        return npos;
      default:
        break;
    }
  }
  return s.size();
}

// The kind of content an attribute value holds. It is finer than Attr: tTag gives a parsing state
// of their own to URL, CSS, JS and Srcset, while attrIsSpecial merely asks whether the kind is
// Plain.
enum class CT { Plain, CSS, HTML, HTMLAttr, JS, JSStr, URL, Srcset, Unsafe };

// Classifies an attribute by name, which must already be in lower case. The steps go from exact to
// vague: a "data-" or namespace prefix is dropped, the table is searched, then an "on" prefix
// means script, and last a name containing "src", "uri" or "url" counts as a URL. Thus "data-href"
// and "xlink:href" are treated like "href", "onclick" is JS although it is not listed, and an
// invented "imgsrc" is a URL.
CT attrType(std::string name) {
  if (name.starts_with("data-")) {
    name = name.substr(5);
  } else if (auto colon = name.find(':'); colon != std::string::npos) {
    // A namespace declaration has a URL as its value whatever follows the colon, so it is decided
    // before the prefix is cut off.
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

// The state that follows the '>' of a start tag. Textarea and title hold text in which tags are
// not recognised, hence RCDATA.
St elementContentType(Elem e) {
  switch (e) {
    case Elem::Script: return St::JS;
    case Elem::Style: return St::CSS;
    case Elem::Textarea:
    case Elem::Title: return St::RCDATA;
    default: return St::Text;
  }
}

}  // namespace

// The state in which the value of an attribute begins. Attr::ScriptType falls under the default
// and is read as a plain value; contextAfterText looks at it when the value ends.
St attrStartState(Attr a) {
  switch (a) {
    case Attr::Script: return St::JS;
    case Attr::Style: return St::CSS;
    case Attr::URL: return St::URL;
    case Attr::Srcset: return St::Srcset;
    default: return St::Attr;
  }
}

namespace {

// Finds the next tag or comment and returns just behind "<!--" or the tag name. A '<' that no name
// follows, as in "1 < 2", is ordinary text and the search continues after it. A '<' or "</" at the
// very end of the piece leaves the context as text.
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
      // An end tag has no content of its own, so the element is dropped and the text after its '>'
      // is St::Text again.
      d.element = end ? Elem::None : e;
      return {d, j};
    }
    k = j;
  }
}

// Handles one item inside a tag: its closing '>' or the name of the next attribute. The returned
// context is built afresh, so that nothing of the previous attribute, such as its kind or URL
// part, carries over.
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
  // White space and '>' are dealt with above, so an empty name here means a '=' with no name
  // before it, as in <a =x>.
  if (i == j) return {errCtx("expected space, attr name, or end of tag, but got " + quote32(s.substr(i))), s.size()};
  std::string name = platform::asciiLower(s.substr(i, j - i));
  Attr attr = Attr::None;
  // The type of a script element decides whether its body is JavaScript. It gets its own kind
  // before the general table is asked, where "type" would end up as Attr::None.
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
  // A name that reaches the end of the piece may be continued by what comes next, so it stays in
  // AttrName. Otherwise the name is complete and tAfterName looks for the '='.
  d.state = j == s.size() ? St::AttrName : St::AfterName;
  d.element = c.element;
  d.attr = attr;
  return {d, j};
}

// Continues a name begun in an earlier piece. The attribute kind was chosen from the first part
// and is kept as it is. When the name ends at once, no byte is consumed and just the state
// changes.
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
  // No '=' means an attribute without a value, such as "checked". The byte found is left unread
  // for tTag, which takes it as the next name or the end of the tag.
  if (s[i] != '=') {
    c.state = St::Tag;
    return {c, i};
  }
  c.state = St::BeforeValue;
  return {c, i + 1};
}

// Chooses the delimiter and the starting state of a value. An opening quote is consumed, but the
// first byte of an unquoted value is left, since it already belongs to the value. From here on
// delim is set and contextAfterText watches for the end.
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

// Returns the offset of the "</tag" that closes the element, or npos. The name must be followed by
// white space, '/' or '>'. As s is shortened along the way, res holds how much was cut: in
// "a</scriptx></script>" the first candidate fails on the 'x' and adds 6 + 1 + 2 = 9, the second
// lies 2 further on, and the result is 11.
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

// Stops in front of the end tag of the current special element and switches to plain text, leaving
// "</" unread so that tText parses the tag itself. Without such an end tag the context is
// unchanged and the whole piece is accounted for.
Step tSpecialTagEnd(Ctx c, sv s) {
  if (c.element != Elem::None) {
    // Inside a script literal or comment the end tag is not looked for. contextAfterText calls
    // this again after each change of state, so c.state is current: for var a="</script>" the
    // first step ends behind the quote, and the next one already sees a string.
    if (c.element == Elem::Script && (isInScriptLiteral(c.state) || isComment(c.state))) return {c, s.size()};
    // Indexed by the numeric value of Elem, so the order has to match the enumeration, with None
    // first. A new special element needs its entry at the same place in both.
    static const sv markers[] = {"", "script", "style", "textarea", "title"};
    auto i = indexTagEnd(s, markers[static_cast<int>(c.element)]);
    if (i != npos) return {Ctx{}, i};
  }
  return {c, s.size()};
}

// A plain value has no inner structure; its end is found by contextAfterText through the
// delimiter.
Step tAttr(Ctx c, sv s) { return {c, s.size()}; }

// Tracks how far into the URL the text has come. "/a" moves None to PreQuery and a later "?b="
// moves on to QueryOrFrag, which is never left again here. White space alone keeps None, because
// what follows it still stands at the start of the URL.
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
    // The line separators U+2028 and U+2029 are white space in JavaScript too; in UTF-8 they take
    // three bytes.
    if (s.ends_with("\xE2\x80\xA8") || s.ends_with("\xE2\x80\xA9")) {
      s.remove_suffix(3);
      continue;
    }
    break;
  }
  // Nothing but white space says nothing new, so the answer from the preceding piece stands.
  if (s.empty()) return preceding;
  char c = s.back();
  std::size_t n = s.size();
  switch (c) {
    case '+':
    case '-': {
      // Counts the run of equal signs at the end. "x++" has two and leaves a value, so '/'
      // divides; "x+" has one and "x+++" three, where the last sign is binary and an operand,
      // possibly a regexp, must follow.
      std::size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) --start;
      if (((n - start) & 1) == 1) return JsCtx::Regexp;  // a binary operator, not ++ / --
      return JsCtx::DivOp;
    }
    case '.':
      // A dot after a digit ends a number such as "1.", which can be divided.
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
  // These words look like identifiers but are followed by an expression, so the '/' in "return
  // /x/" starts a regexp. Any other word, a number, ')' or ']' ends a value and falls through to
  // division.
  static const sv keywords[] = {"break", "case", "continue", "delete", "do", "else", "finally", "in",
                                "instanceof", "return", "throw", "try", "typeof", "void"};
  for (sv k : keywords)
    if (word == k) return JsCtx::Regexp;
  return JsCtx::DivOp;
}

// Advances to the next character that may change the context and handles that one. The code before
// it is first run through nextJSCtx, since the meaning of a '/' depends on what precedes it.
// Returning after one character, even when the state stays JS, is fine because the callers loop.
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
        // After a division sign an operand is expected, so another '/' would start a regexp.
        c.jsCtx = JsCtx::Regexp;
      } else {
        // Here jsCtx is neither of the two known values, and guessing wrong would swap code and
        // regexp for the rest of the script.
        return {errCtx("'/' could start a division or regexp: " + quote32(s.substr(i))), s.size()};
      }
      break;
    case '<':
      if (s.substr(i).starts_with("<!--")) {
        c.state = St::JSHTMLOpenCmt;
        // The comment forms are consumed whole: i moves to their last character and the common
        // return adds one.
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
      // Braces matter only inside a "${...}" substitution, where the matching '}' must be told
      // from the one that ends it. braceDepths holds one byte per nesting level, the innermost at
      // shift 8 * (braceLevels - 1): at level 2 the shift is 8, and three open braces there are
      // stored as 3 << 8.
      if (c.braceLevels > 0) {
        unsigned shift = 8u * (c.braceLevels - 1u);
        std::uint64_t depth = (c.braceDepths >> shift) & 0xFF;
        // One more would carry into the byte of the next level, so a count of 255 is the most a
        // level can hold.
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

// Reads a quoted string or a regexp up to its closing delimiter. What follows is a finished value,
// so the context returns to JS with DivOp, and the '/' in "a"/2 is a division. Without a delimiter
// the state is kept for the next piece.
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
        // The backslash would escape whatever comes after this piece, which is not known here, so
        // the context cannot be determined. tJSTmpl and tCSSStr refuse this in the same way.
        if (i == s.size()) return {errCtx("unfinished escape sequence in JS string: " + quote(s)), s.size()};
        break;
      case '[':
        // Within a regexp class such as [/] a slash does not end the regexp. The characters '['
        // and ']' are searched for in regexps alone, so strings never get here.
        inCharset = true;
        break;
      case ']':
        inCharset = false;
        break;
      case '/':
        // Looks back one byte for the '<'. A slash that is part of "</script" is passed over and
        // does not close the regexp; the size test ensures that the eight bytes from i - 1 are
        // present.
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
  // The flag is local and has no place in Ctx, so an open class cannot be carried into the next
  // piece.
  if (inCharset) return {errCtx("unfinished JS regexp charset: " + quote(s)), s.size()};
  return {c, s.size()};
}

// Reads a template literal up to its closing backquote or a "${". The latter opens a new brace
// level and goes back to JS; tJS returns here when the '}' that belongs to that level is reached.
// A '$' without a brace is plain text.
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
          // braceDepths has eight one-byte counters. A ninth level would need a shift of 64, which
          // is undefined for a 64-bit value.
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

// Serves JavaScript and CSS, which share the syntax; the state on entry tells which language to
// return to.
Step tBlockCmt(Ctx c, sv s) {
  auto i = s.find("*/");
  if (i == npos) return {c, s.size()};
  c.state = c.state == St::JSBlockCmt ? St::JS : St::CSS;
  return {c, i + 2};
}

// Stops in front of the line end and leaves it unread, as it is not part of the comment and
// belongs to the code that follows. The HTML-like comments of JavaScript end the same way.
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
    // npos is the largest value of its type, so a terminator that does not occur drops out of the
    // minimum by itself.
    i = std::min({i, ls, ps});
    endState = St::JS;
  }
  if (i == npos) return {c, s.size()};
  c.state = endState;
  return {c, i};
}

// Tells whether b ends with the keyword kw as a whole word, ignoring case: "a:URL" ends with
// "url", but "my-url" and "curl" do not. Bytes from 0x80 up count as identifier characters, as
// non-ASCII letters are allowed in CSS names.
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
        // Only "url(" opens a URL; other parentheses are passed over. White space before the
        // parenthesis is ignored here, and so is white space after it, before the quote that
        // decides between the three URL states.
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


// Reads a CSS string or URL to its end. An unquoted URL ends at white space or ')', the others at
// their own quote. Ordinary strings are passed through tURL as well, so urlPart is known for them
// too.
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
      // The text goes through decodeCSS before tURL looks for '#' and '?', so that the test
      // applies to the decoded characters and not to the way they are written.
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
    // At an escape the URL part is brought up to date with everything up to and including the
    // escaped character; the search then resumes behind it, so an escaped quote cannot end the
    // string.
    std::string d = decodeCSS(s.substr(0, i + 1));
    c = tURL(c, d).first;
    k = i + 1;
  }
}

// An error is final: the context stays as it is and the rest of the piece is skipped.
Step tError(Ctx c, sv s) { return {c, s.size()}; }

// Makes one step from c and returns the new context with the number of bytes read. A step may read
// nothing and change just the state, as tAfterName does when no '=' follows, so callers loop and
// must not take a count of 0 for the end.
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
        // Stops growing once the value lies beyond Unicode, so a long run of digits cannot wrap
        // around to a valid character. The largest value reached is 0x10FFFF * 16 + 15, well
        // within 32 bits. For "&#x41;" the steps give 4 and then 65, the letter A.
        if (v < 0x110000) v = v * (hex ? 16 : 10) + d;
        ++j;
      }
      // Without digits this is no reference. The '&' is copied and reading goes on at the '#'.
      if (j == start) {
        out += s[i++];
        continue;
      }
      if (j < s.size() && s[j] == ';') ++j;
      // Zero, surrogates and values beyond Unicode become the replacement character U+FFFD.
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
        // These old names are also accepted without a semicolon, so "&ltb" gives "<b". The others
        // need one and otherwise stay as written.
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

// Tells whether a script type means that the body is read as JavaScript. Parameters, case and
// surrounding white space are ignored: " Text/JavaScript ; charset=utf-8" is compared as
// "text/javascript". JSON types are included, so their bodies get the same treatment.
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

// The characters that end a value. Both callers deal with Delim::None beforehand, so the default
// stands for unquoted values.
sv delimEnds(Delim d) {
  switch (d) {
    case Delim::DoubleQuote: return "\"";
    case Delim::SingleQuote: return "'";
    default: return " \t\n\f\r>";
  }
}

}  // namespace

// Makes one step through template text, minding the boundaries that outrank the inner language:
// the end tag of a special element and the end of an attribute value. Outside a value the text is
// cut at the end tag before transition sees it. Inside one, the delimiter is sought first, and the
// inner state matters only if the value is still open at the end of s.
Step contextAfterText(Ctx c, sv s) {
  if (c.delim == Delim::None) {
    auto [c1, i] = tSpecialTagEnd(c, s);
    if (i == 0) return {c1, 0};
    return transition(c, s.substr(0, i));
  }
  std::size_t i = indexAny(s, delimEnds(c.delim));
  if (i == npos) i = s.size();
  if (c.delim == Delim::SpaceOrTagEnd) {
    // In an unquoted value these characters point to a forgotten quote or space, as in <a
    // href=x"y>, so the value is refused instead of guessing where it ends.
    std::size_t j = indexAny(s.substr(0, i), "\"'<=`");
    if (j != npos) {
      return {errCtx(quote(s.substr(j, 1)) + " in unquoted attr: " + quote(s.substr(0, i))), s.size()};
    }
  }
  if (i == s.size()) {
    // The browser decodes references before it reads the value as a URL, script or style, so the
    // transitions must see the decoded text: onclick="f(&quot; leaves the context inside a
    // JavaScript string. The steps count decoded bytes, which is why the function returns the size
    // of s and not their sum.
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
  // A script whose type is not in the JavaScript list loses its element here, so that its body is
  // treated as text after the '>'.
  if (c.state == St::Attr && c.element == Elem::Script && c.attr == Attr::ScriptType && !isJSType(std::string(s.substr(0, i))))
    element = Elem::None;
  // A closing quote belongs to the value and is consumed. The space or '>' behind an unquoted
  // value is left for tTag, which has to see the '>' to end the tag.
  if (c.delim != Delim::SpaceOrTagEnd) ++i;
  Ctx d;
  d.state = St::Tag;
  d.element = element;
  return {d, i};
}

// Wider than the set for which tTag has a state: kinds such as Unsafe and HTML, for example
// "srcdoc", count as special here too. The name must be in lower case.
bool attrIsSpecial(std::string_view lowerName) { return attrType(std::string(lowerName)) != CT::Plain; }

// Keeps the text of an HTML fragment and drops tags, comments and the bodies of script and style.
// For "x <b>y</b>" the text step runs up to behind "<b", is cut back to the '<' and yields "x ";
// the tag is skipped, "y" is added the same way, and the result is "x y".
std::string stripTags(std::string_view html) {
  std::string b;
  sv s = html;
  Ctx c;
  std::size_t i = 0;
  bool allText = true;
  while (i != s.size()) {
    if (c.delim == Delim::None) {
      St st = c.state;
      // The body of a special element is read as RCDATA whatever its language, since just its end
      // tag is of interest here. The test below uses the state in c, so textarea and title bodies
      // are kept but script and style are not.
      if (c.element != Elem::None && !isInTag(st)) st = St::RCDATA;
      Ctx cc = c;
      cc.state = st;
      auto [d, nread] = transition(cc, s.substr(i));
      std::size_t i1 = i + nread;
      if (c.state == St::Text || c.state == St::RCDATA) {
        std::size_t j = i1;
        if (d.state != c.state) {
          // The step ended inside the markup it found, behind the tag name or "<!--". Searching
          // backwards for the '<' keeps that beginning out of the result.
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
      // Neither position nor state moved, so a further round would repeat this one forever.
      if (i1 == i && d.state == c.state) break;
      c = d;
      i = i1;
      if (c.state == St::Error) break;
      continue;
    }
    auto rel = indexAny(s.substr(i), delimEnds(c.delim));
    // The value is never closed, so the remainder belongs to the tag and is dropped.
    if (rel == npos) break;
    std::size_t i1 = i + rel;
    if (c.delim != Delim::SpaceOrTagEnd) ++i1;
    Ctx d;
    d.state = St::Tag;
    d.element = c.element;
    c = d;
    i = i1;
  }
  // No step began inside markup, so the input is returned as it came.
  if (allText) return std::string(html);
  if (c.state == St::Text || c.state == St::RCDATA) b.append(s.substr(std::min(i, s.size())));
  return b;
}

}  // namespace platform::tmpl::detail
