// Inline macro parsers: links, images, footnotes and pass-through text.
#include "scrivel/macro.hpp"

#include <array>
#include <string>

#include "platform/fmt/html.hpp"
#include "scrivel/substitution.hpp"
#include "scrivel/text_util.hpp"

namespace scrivel {

namespace {

using textutil::isLetter;
using textutil::isSpace;

constexpr std::array<std::string_view, 15> macroNames{"anchor", "btn",  "ftp",  "footnote", "http",
                                                      "https",  "irc",  "image", "kbd",     "link",
                                                      "mailto", "menu", "pass", "xref",     "icon"};
constexpr std::size_t maxMacroName = 8;  // "footnote"

bool isMacroName(std::string_view s) {
  for (auto n : macroNames)
    if (n == s) return true;
  return false;
}

bool isWordMacro(std::string_view s) {
  return s == "anchor" || s == "btn" || s == "kbd" || s == "menu" || s == "xref" || s == "icon";
}

}  // namespace

bool escapedAt(std::string_view text, std::size_t i) {
  std::size_t run = 0;
  while (run < i && text[i - 1 - run] == '\\') ++run;
  return run % 2 == 1;
}

bool isIDByte(char c) { return textutil::isAlnum(c) || c == '_' || c == '-' || c == '.'; }

// The text is parsed again as inline markup, whose own escapes then apply.
std::string bracketText(std::string_view text, std::size_t from, std::size_t close) {
  std::string out;
  out.reserve(close - from);
  for (std::size_t i = from; i < close; ++i) {
    if (text[i] == '\\' && i + 1 < close && text[i + 1] == ']' && !escapedAt(text, i)) continue;
    out += text[i];
  }
  return out;
}

namespace {

// Link text with every address in it escaped, so that nothing inside a
// link becomes another link.
std::string withoutLinks(std::string_view label) {
  std::string out;
  std::size_t from = 0;
  for (auto at = label.find("://"); at != std::string_view::npos; at = label.find("://", at + 3)) {
    std::size_t b = at;
    while (b > from && isLetter(label[b - 1])) --b;
    if (b == at || (b > 0 && label[b - 1] == '\\')) continue;
    out.append(label.substr(from, b - from));
    out += '\\';
    from = b;
  }
  out.append(label.substr(from));
  return out;
}

// The link target as written into the href attribute: the block
// substitution, and a double quote (which no address may hold) as an entity,
// so that an address written in quotes cannot end the attribute early.
std::string hrefOf(Document& doc, std::string_view address) {
  std::string subst = applySubstitutions(doc, address);
  static constexpr platform::ByteEscapes quote{{'"', "&quot;"}};
  if (subst.find('"') == std::string::npos) return subst;
  return platform::escapeWith(subst, quote);
}

// The first footnote defined with this name, or nullptr. Answered from the
// document's index; the list is scanned only if the index and the list
// disagree (the list was changed without the macro parser).
const macro* namedFootnote(Document& doc, std::string_view name) {
  auto it = doc.footnoteByKey.find(name);
  if (it != doc.footnoteByKey.end() && it->second < doc.footnotes.size() && doc.footnotes[it->second].key == name)
    return &doc.footnotes[it->second];
  for (std::size_t i = 0; i < doc.footnotes.size(); ++i) {
    if (doc.footnotes[i].key == name) {
      doc.footnoteByKey.insert_or_assign(std::string(name), i);
      return &doc.footnotes[i];
    }
  }
  return nullptr;
}

}  // namespace

std::size_t macroScan::unescaped(std::string_view text, std::size_t from, char close) const {
  for (std::size_t i = from; i < text.size(); ++i)
    if (text[i] == close && !escapedAt(text, i)) return i;
  return std::string_view::npos;
}

std::size_t textScan::unescaped(std::string_view text, std::size_t from, char close) const {
  const char* base = whole_.data();
  if ((close != ']' && close != '[') || text.data() < base || text.data() > base + whole_.size())
    return macroScan::unescaped(text, from, close);
  const std::size_t off = static_cast<std::size_t>(text.data() - base);
  const std::size_t p = off + from;
  memo& m = memo_[close == ']' ? 0 : 1];
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t r;
  if (m.from != npos && m.from <= p && (m.result == npos || p <= m.result)) {
    r = m.result;
  } else {
    std::size_t stop = (m.from != npos && p < m.from) ? m.from : whole_.size();
    r = npos;
    for (std::size_t i = p; i < stop; ++i) {
      if (whole_[i] == close && !escapedAt(whole_, i)) {
        r = i;
        break;
      }
    }
    if (r == npos && stop == m.from) r = m.result;
    m.from = p;
    m.result = r;
  }
  return r == npos ? npos : r - off;
}

std::string_view parseMacroName(std::string_view before) {
  const std::size_t n = before.size();
  for (std::size_t len = 1; len <= maxMacroName && len <= n; ++len) {
    char c = before[n - len];
    if (!isLetter(c)) return {};
    std::string_view cand = before.substr(n - len);
    if (!isMacroName(cand)) continue;
    if (n > len && before[n - len - 1] == '\\') return {};
    // The names that are also common word endings count only as whole words.
    if (n > len && isWordMacro(cand) && textutil::isAlnum(before[n - len - 1])) return {};
    return cand;
  }
  return {};
}

bool isURLMacroName(std::string_view name) {
  return name == "ftp" || name == "http" || name == "https" || name == "irc" || name == "mailto" || name == "link";
}

std::optional<macroResult> parseURL(Document& doc, std::string_view name, std::string_view text,
                                    const macroScan& scan) {
  std::string address;
  if (name != "link") {
    address.reserve(name.size() + 32);
    address += name;
    address += ':';
  }
  // An address ends at white space or its bracket; a bare one also at "<"
  // and "`", which no address holds but markup around it does.
  std::size_t i = 0;
  while (i < text.size() && !isSpace(text[i]) && text[i] != '[' && text[i] != '<' && text[i] != '`') ++i;
  if (i < text.size() && (text[i] == '<' || text[i] == '`') && name == "link") return std::nullopt;
  address.append(text.substr(0, i));

  element* el = nullptr;
  std::size_t consumed = 1 + i;
  if (i < text.size() && text[i] == '[') {
    std::size_t close = scan.unescaped(text, i + 1, ']');
    if (close == std::string_view::npos) return std::nullopt;
    el = doc.newElement(elKindURL);
    el->editLists().Attrs.insert_or_assign("href", hrefOf(doc, address));
    el->style = styleLink;
    el->parseElementAttribute(text.substr(i, close - i + 1));
    consumed = 1 + close + 1;
    if (!el->lists().rawStyle.empty()) {
      std::string label = el->lists().rawStyle.str();
      if (label.ends_with('^')) {
        el->editLists().Attrs.insert_or_assign("target", "_blank");
        el->editLists().Attrs.insert_or_assign("rel", "noopener");
        label.pop_back();
        el->editLists().rawStyle = label;
      }
      element* content = parseInlineMarkup(doc, withoutLinks(label));
      el->appendChild(content);
    } else if (el->lists().Attrs.size() == 1 && el->lists().roles.empty() && el->lists().options.empty() && el->lists().ID.empty()) {
      // Nothing but the address: the link shows the address.
      el->raw = address;
    }
    return macroResult{el, consumed};
  }

  // A bare address needs something after the colon: "http:" alone at the
  // end of a sentence is a word, not a link.
  if (i == 0) return std::nullopt;
  el = doc.newElement(elKindURL);
  if (name == "http" || name == "https") el->addRole("bare");
  if (i == text.size()) {
    char last = address.back();
    if (last == '.' || last == ',' || last == ';') {
      address.pop_back();
      --consumed;
      if (address.size() == (name == "link" ? 0 : name.size() + 1)) return std::nullopt;
    }
  }
  el->raw = address;
  el->editLists().Attrs.insert_or_assign("href", hrefOf(doc, address));
  return macroResult{el, consumed};
}

std::optional<macroResult> parseInlineImage(Document& doc, std::string_view text, const macroScan& scan) {
  if (text.empty() || text[0] == ':') return std::nullopt;
  std::size_t close = scan.unescaped(text, 0, ']');
  if (close == std::string_view::npos) return std::nullopt;
  element* el = doc.newElement(elKindInlineImage);
  if (!el->parseBlockImage(doc, text.substr(0, close + 1))) return std::nullopt;
  return macroResult{el, 1 + close + 1};
}

std::optional<macroResult> parseMacroFootnote(Document& doc, std::string_view text, const macroScan& scan) {
  // The name runs to the first unescaped "[". A name must be a valid ID, so
  // the scan stops at the first byte that cannot belong to one; only then is
  // a later "[" looked for (which would make the name invalid).
  std::string name;
  std::size_t textStart = 0;
  std::size_t i = 0;
  while (i < text.size() && (isIDByte(text[i]) || text[i] == '\\')) ++i;
  if (i < text.size() && text[i] == '[' && !escapedAt(text, i)) {
    // Unescape the name: a backslash is dropped, an escaped one kept.
    bool mark = false;
    for (std::size_t k = 0; k < i; ++k) {
      if (text[k] == '\\') {
        if (mark) name += '\\';
        mark = !mark;
        continue;
      }
      name += text[k];
      mark = false;
    }
    textStart = i + 1;
  } else if (scan.unescaped(text, i, '[') != std::string_view::npos) {
    return std::nullopt;  // the name would hold a byte that no ID may hold
  }
  if (!name.empty() && !isValidID(name)) return std::nullopt;

  std::size_t close = scan.unescaped(text, textStart, ']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string body = bracketText(text, textStart, close);

  element* el = doc.newElement(elKindFootnote);
  // The text is parsed into the document that lists the footnote, which
  // outlives a table cell's document.
  Document& owner = doc.footnoteOwner();
  if (!name.empty()) {
    if (const macro* fn = namedFootnote(owner, name)) {
      el->level = fn->level;
      return macroResult{el, 1 + close + 1};
    }
  }
  // Take the number before parsing the text, so that footnotes are numbered
  // in the order their macros begin.
  std::size_t index = owner.footnotes.size();
  owner.footnotes.push_back(macro{nullptr, name, body, static_cast<int>(index + 1)});
  if (!name.empty()) owner.footnoteByKey.insert_or_assign(name, index);
  element* content = parseInlineMarkup(owner, body);
  owner.footnotes[index].content = content;
  el->level = static_cast<int>(index + 1);
  el->footnoteDefinition = true;
  if (!name.empty()) el->editLists().ID = name;
  el->raw = std::move(body);
  return macroResult{el, 1 + close + 1};
}

std::optional<macroResult> parseMacroPass(Document& doc, std::string_view text, const macroScan& scan) {
  int subs = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '['; ++i) {
    switch (text[i]) {
      case 'c':
      case 'v': subs |= subsSpecialChars; break;
      case 'q': subs |= subsQuotes; break;
      case 'a': subs |= subsAttributes; break;
      case 'r': subs |= subsReplacements; break;
      case 'm': subs |= subsMacros; break;
      case 'p': subs |= subsPostReplacements; break;
      case 'n': subs |= subsAll; break;
      default:
        if (isSpace(text[i])) return std::nullopt;
        break;
    }
  }
  if (i >= text.size()) return std::nullopt;
  // Without any unescaped "]" the bracket cannot close: answer at once
  // rather than scanning the rest for every unclosed pass macro.
  if (scan.unescaped(text, i + 1, ']') == std::string_view::npos) return std::nullopt;
  // A bracket that never closes is scanned to the end of the text, so many
  // of them in a long text (an attribute that repeats one) cost its square:
  // those scans draw on the expansion budget, and once it is spent pass
  // macros stay as written.
  if (!doc.expansionLeft()) return std::nullopt;
  auto bracket = parseClosedBracket(text.substr(i + 1), '[', ']');
  if (!bracket) doc.spendExpansionUpTo(text.size() - i);
  if (!bracket || bracket->index < 0) return std::nullopt;
  element* el = doc.newElement(elKindInlinePass);
  el->applySubs = static_cast<std::uint8_t>(subs);
  el->raw = std::move(bracket->content);
  return macroResult{el, 1 + i + 1 + static_cast<std::size_t>(bracket->index) + 1};
}

std::optional<macroResult> parseMacro(Document& doc, std::string_view name, std::string_view text,
                                      const macroScan& scan) {
  if (name == "image") return parseInlineImage(doc, text, scan);
  if (name == "footnote") return parseMacroFootnote(doc, text, scan);
  if (name == "pass") return parseMacroPass(doc, text, scan);
  if (name == "xref") return parseMacroXref(doc, text, scan);
  if (name == "anchor") return parseMacroAnchor(doc, text, scan);
  if (name == "kbd" || name == "btn" || name == "menu" || name == "icon") return parseMacroUI(doc, name, text, scan);
  if (isURLMacroName(name)) return parseURL(doc, name, text, scan);
  return std::nullopt;
}

}  // namespace scrivel
