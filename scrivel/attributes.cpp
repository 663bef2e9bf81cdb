// Block attribute lists, style words, IDs and anchors.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "scrivel/document.hpp"
#include "scrivel/text_util.hpp"

namespace scrivel {

using namespace textutil;

namespace {

// Whether the value is a named item: an "=" after its first byte.
bool isNamed(std::string_view v) { return v.size() > 1 && v.find('=', 1) != std::string_view::npos; }

// The admonition words share one bit and are in capitals, and the two paragraph words include
// their dot. Matching is exact, so parseStyle decides how case is treated.
constexpr std::array<std::pair<std::string_view, styleSet>, 35> styleWords{{
    {"colophon", styleSectionColophon},
    {"abstract", styleSectionAbstract},
    {"discrete", styleSectionDiscrete},
    {"preface", styleSectionPreface},
    {"dedication", styleSectionDedication},
    {"partintro", styleSectionPartIntroduction},
    {"appendix", styleSectionAppendix},
    {"glossary", styleSectionGlossary},
    {"bibliography", styleSectionBibliography},
    {"index", styleSectionIndex},
    {"circle", styleListMarkerCircle},
    {"disc", styleListMarkerDisc},
    {"none", styleListMarkerNone},
    {"square", styleListMarkerSquare},
    {"unstyled", styleListMarkerUnstyled},
    {".lead", styleParagraphLead},
    {".normal", styleParagraphNormal},
    {"arabic", styleNumberingArabic},
    {"decimal", styleNumberingDecimal},
    {"loweralpha", styleNumberingLoweralpha},
    {"upperalpha", styleNumberingUpperalpha},
    {"lowerroman", styleNumberingLowerroman},
    {"upperroman", styleNumberingUpperroman},
    {"lowergreek", styleNumberingLowergreek},
    {"horizontal", styleDescriptionHorizontal},
    {"qanda", styleDescriptionQandA},
    {"CAUTION", styleAdmonition},
    {"IMPORTANT", styleAdmonition},
    {"NOTE", styleAdmonition},
    {"TIP", styleAdmonition},
    {"WARNING", styleAdmonition},
    {"listing", styleBlockListing},
    {"quote", styleQuote},
    {"source", styleSource},
    {"verse", styleVerse},
}};

// The length of the longest style word: a longer word (a link's text, a
// title) is none, and is neither compared nor lower-cased.
constexpr std::size_t longestStyleWord = [] {
  std::size_t n = 0;
  for (const auto& entry : styleWords) n = std::max(n, entry.first.size());
  return n;
}();

// Returns 0 when no word matches, which callers take as no style.
styleSet lookupStyle(std::string_view w) {
  for (const auto& [word, bit] : styleWords)
    if (word == w) return bit;
  return 0;
}

}  // namespace

// Tries the word as written and then in lower case. "Quote" therefore finds "quote", but "Note"
// finds nothing, because the table holds only "NOTE".
styleSet parseStyle(std::string_view word) {
  if (word.empty() || word.size() > longestStyleWord) return 0;
  if (auto s = lookupStyle(word)) return s;
  return lookupStyle(toLower(word));
}

// Splits a bracketed list at its separators. prev holds the separator that came before the text in
// buf, and flush hands both to setByPreviousChar. With pos starting at 0, "[quote.big#q1,A,B]"
// sets the style quote, the role big, the ID q1, the attribution A and the citation B. Text not
// enclosed in brackets changes nothing.
void elementAttribute::parseElementAttribute(std::string_view text) {
  text = trim(text);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return;
  std::string_view s = text.substr(1, text.size() - 2);
  if (s.empty()) return;

  char prev = 0;
  std::size_t i = 0;
  // Taking a leading separator here avoids flushing an empty first item, which would reset
  // rawStyle and style. "[.big]" thus adds a role and keeps a style set earlier.
  if (s[0] == '#' || s[0] == '.' || s[0] == '%') {
    prev = s[0];
    i = 1;
  }
  std::string buf;
  auto flush = [&] {
    setByPreviousChar(prev, trim(buf));
    buf.clear();
  };
  while (i < s.size()) {
    char c = s[i];
    switch (c) {
      case '"': {
        std::size_t j = i + 1;
        // Separators inside quotes are plain text, and the quotes themselves are dropped. The
        // result joins buf, so role="a,b" reaches parseNamedValue as one item.
        while (j < s.size() && s[j] != '"') {
          if (s[j] == '\\') {
            if (j + 1 < s.size() && s[j + 1] == '\\') {
              buf += '\\';
              j += 2;
            } else {
              ++j;
            }
            continue;
          }
          buf += s[j++];
        }
        i = j + 1;  // past the closing quote (or the end)
        continue;
      }
      case '#':
      case '%':
        flush();
        prev = c;
        break;
      case ',':
        // Flushed before pos moves on, so the text is handled under the position it was written
        // in.
        flush();
        ++editLists().pos;
        prev = ',';
        break;
      case '.':
        if (isNamed(trimLeft(buf))) {
          // Attribution and citation text keeps its dots, as in "vol. 2", instead of starting a
          // role.
          buf += c;  // a dot in a named value ([poster=p.png])
        } else if ((style == styleQuote || style == styleVerse) && prev == ',') {
          // A link's text before the first comma keeps its dots, so "v1.2" stays whole. No style
          // word yields styleLink, so the style has to be set before parsing.
          buf += c;
        } else if (style == styleLink && lists().pos == 0) {
          buf += c;
        } else {
          flush();
          prev = '.';
        }
        break;
      default:
        buf += c;
        break;
    }
    ++i;
  }
  if (!buf.empty()) flush();
}

// Stores one item according to the separator before it. Unnamed items after a comma depend on pos
// and on the style, which is why the style word has to be handled first. From the third comma on,
// unnamed items are ignored.
void elementAttribute::setByPreviousChar(char separator, std::string_view value) {
  switch (separator) {
    case 0:
      if (isNamed(value)) {
        parseNamedValue(value);
      } else {
        editLists().rawStyle = value;
        style = parseStyle(value);
      }
      return;
    case '#':
      editLists().ID = value;
      return;
    case '%':
      editLists().options.emplace_back(value);
      return;
    case '.':
      addRole(value);
      return;
    case ',':
      if (isNamed(value)) {
        parseNamedValue(value);
        return;
      }
      // For styles without a meaning for this place, the item becomes an attribute name with an
      // empty value: "[listing,linenums]" adds "linenums".
      if (lists().pos == 1) {
        if (style == styleQuote || style == styleVerse)
          editLists().Attrs.insert_or_assign("attribution", value);
        else if (style == styleSource)
          editLists().Attrs.insert_or_assign("source", value);
        else
          editLists().Attrs.insert_or_assign(value, std::string_view());
      } else if (lists().pos == 2) {
        if (style == styleQuote || style == styleVerse)
          editLists().Attrs.insert_or_assign("citation", value);
        else
          editLists().Attrs.insert_or_assign(value, std::string_view());
      }
      return;
    default:
      return;
  }
}

// Splits at the first "=" and stores the value by name. The value ends at a second "=", so "a=b=c"
// stores b under a.
void elementAttribute::parseNamedValue(std::string_view text) {
  auto eq = text.find('=');
  std::string_view name = text.substr(0, eq);
  std::string_view value;
  if (eq != std::string_view::npos) {
    value = text.substr(eq + 1);
    value = value.substr(0, value.find('='));
    value = trim(value);
  }
  if (value.empty()) {
    editLists().Attrs.insert_or_assign(std::string(name), std::string());
    return;
  }
  if (value.front() == '"') value.remove_prefix(1);
  // The value may have been a lone quote, which the line above removed, so it is checked for empty
  // before back().
  if (!value.empty() && value.back() == '"') value.remove_suffix(1);

  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Cuts the value at commas and skips blank pieces: "a, ,b" gives a and b. Only options and roles
  // use the pieces; an ID or other attribute keeps its commas.
  while (true) {
    auto comma = value.find(',', start);
    auto piece = trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (name == "opts" || name == "options") {
    for (auto p : pieces) editLists().options.emplace_back(p);
  } else if (name == "role") {
    for (auto p : pieces) editLists().roles.emplace_back(p);
  } else if (name == "id") {
    editLists().ID = std::string(value);
  } else {
    editLists().Attrs.insert_or_assign(name, value);
  }
}

// Reads "id,label" and drops whatever follows a second comma. Nothing is trimmed, so a space
// around the ID makes it invalid. An empty ID passes, so ",Label" yields a label alone.
std::optional<idLabel> parseIDLabel(std::string_view text) {
  auto c1 = text.find(',');
  idLabel out;
  out.id = std::string(text.substr(0, c1));
  if (c1 != std::string_view::npos) {
    auto rest = text.substr(c1 + 1);
    out.label = std::string(rest.substr(0, rest.find(',')));
  }
  if (!isValidID(out.id)) return std::nullopt;
  return out;
}

// An empty text counts as valid, so callers that need an ID must check for that themselves.
bool isValidID(std::string_view text) {
  if (text.empty()) return true;
  char c = text[0];
  if (!isLetter(c) && c != '_' && c != '-') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    c = text[i];
    // Writers name IDs like "cmd:run.now": colons and dots are kept.
    if (!isAlnum(c) && c != '_' && c != '-' && c != '.' && c != ':') return false;
  }
  return true;
}

// Lowers ASCII capitals and puts the separator in place of each other byte outside a-z, 0-9, "_"
// and "-". By default "Set Up 2!" becomes "set_up_2_": runs are not merged, and a multi-byte
// character gives one separator per byte. Equal texts give equal IDs; registerAnchor makes them
// unique.
std::string generateID(const Document& doc, std::string_view text) {
  std::string input;
  if (const auto* prefix = doc.Attributes.get("idprefix"); prefix != nullptr && !trim(*prefix).empty())
    input = std::string(trim(*prefix));
  input += text;

  std::string sep = "_";
  if (const auto* s = doc.Attributes.get("idseparator")) {
    auto t = trim(*s);
    // A blank setting removes the separator. Otherwise only its first character counts, and an
    // unsuitable one leaves "_" in place.
    if (t.empty())
      sep.clear();
    else if (isAlnum(t[0]) || t[0] == '_' || t[0] == '-')
      sep = std::string(1, t[0]);
  }

  std::string out;
  out.reserve(input.size() + 1);
  for (char c : input) {
    if ((c >= 'a' && c <= 'z') || isDigit(c) || c == '_' || c == '-')
      out += c;
    else if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else
      out += sep;
  }
  if (out.empty()) return "_";
  // An ID starting with a digit or hyphen gets an underscore in front: "2nd" becomes "_2nd".
  if (!isLetter(out[0]) && out[0] != '_') out.insert(out.begin(), '_');
  return out;
}

// Records the anchor under a free ID and returns that ID, which callers must use in place of the
// one they asked for.
std::string Document::registerAnchor(std::string_view id, std::string_view label) {
  std::string cur(id);
  // The page frame owns these IDs: content that asks for one gets a
  // suffixed one, as for any ID already taken.
  static constexpr std::string_view frameIDs[] = {"header",  "content",  "footer",   "footer-text",
                                                  "toc",     "toctitle", "preamble", "footnotes"};
  for (std::string_view f : frameIDs) {
    // The frame's ID is entered as taken when first requested, so the loop below turns the first
    // "toc" into "toc_1".
    if (cur == f && anchors.find(cur) == anchors.end()) anchors.emplace(cur, anchor{});
  }
  // Each taken ID counts its own clashes: repeated requests for "a" give "a", "a_1", "a_2". If
  // "a_1" was already registered by name, the second "a" moves on to "a_1_1".
  while (true) {
    auto it = anchors.find(cur);
    if (it == anchors.end()) break;
    ++it->second.counter;
    cur = fmt::format("{}_{}", cur, it->second.counter);
  }
  anchors.emplace(cur, anchor{std::string(label), 0});
  return cur;
}

// Expects text to start just after the opening bracket and collects up to the matching close,
// whose position goes into index. With square brackets, "a[b]c] tail" gives the content "a[b]c"
// and index 5. Without a matching close there is no result.
std::optional<closedBracket> parseClosedBracket(std::string_view text, char open, char close) {
  closedBracket out;
  int depth = 0;
  bool esc = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A backslash is held back until the next character is known. It vanishes before a bracket,
    // two make one, and before anything else it is kept.
    if (c == '\\') {
      if (esc) out.content += '\\';
      esc = !esc;
    } else if (c == close) {
      if (esc) {
        out.content += c;
        esc = false;
      } else if (depth == 0) {
        out.index = static_cast<long>(i);
        return out;
      } else {
        out.content += c;
        --depth;
      }
    } else if (c == open) {
      out.content += c;
      // An escaped opening bracket is plain text and needs no partner, so it does not add to the
      // depth.
      if (!esc) ++depth;
      esc = false;
    } else {
      if (esc) out.content += '\\';
      out.content += c;
      esc = false;
    }
  }
  return std::nullopt;
}

}  // namespace scrivel
