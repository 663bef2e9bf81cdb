// Attribute references and the substitution services of the AsciiDoc engine.
//
// - Attribute references: a name between "{" and "}", looked up first among
//   the built-in character attributes, then among the document attributes.
// - The block substitution `applySubstitutions` (declared in document.hpp):
//   "<", ">" and "&" escaped and references spliced in, for verbatim content,
//   block macro attributes and link addresses.
// - The selectable substitutions of the inline pass macro (`htmlSubs`).
//
// Everything works on byte strings and never fails: what cannot be resolved
// or closed stays as it was written.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "scrivel/document.hpp"

namespace scrivel {

// How much pass macro text may do in one document while it is written:
// footnotes registered plus link texts expanded. Beyond it, further macros
// in such text stay as written.
inline constexpr int maxPassMacroWork = 256;

// How many times one text may splice in the value of the same document
// attribute. A value that refers to itself (directly or through other
// attributes) would otherwise be spliced in again and again; after this many
// splices the reference stays as written. Built-in character attributes are
// not counted: their values never contain references.
inline constexpr int maxAttrRefSplices = 64;

// The value of a built-in character attribute ("nbsp", "amp", ...), or
// nothing. `name` must already be trimmed and lower-cased.
std::optional<std::string_view> builtinCharAttribute(std::string_view name);

// A resolved attribute reference.
struct attrRef {
  std::string name;   // the name as looked up (trimmed, lower-cased)
  std::string value;  // the text that replaces the reference
  std::size_t end = 0;  // index just after the closing "}"
  bool builtin = false; // the name is a built-in character attribute
};

// Resolves the reference whose "{" is at `pos` in `text`. Nothing when there
// is no unescaped "}" or the name is neither built in nor a document
// attribute. An "email" attribute (or one whose name begins with "email_")
// yields a mailto macro with the address as its text.
std::optional<attrRef> resolveAttrRef(const Document& doc, std::string_view text, std::size_t pos);

// The text that replaces everything from the "{" at `pos` to the end: the
// value followed by the text after the closing "}". Nothing when the
// reference does not resolve.
std::optional<std::string> parseAttrRef(const Document& doc, std::string_view text, std::size_t pos);

// Counts splices per document attribute within one text (see
// maxAttrRefSplices).
class attrSpliceBudget {
 public:
  // Whether the reference may be spliced in; records the splice when so.
  bool take(const attrRef& ref);

 private:
  std::map<std::string, int, std::less<>> counts_;
};

// A text whose unread rest can be replaced in place: the spliced value is
// written just before the unchanged rest whenever the already consumed
// bytes leave room, so splicing costs time linear in the value, not in the
// rest of the text. Bytes before `pos` are dead.
class spliceText {
 public:
  explicit spliceText(std::string_view text) : buf_(text) {}

  const std::string& buf() const { return buf_; }
  std::size_t size() const { return buf_.size(); }
  // The byte at index i, or 0 beyond the end.
  unsigned char at(std::size_t i) const { return i < buf_.size() ? static_cast<unsigned char>(buf_[i]) : 0; }

  // Replaces the bytes from `from` to `end` (exclusive) with `value`, where
  // everything before `from` is already consumed. Returns the index at which
  // the value now starts; the bytes from the old `end` on keep their content
  // and move by (returned index + value size - end).
  std::size_t splice(std::size_t from, std::size_t end, std::string_view value);

 private:
  std::string buf_;
};

// The entity for "(C)", "(R)" or "(TM)" when the parenthesis at `open`
// holds exactly one of them (upper case), with the index just after its ")".
// The text runs to the first ")" not escaped by a backslash.
std::optional<std::pair<std::string_view, std::size_t>> scanSign(std::string_view text, std::size_t open);

// The content of an inline pass macro element after the substitutions its
// `applySubs` bits select, in the fixed order special characters, quotes,
// attribute references, replacements, macros.
std::string htmlSubs(Document& doc, const element* el);

// Special characters: "<", ">" and "&" as entities.
std::string htmlSubsChar(std::string_view text);
// Quotes: curved quotes and the marks "*", "^", "_", "`", "~" as tags, with
// no word-boundary rules.
std::string htmlSubsQuote(std::string_view text);
// Attribute references, each value written once (not substituted again).
std::string htmlSubsAttr(const Document& doc, std::string_view text);
// Replacements: apostrophes, (C) (R) (TM), arrows, dashes and ellipses.
std::string htmlSubsRepl(std::string_view text);
// Macros: links, inline images and footnotes written as HTML. Footnotes are
// registered in the document at this moment.
std::string htmlSubsMacro(Document& doc, std::string_view text);

}  // namespace scrivel
