// Contexts of contextual escaping: where in HTML (text, tag, attribute,
// URL, CSS, JavaScript) a point of a template's output lies, and the
// error a context carries once escaping has failed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/template/tree.hpp"

namespace platform::tmpl::detail {

// The enumerators index kStNames by value, so both must keep the same order and length; the enums
// below pair with their tables in the same way. Dead follows a break or continue, and a join then
// takes the other branch's context.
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
// Unknown arises when joined branches differ only in this part, say PreQuery and QueryOrFrag. The
// two need different escapers, so escapeAction refuses an action in a URL there.
enum class UrlPart : std::uint8_t { None, PreQuery, QueryOrFrag, Unknown };
const char* const kUrlNames[] = {"urlPartNone", "urlPartPreQuery", "urlPartQueryOrFrag", "urlPartUnknown"};
enum class JsCtx : std::uint8_t { Regexp, DivOp, Unknown };
const char* const kJsNames[] = {"jsCtxRegexp", "jsCtxDivOp", "jsCtxUnknown"};
enum class Attr : std::uint8_t { None, Script, ScriptType, Style, URL, Srcset };
const char* const kAttrNames[] = {"attrNone", "attrScript", "attrScriptType", "attrStyle", "attrURL", "attrSrcset"};
enum class Elem : std::uint8_t { None, Script, Style, Textarea, Title };
const char* const kElemNames[] = {"elementNone", "elementScript", "elementStyle", "elementTextarea", "elementTitle"};

// Contexts share one error through a shared_ptr, so code that adds a prefix or line copies it
// first.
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

  // Leaves out n, which only records where a break or continue stands and must not keep equal
  // branches apart. Errors compare by pointer, so two built separately differ even with the same
  // text.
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
  // Names the copy of a template escaped for this start context; escapeTree finds outputs and
  // derived trees by it. Text keeps the plain name, and other fields are added only when not at
  // their defaults: "a" in JS with DivOp becomes "a$htmltemplate_stateJS_jsCtxDivOp".
  std::string mangle(const std::string& name) const {
    if (state == St::Text) return name;
    std::string s = name + "$htmltemplate_" + kStNames[static_cast<int>(state)];
    if (delim != Delim::None) s += std::string("_") + kDelimNames[static_cast<int>(delim)];
    if (urlPart != UrlPart::None) s += std::string("_") + kUrlNames[static_cast<int>(urlPart)];
    if (jsCtx != JsCtx::Regexp) s += std::string("_") + kJsNames[static_cast<int>(jsCtx)];
    if (attr != Attr::None) s += std::string("_") + kAttrNames[static_cast<int>(attr)];
    if (element != Elem::None) s += std::string("_") + kElemNames[static_cast<int>(element)];
    // Without these counts, calls at different brace nesting would share one derived copy and its
    // single output context.
    if (braceLevels) s += "_braces" + std::to_string(braceLevels) + "x" + std::to_string(braceDepths);
    return s;
  }
};

// Sets state and err together because join tests the state while escapeTemplate tests err. The
// name stays empty until escapeTemplate fills it in on its own copy.
inline Ctx errCtx(std::string description, std::string loc = {}, int line = 0) {
  Ctx c;
  c.state = St::Error;
  c.err = std::make_shared<EscError>();
  c.err->description = std::move(description);
  c.err->loc = std::move(loc);
  c.err->line = line;
  return c;
}

inline bool isComment(St s) {
  switch (s) {
    case St::HTMLCmt: case St::JSBlockCmt: case St::JSLineCmt: case St::JSHTMLOpenCmt: case St::JSHTMLCloseCmt:
    case St::CSSBlockCmt: case St::CSSLineCmt:
      return true;
    default:
      return false;
  }
}
// Attribute values with a state of their own, such as URL, Srcset or JS, give false.
inline bool isInTag(St s) {
  switch (s) {
    case St::Tag: case St::AttrName: case St::AfterName: case St::BeforeValue: case St::Attr:
      return true;
    default:
      return false;
  }
}
// In these states escapeText turns "<script" into "\x3Cscript", which a literal reads as the same
// text. Plain JS is excluded, since a backslash escape outside a literal would break the code.
inline bool isInScriptLiteral(St s) {
  return s == St::JSDqStr || s == St::JSSqStr || s == St::JSTmplLit || s == St::JSRegexp;
}

}  // namespace platform::tmpl::detail
