// Inline macros: a name, a colon and a target or bracketed text.
//
// Links ("http", "https", "ftp", "irc", "mailto", "link"), inline images
// ("image"), footnotes ("footnote") and pass-through text ("pass"). The
// inline parser finds the name written just before a colon with
// parseMacroName and hands the text after the colon to the macro's parser;
// the pass macro substitutions use the same parsers. A bare address in
// running text is the same link macro with its scheme as the name.
//
// Every parser returns the new element and the number of bytes it consumed
// counted from the colon (so colon index + consumed is the first byte after
// the macro), or nothing; a failed macro stays literal text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "scrivel/document.hpp"

namespace scrivel {

struct macroResult {
  element* el = nullptr;
  std::size_t consumed = 0;  // bytes from the colon through the macro's end
};

// Finds the first `close` byte at or after `from` in a macro's text that is
// not escaped by an odd run of backslashes directly before it. The inline
// parser supplies a remembering implementation so that many unclosed macros
// in one text do not rescan the same bytes; the default scans.
class macroScan {
 public:
  virtual ~macroScan() = default;
  virtual std::size_t unescaped(std::string_view text, std::size_t from, char close) const;
};

// A macroScan over one whole text that remembers its last answer per
// bracket, for callers that parse many macros out of the same text.
class textScan final : public macroScan {
 public:
  explicit textScan(std::string_view whole) : whole_(whole) {}
  std::size_t unescaped(std::string_view text, std::size_t from, char close) const override;

 private:
  struct memo {
    std::size_t from = std::string_view::npos;    // no hit in [from, result)
    std::size_t result = std::string_view::npos;  // the hit, or npos: none to the end
  };
  std::string_view whole_;
  mutable memo memo_[2];  // "]" and "["
};

// The macro name ending just before a colon: the shortest run of ASCII
// letters at the end of `before` that is a macro name. Empty when there is
// none, or when the name is directly preceded by a backslash.
std::string_view parseMacroName(std::string_view before);

// Whether `name` is one of the link macro names.
bool isURLMacroName(std::string_view name);

// A link: the address up to white space, "[" or the end, then an optional
// bracketed attribute list whose first positional value is the link text.
std::optional<macroResult> parseURL(Document& doc, std::string_view name, std::string_view text,
                                    const macroScan& scan = macroScan{});

// An inline image: a target, then an attribute list in brackets.
std::optional<macroResult> parseInlineImage(Document& doc, std::string_view text,
                                            const macroScan& scan = macroScan{});

// A footnote: an optional name (a valid ID), then the text in brackets.
// Defines a new footnote in doc.footnotes, or refers back to an earlier one
// of the same name.
std::optional<macroResult> parseMacroFootnote(Document& doc, std::string_view text,
                                              const macroScan& scan = macroScan{});

// A pass macro: substitution letters, then the text in (nestable) brackets.
std::optional<macroResult> parseMacroPass(Document& doc, std::string_view text,
                                          const macroScan& scan = macroScan{});

// A cross reference "xref:target[text]", written like "<<target,text>>".
std::optional<macroResult> parseMacroXref(Document& doc, std::string_view text, const macroScan& scan = macroScan{});

// An inline anchor "anchor:id[label]": registers the ID.
std::optional<macroResult> parseMacroAnchor(Document& doc, std::string_view text,
                                            const macroScan& scan = macroScan{});

// The user interface macros "kbd:[Ctrl+T]", "btn:[Save]", "menu:File[Save > As]"
// and "icon:name[]", as HTML ready to write.
std::optional<macroResult> parseMacroUI(Document& doc, std::string_view name, std::string_view text,
                                        const macroScan& scan = macroScan{});

// Whether the byte at i is escaped by an odd run of backslashes before it.
bool escapedAt(std::string_view text, std::size_t i);
// Whether c may be part of an ID.
bool isIDByte(char c);
// The text between from and an unescaped "]" at close, a backslash before a
// "]" dropped.
std::string bracketText(std::string_view text, std::size_t from, std::size_t close);

// Parses the macro `name` from the text after its colon, whichever kind it is.
std::optional<macroResult> parseMacro(Document& doc, std::string_view name, std::string_view text,
                                      const macroScan& scan = macroScan{});

}  // namespace scrivel
