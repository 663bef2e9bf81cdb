// The functions that escape action output for the context it appears in,
// and the html, js and urlquery helpers of the text flavour.
#include <cmath>

#include "platform/fmt/ascii.hpp"
#include "platform/fmt/html.hpp"
#include "platform/fmt/json.hpp"
#include "platform/fmt/quote.hpp"
#include "platform/template/format.hpp"
#include "platform/template/set.hpp"

namespace platform::tmpl {

namespace {

// The predefined html function: the escapes of element text and attribute
// values, and NUL as U+FFFD.
constinit const ByteEscapes kPredefHTML{
    {'"', "&#34;"}, {'\'', "&#39;"}, {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\0', "\xEF\xBF\xBD"}};

}  // namespace

// The html helper in applyEscaper uses this function too. Its table leaves '+' alone, unlike kHTML
// below, which serves actions in element text.
std::string HTMLEscapeString(std::string_view s) { return escapeWith(s, kPredefHTML); }

std::string JSEscapeString(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '\\': out += "\\\\"; continue;
        case '\'': out += "\\'"; continue;
        case '"': out += "\\\""; continue;
        case '<': out += "\\u003C"; continue;
        case '>': out += "\\u003E"; continue;
        case '&': out += "\\u0026"; continue;
        case '=': out += "\\u003D"; continue;
        default: break;
      }
      if (c < ' ') {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    std::size_t len = 0;
    char32_t r = decodeRune(s.substr(i), len);
    if (isPrintRune(r)) {
      out.append(s.substr(i, len));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(r));
      out += buf;
    }
    i += len;
  }
  return out;
}

// Works on bytes, so é gives %C3%A9. Unlike processURL it writes a space as '+' and uses
// upper-case digits: '<' becomes %3C here and %3c there.
std::string URLQueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace detail {

namespace {

// Takes the place of a value that a filter refuses. Being letters only, it is valid as an
// attribute name, as a CSS word and, behind '#', as a URL fragment.
constexpr std::string_view kFailsafe = "ZgotmplZ";

// The text and content kind of an escaper's argument. Nil prints as
// nothing; other non-strings print as Go's %v does.
struct Str {
  // Views either the Value's own string or storage below. The Value must therefore outlive this
  // struct, and a Str must not be copied once storage is in use, because the copy's view would
  // still point into the first one.
  std::string_view s;
  Kind kind;
  std::string storage;
};

void stringify(const Value& v, Str& out) {
  if (v.isStringLike()) {
    out.s = v.str();
    out.kind = v.kind();
    return;
  }
  out.kind = Kind::String;
  if (v.isNil()) {
    out.s = {};
    return;
  }
  out.storage = v.toString();
  out.s = out.storage;
}

// The escapes of an HTML context: `amp` off keeps existing references
// (the text is already HTML), `nospace` is for unquoted attribute values.
constexpr ByteEscapes makeHTMLTable(bool amp, bool nospace) {
  ByteEscapes t;
  t.set('\0', nospace ? "&#xfffd;" : "\xEF\xBF\xBD");
  t.set('"', "&#34;");
  if (amp) t.set('&', "&amp;");
  t.set('\'', "&#39;");
  t.set('+', "&#43;");
  t.set('<', "&lt;");
  t.set('>', "&gt;");
  if (nospace) {
    t.set('\t', "&#9;");
    t.set('\n', "&#10;");
    t.set('\v', "&#11;");
    t.set('\f', "&#12;");
    t.set('\r', "&#13;");
    t.set(' ', "&#32;");
    t.set('=', "&#61;");
    t.set('`', "&#96;");
  }
  return t;
}

constinit const ByteEscapes kHTML = makeHTMLTable(true, false);
// The Norm tables are for values that are HTML already: '&' passes, so an existing &amp; is not
// turned into &amp;amp;, while quotes and angle brackets are still replaced.
constinit const ByteEscapes kHTMLNorm = makeHTMLTable(false, false);
constinit const ByteEscapes kNospace = makeHTMLTable(true, true);
constinit const ByteEscapes kNospaceNorm = makeHTMLTable(false, true);

// Replaces the table's bytes; with `badRunes` off, also writes the
// non-characters U+FDD0..U+FDEF and U+FFF0..U+FFFF as references.
void htmlReplace(std::string_view s, const ByteEscapes& t, bool badRunes, std::string& out) {
  if (badRunes) {
    appendEscaped(out, s, t);
    return;
  }
  // Runs of bytes that pass through are copied in one piece.
  const bool* stop = t.stopAll.data();
  std::size_t written = 0;
  std::size_t i = 0;
  while ((i = skipPlain(s, i, stop)) < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (const char* r = t.repl[c]) {
        out.append(s.substr(written, i - written));
        out += r;
        written = i + 1;
      }
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t r = decodeRune(s.substr(i), len);
    // An invalid byte such as FF decodes to U+FFFD, which lies in the second range, so it is
    // written as &#xfffd;.
    if (!badRunes && ((r >= 0xFDD0 && r <= 0xFDEF) || (r >= 0xFFF0 && r <= 0xFFFF))) {
      out.append(s.substr(written, i - written));
      char buf[16];
      std::snprintf(buf, sizeof buf, "&#x%x;", static_cast<unsigned>(r));
      out += buf;
      written = i + len;
    }
    i += len;
  }
  out.append(s.substr(written));
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Percent-encodes a URL or URL part; `norm` keeps reserved characters
// and valid escapes. Returns false when nothing needed encoding.
bool processURL(std::string_view s, bool norm, std::string& out) {
  static const char* hex = "0123456789abcdef";
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '!': case '#': case '$': case '&': case '*': case '+': case ',': case '/': case ':':
      case ';': case '=': case '?': case '@': case '[': case ']':
        if (norm) continue;
        break;
      case '-': case '.': case '_': case '~':
        continue;
      case '%':
        // An escape is kept only when both hex digits lie inside the string. With norm, "/a%20b c"
        // gives /a%20b%20c; without it the '%' itself would become %25.
        if (norm && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) continue;
        break;
      default:
        if (platform::isASCIIAlnum(static_cast<unsigned char>(c))) continue;
        break;
    }
    out.append(s.substr(written, i - written));
    auto u = static_cast<unsigned char>(c);
    out += '%';
    out += hex[u >> 4];
    out += hex[u & 15];
    written = i + 1;
  }
  out.append(s.substr(written));
  return written != 0;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool isHTMLSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Handles one srcset piece, the range from left up to right without its comma: leading space, URL,
// then descriptor. The URL must pass isSafeURL and the rest may hold only letters, digits and
// space, so 1x passes and a dot does not. A refused piece is replaced together with its spaces. An
// empty piece passes and writes nothing, which keeps a value of bare commas as it is.
void filterSrcsetElement(std::string_view s, std::size_t left, std::size_t right, std::string& out) {
  std::size_t start = left;
  while (start < right && isHTMLSpace(s[start])) ++start;
  std::size_t end = right;
  for (std::size_t i = start; i < right; ++i) {
    if (isHTMLSpace(s[i])) {
      end = i;
      break;
    }
  }
  std::string_view url = s.substr(start, end - start);
  if (isSafeURL(url)) {
    bool metadataOk = true;
    for (std::size_t i = end; i < right; ++i) {
      if (!isHTMLSpace(s[i]) && !std::isalnum(static_cast<unsigned char>(s[i]))) {
        metadataOk = false;
        break;
      }
    }
    if (metadataOk) {
      out.append(s.substr(left, start - left));
      std::string enc;
      if (processURL(url, true, enc))
        out += enc;
      else
        out += url;
      out.append(s.substr(end, right - end));
      return;
    }
  }
  out += "#";
  out += kFailsafe;
}

bool isCSSNmchar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }

void cssEscape(std::string_view s, std::string& out) {
  static const char* table[128] = {};
  // Initialising a local static runs the lambda once, even when threads meet here for the first
  // time. The table has 128 entries, so bytes from 80 hex up have to be sorted out before it is
  // indexed.
  static bool init = [] {
    table[0] = "\\0";
    table[static_cast<int>('\t')] = "\\9";
    table[static_cast<int>('\n')] = "\\a";
    table[static_cast<int>('\f')] = "\\c";
    table[static_cast<int>('\r')] = "\\d";
    table[static_cast<int>('"')] = "\\22";
    table[static_cast<int>('&')] = "\\26";
    table[static_cast<int>('\'')] = "\\27";
    table[static_cast<int>('(')] = "\\28";
    table[static_cast<int>(')')] = "\\29";
    table[static_cast<int>('+')] = "\\2b";
    table[static_cast<int>('/')] = "\\2f";
    table[static_cast<int>(':')] = "\\3a";
    table[static_cast<int>(';')] = "\\3b";
    table[static_cast<int>('<')] = "\\3c";
    table[static_cast<int>('>')] = "\\3e";
    table[static_cast<int>('\\')] = "\\\\";
    table[static_cast<int>('{')] = "\\7b";
    table[static_cast<int>('}')] = "\\7d";
    return true;
  }();
  (void)init;
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || !table[c]) continue;
    out.append(s.substr(written, i - written));
    out += table[c];
    written = i + 1;
    // A CSS hex escape takes in the hex digits that follow and one white space. '(' before 1 is
    // written as \28 and a space, since \281 would mean another character. At the end of the value
    // a space is added because the text that comes next is not known here.
    if (c != '\\' && (written == s.size() || isHex(s[written]) || isHTMLSpace(s[written]))) out += ' ';
  }
  out.append(s.substr(written));
}

// Writes either the whole decoded value or only the failsafe. Decoding comes first so that a
// character spelled as an escape is judged by what CSS would read. id collects lower-case name
// characters across gaps, so "ex pression" is refused just as "ex-pression" is.
void cssValueFilter(const Str& a, std::string& out) {
  if (a.kind == Kind::CSS) {
    out += a.s;
    return;
  }
  std::string b = decodeCSS(a.s);
  std::string id;
  for (std::size_t i = 0; i < b.size(); ++i) {
    auto c = static_cast<unsigned char>(b[i]);
    switch (c) {
      case 0: case '"': case '\'': case '(': case ')': case '/': case ';': case '@': case '[':
      case '\\': case ']': case '`': case '{': case '}':
        out += kFailsafe;
        return;
      case '-':
        // "--" opens or closes an HTML comment and is no identifier. A
        // single '-' is left out of the letters searched below, so that
        // "-moz-binding" and "ex-pression" (which CSS reads as the words
        // they hide) are found.
        if (i != 0 && b[i - 1] == '-') {
          out += kFailsafe;
          return;
        }
        break;
      default:
        if (c < 0x80 && isCSSNmchar(c)) id += static_cast<char>(std::tolower(c));
    }
  }
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
    out += kFailsafe;
    return;
  }
  // The decoded text is written and not a.s, so the output is exactly what was tested.
  out += b;
}

// JavaScript string-body escaping. Control characters become \uXXXX (or
// \t \n \f \r), HTML specials hex escapes, U+2028/U+2029 escapes.
enum class JSTable { Str, StrNorm, TmplLit, Regexp };

void jsReplace(std::string_view s, JSTable which, std::string& out) {
  static const char* hex = "0123456789abcdef";
  std::size_t written = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    const char* repl = nullptr;
    char buf[8];
    std::size_t len = 1;
    if (c < 0x80) {
      switch (c) {
        case '\t': repl = "\\t"; break;
        case '\n': repl = "\\n"; break;
        case '\f': repl = "\\f"; break;
        case '\r': repl = "\\r"; break;
        case '"': repl = "\\u0022"; break;
        case '&': repl = "\\u0026"; break;
        case '\'': repl = "\\u0027"; break;
        case '+': repl = "\\u002b"; break;
        case '/': repl = "\\/"; break;
        case '<': repl = "\\u003c"; break;
        case '>': repl = "\\u003e"; break;
        case '\\':
          if (which != JSTable::StrNorm) repl = "\\\\";
          break;
        case '`':
          if (which != JSTable::Regexp) repl = "\\u0060";
          break;
        default:
          break;
      }
      // In a template literal a dollar sign with an opening brace starts a substitution, so these
      // characters are escaped to keep the value text.
      if (which == JSTable::TmplLit) {
        if (c == '$') repl = "\\u0024";
        if (c == '{') repl = "\\u007b";
        if (c == '}') repl = "\\u007d";
      }
      if (which == JSTable::Regexp) {
        switch (c) {
          case '$': repl = "\\$"; break;
          case '(': repl = "\\("; break;
          case ')': repl = "\\)"; break;
          case '*': repl = "\\*"; break;
          case '-': repl = "\\-"; break;
          case '.': repl = "\\."; break;
          case '?': repl = "\\?"; break;
          case '[': repl = "\\["; break;
          case ']': repl = "\\]"; break;
          case '^': repl = "\\^"; break;
          case '{': repl = "\\{"; break;
          case '|': repl = "\\|"; break;
          case '}': repl = "\\}"; break;
          default: break;
        }
      }
      if (!repl && (c < 0x20 || c == 0x7F) && c != 0x7F) {
        buf[0] = '\\', buf[1] = 'u', buf[2] = '0', buf[3] = '0', buf[4] = hex[c >> 4], buf[5] = hex[c & 15], buf[6] = 0;
        repl = buf;
      }
    } else {
      // JavaScript counts both of these runes as line terminators. Other non-ASCII runes stay in
      // the pending run and are copied.
      char32_t r = decodeRune(s.substr(i), len);
      if (r == 0x2028) repl = "\\u2028";
      if (r == 0x2029) repl = "\\u2029";
    }
    if (repl) {
      out.append(s.substr(written, i - written));
      out += repl;
      written = i + len;
    }
    i += len;
  }
  out.append(s.substr(written));
}

// JSON text of a value, with <, > and & escaped as Go's encoder does.
bool appendJSON(std::string& out, const Value& v, std::string& err) {
  // Fails only for NaN and the infinities, also when they are nested. out then holds half-written
  // text that the caller has to discard; jsValEscaper passes a string of its own.
  switch (v.kind()) {
    case Kind::Null:
    case Kind::NoValue:
      out += "null";
      return true;
    case Kind::Bool:
      out += v.asBool() ? "true" : "false";
      return true;
    case Kind::Int:
      v.appendTo(out);
      return true;
    case Kind::Float: {
      double d = v.asFloat();
      if (!std::isfinite(d)) {
        std::string t;
        appendFloat(t, d, 'g', -1);
        err = "json: unsupported value: " + t;
        return false;
      }
      double a = std::fabs(d);
      // Very small and very large numbers use the exponent form, which is then shortened: 1e-07
      // has five characters, so 'e', '-' and '0' match at n - 4 to n - 2, and dropping that zero
      // leaves 1e-7. Zero stays in the plain form.
      bool e = a != 0 && (a < 1e-6 || a >= 1e21);
      std::string t;
      appendFloat(t, d, e ? 'e' : 'f', -1);
      if (e) {
        std::size_t n = t.size();
        if (n >= 4 && t[n - 4] == 'e' && t[n - 3] == '-' && t[n - 2] == '0') t.erase(n - 2, 1);
      }
      out += t;
      return true;
    }
    case Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& e : v.items()) {
        if (!first) out += ',';
        first = false;
        if (!appendJSON(out, e, err)) return false;
      }
      out += ']';
      return true;
    }
    case Kind::Map:
    case Kind::Record: {
      out += '{';
      bool first = true;
      auto one = [&](std::string_view k, const Value& e) {
        if (!first) out += ',';
        first = false;
        // Keys get the same escaping as string values. A string cannot fail, so the result is not
        // looked at.
        appendJSON(out, Value::borrow(k), err);
        out += ':';
        return appendJSON(out, e, err);
      };
      if (v.kind() == Kind::Map) {
        for (const auto& [k, e] : v.entries())
          if (!one(k, e)) return false;
      } else {
        for (const auto& [k, e] : v.fields())
          if (!one(k, e)) return false;
      }
      out += '}';
      return true;
    }
    // Typed strings such as HTML or URL end up here and are encoded as plain strings. So does JS
    // inside a list or map; it counts as code only when it is the whole value given to
    // jsValEscaper.
    default:
      // The form JSON encoders give for script: safe inside HTML.
      appendJSONString(out, v.str(), {.htmlSafe = true, .shortBackspaceFormFeed = false});
      return true;
  }
}

bool isJSIdentPart(char32_t r) {
  return r == '$' || r == '_' || (r < 0x80 && std::isalnum(static_cast<int>(r))) || (r >= 0x80 && isPrintRune(r));
}

// Writes a value where an expression is expected: JS as it is, JSStr between quotes, the rest as
// JSON. A number that JSON cannot hold becomes a comment with the message followed by null, which
// keeps the expression complete.
void jsValEscaper(const Value& v, std::string& out) {
  if (v.kind() == Kind::JS) {
    out += v.str();
    return;
  }
  if (v.kind() == Kind::JSStr) {
    out += '"';
    out += v.str();
    out += '"';
    return;
  }
  std::string b, err;
  if (!appendJSON(b, v, err)) {
    // Keep the message from closing the comment or the script.
    std::string e;
    for (std::size_t i = 0; i < err.size(); ++i) {
      if (err.compare(i, 2, "*/") == 0) {
        e += "* /";
        ++i;
      } else if (err[i] == '<') {
        e += "\\x3C";
      } else {
        e += err[i];
      }
    }
    out += " /* " + e + " */null ";
    return;
  }
  if (b.empty()) {
    out += " null ";
    return;
  }
  std::size_t len = 0;
  char32_t first = decodeRune(b, len);
  std::size_t k = b.size() - 1;
  while (k > 0 && (static_cast<unsigned char>(b[k]) & 0xC0) == 0x80) --k;
  char32_t last = decodeRune(std::string_view(b).substr(k), len);
  // A value that begins or ends like an identifier could fuse with the text beside it: typeof and
  // null would give typeofnull. Strings, lists and maps end in quotes or brackets and get no
  // spaces.
  bool padIt = isJSIdentPart(first) || isJSIdentPart(last);
  if (padIt) out += ' ';
  out += b;
  if (padIt) out += ' ';
}

}  // namespace

std::string decodeCSS(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\') {
      out += s[i++];
      continue;
    }
    if (i + 1 >= s.size()) break;  // a lone trailing backslash is dropped
    ++i;
    std::size_t j = i;
    std::uint32_t r = 0;
    while (j < s.size() && j < i + 6 && isHex(s[j])) {
      char h = s[j];
      r = r * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : std::tolower(h) - 'a' + 10);
      ++j;
    }
    // No hex digit follows, so the escape stands for the next character itself: \( gives '('.
    if (j == i) {
      std::size_t len = 0;
      decodeRune(s.substr(i), len);
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    // Six digits can exceed the Unicode range. The last digit is then given back as text: \110000
    // becomes U+11000 followed by 0.
    if (r > 0x10FFFF) {
      r /= 16;
      --j;
    }
    if (r >= 0xD800 && r < 0xE000) r = 0xFFFD;
    appendRune(out, r);
    i = j;
    // One white space after a hex escape belongs to it.
    if (i < s.size()) {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
        i += 2;
      else if (isHTMLSpace(s[i]))
        ++i;
    }
  }
  return out;
}

// Judges the scheme only, and a colon counts only when no '/' comes before it. /javascript:80/foo
// has /javascript in front of its colon and passes as a path, while javascript:x is refused. A
// string without a colon passes as relative. A space before the scheme makes it differ from the
// three names, so that is refused too.
bool isSafeURL(std::string_view s) {
  auto colon = s.find(':');
  if (colon != std::string_view::npos) {
    std::string_view protocol = s.substr(0, colon);
    if (protocol.find('/') == std::string_view::npos) {
      if (!equalFold(protocol, "http") && !equalFold(protocol, "https") && !equalFold(protocol, "mailto")) return false;
    }
  }
  return true;
}

// Appends v to out as one context needs it. A typed value gets special treatment only from the
// escapers that test for its kind; elsewhere it counts as plain text, so CSS in element text is
// escaped. Most cases work on the text from stringify, while JSVal needs the Value itself, because
// JSON depends on its type.
void applyEscaper(Esc e, const Value& v, std::string& out) {
  Str a;
  switch (e) {
    case Esc::HTML:
      stringify(v, a);
      if (a.kind == Kind::HTML)
        out += a.s;
      else
        htmlReplace(a.s, kHTML, true, out);
      return;
    case Esc::RCDATA:
      stringify(v, a);
      // Tags inside title or textarea are shown as text, so even trusted HTML has its '<'
      // replaced; only its references are kept.
      htmlReplace(a.s, a.kind == Kind::HTML ? kHTMLNorm : kHTML, true, out);
      return;
    case Esc::Attr:
      stringify(v, a);
      if (a.kind == Kind::HTML)
        htmlReplace(stripTags(a.s), kHTMLNorm, true, out);
      else
        htmlReplace(a.s, kHTML, true, out);
      return;
    case Esc::NoSpace:
      stringify(v, a);
      if (a.s.empty()) {
        out += kFailsafe;
      } else if (a.kind == Kind::HTML) {
        htmlReplace(stripTags(a.s), kNospaceNorm, false, out);
      } else {
        htmlReplace(a.s, kNospace, false, out);
      }
      return;
    case Esc::NameFilter: {
      stringify(v, a);
      if (a.kind == Kind::HTMLAttr) {
        out += a.s;
        return;
      }
      if (a.s.empty()) {
        out += kFailsafe;
        return;
      }
      std::string lower;
      for (char c : a.s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The name is lowered first, since HTML ignores its case and the check must catch onClick
      // like onclick. The loop below then admits only letters and digits, so data-x is refused for
      // its hyphen.
      if (attrIsSpecial(lower)) {
        out += kFailsafe;
        return;
      }
      for (char c : lower) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
          out += kFailsafe;
          return;
        }
      }
      out += lower;
      return;
    }
    case Esc::Comment:
      return;
    case Esc::URLFilter:
      stringify(v, a);
      // Tests the scheme and encodes nothing. The '#' turns a refused value into a fragment, so
      // the link stays on the page.
      if (a.kind != Kind::URL && !isSafeURL(a.s)) {
        out += '#';
        out += kFailsafe;
        return;
      }
      out += a.s;
      return;
    case Esc::URLNormalizer:
    case Esc::URLEscaper: {
      stringify(v, a);
      // A trusted URL keeps its reserved characters and valid escapes even where a plain value
      // would have them encoded.
      bool norm = e == Esc::URLNormalizer || a.kind == Kind::URL;
      processURL(a.s, norm, out);
      return;
    }
    case Esc::Srcset: {
      stringify(v, a);
      if (a.kind == Kind::Srcset) {
        out += a.s;
        return;
      }
      if (a.kind == Kind::URL) {
        std::string t;
        processURL(a.s, true, t);
        // Commas separate the pieces of a srcset, so those inside a single URL have to be encoded.
        for (char c : t) {
          if (c == ',')
            out += "%2c";
          else
            out += c;
        }
        return;
      }
      std::size_t written = 0;
      for (std::size_t i = 0; i < a.s.size(); ++i) {
        if (a.s[i] == ',') {
          filterSrcsetElement(a.s, written, i, out);
          out += ',';
          written = i + 1;
        }
      }
      filterSrcsetElement(a.s, written, a.s.size(), out);
      return;
    }
    case Esc::CSSEscaper:
      stringify(v, a);
      cssEscape(a.s, out);
      return;
    case Esc::CSSValueFilter:
      stringify(v, a);
      cssValueFilter(a, out);
      return;
    case Esc::JSVal:
      jsValEscaper(v, out);
      return;
    case Esc::JSStr:
      stringify(v, a);
      jsReplace(a.s, a.kind == Kind::JSStr ? JSTable::StrNorm : JSTable::Str, out);
      return;
    case Esc::JSTmplLit:
      stringify(v, a);
      jsReplace(a.s, JSTable::TmplLit, out);
      return;
    case Esc::JSRegexp: {
      stringify(v, a);
      // out may already hold text, so an empty result shows only as an unchanged length. Two bare
      // slashes would start a comment, while (?:) matches the empty string.
      std::size_t before = out.size();
      jsReplace(a.s, JSTable::Regexp, out);
      if (out.size() == before) out += "(?:)";
      return;
    }
    case Esc::PredefHTML: {
      stringify(v, a);
      // stringify gives an empty string for nil; this helper prints <nil> in its place, which the
      // next step turns into &lt;nil&gt;.
      if (v.isNil()) a.s = "<nil>";
      out += HTMLEscapeString(a.s);
      return;
    }
    case Esc::PredefURLQuery: {
      stringify(v, a);
      if (v.isNil()) a.s = "<nil>";
      out += URLQueryEscape(a.s);
      return;
    }
  }
}

}  // namespace detail
}  // namespace platform::tmpl
