// Test helper: a compact, writer-independent rendering of an inline tree.
//
// Format elements render as the HTML tags when closed and as their literal
// mark when not, text kinds as their raw bytes (already HTML); the other
// inline kinds render as short bracketed tokens that show the fields the
// writer reads:
//   [id=X]            inline anchor
//   [span id=X]...[/span]  ID span
//   [xref href|label] cross reference
//   [url href class=.. target=.. rel=..]text[/url]
//   [img src alt w= h= link=]
//   [fn level key id]  footnote marker
//   [pass subs|raw]
// The walk is iterative, so deep trees are fine.
#pragma once

#include <string>
#include <vector>

#include "scrivel/element.hpp"

namespace scrivel::testutil {

inline std::string attrOr(const element* e, std::string_view name) {
  const smallString* v = e->attr(name);
  return v == nullptr ? std::string() : v->str();
}

inline void openTag(const element* e, std::string& out) {
  auto fmtMark = [&](styleSet bit, const char* tag, const char* mark) {
    if (e->hasStyle(bit)) {
      out += '<';
      out += tag;
      out += '>';
    } else if (!e->raw.empty()) {
      out += mark;
    }
    out += e->raw;
  };
  switch (e->kind) {
    case elKindText:
    case elKindPassthrough:
    case elKindPassthroughDouble:
    case elKindPassthroughTriple:
    case elKindInlineParagraph: out += e->raw; break;
    case elKindTextBold: fmtMark(styleTextBold, "strong", "*"); break;
    case elKindUnconstrainedBold: fmtMark(styleTextBold, "strong", "**"); break;
    case elKindTextItalic: fmtMark(styleTextItalic, "em", "_"); break;
    case elKindUnconstrainedItalic: fmtMark(styleTextItalic, "em", "__"); break;
    case elKindTextMono: fmtMark(styleTextMono, "code", "`"); break;
    case elKindUnconstrainedMono: fmtMark(styleTextMono, "code", "``"); break;
    case elKindTextSubscript: out += "<sub>" + e->raw + "</sub>"; break;
    case elKindTextSuperscript: out += "<sup>" + e->raw + "</sup>"; break;
    case elKindSymbolQuoteDoubleBegin: out += "&#8220;" + e->raw; break;
    case elKindSymbolQuoteDoubleEnd: out += "&#8221;" + e->raw; break;
    case elKindSymbolQuoteSingleBegin: out += "&#8216;" + e->raw; break;
    case elKindSymbolQuoteSingleEnd: out += "&#8217;" + e->raw; break;
    case elKindInlineID: out += "[id=" + e->lists().ID + "]"; break;
    case elKindInlineIDShort: out += "[span id=" + e->lists().ID + "]" + e->raw; break;
    case elKindCrossReference: out += "[xref " + attrOr(e, "href") + "|" + e->raw + "]"; break;
    case elKindURL: {
      out += "[url " + attrOr(e, "href");
      std::string cls;
      for (const auto& r : e->lists().roles) cls += (cls.empty() ? "" : " ") + r;
      if (!cls.empty()) out += " class=" + cls;
      if (!attrOr(e, "target").empty()) out += " target=" + attrOr(e, "target");
      if (!attrOr(e, "rel").empty()) out += " rel=" + attrOr(e, "rel");
      out += "]" + e->raw;
      break;
    }
    case elKindInlineImage: {
      out += "[img " + attrOr(e, "src") + " alt=" + attrOr(e, "alt");
      if (e->attr("width") != nullptr) out += " w=" + attrOr(e, "width");
      if (e->attr("height") != nullptr) out += " h=" + attrOr(e, "height");
      if (e->attr("link") != nullptr) out += " link=" + attrOr(e, "link");
      out += "]";
      break;
    }
    case elKindFootnote:
      // The key is the footnote's number where the macro defines it, empty where it refers back.
      out += "[fn " + std::to_string(e->level) + " " + (e->footnoteDefinition ? std::to_string(e->level) : "") + " " +
             e->lists().ID + "]";
      break;
    case elKindInlinePass: out += "[pass " + std::to_string(e->applySubs) + "|" + e->raw + "]"; break;
    default: out += "[?" + std::to_string(e->kind) + "]" + e->raw; break;
  }
}

inline void closeTag(const element* e, std::string& out) {
  switch (e->kind) {
    case elKindTextBold:
    case elKindUnconstrainedBold:
      if (e->hasStyle(styleTextBold)) out += "</strong>";
      break;
    case elKindTextItalic:
    case elKindUnconstrainedItalic:
      if (e->hasStyle(styleTextItalic)) out += "</em>";
      break;
    case elKindTextMono:
    case elKindUnconstrainedMono:
      if (e->hasStyle(styleTextMono)) out += "</code>";
      break;
    case elKindInlineIDShort: out += "[/span]"; break;
    case elKindURL: out += "[/url]"; break;
    default: break;
  }
}

// Renders `root`, its children and its following siblings.
inline std::string render(const element* root) {
  std::string out;
  std::vector<const element*> open;  // elements whose closing is due
  const element* e = root;
  while (e != nullptr) {
    openTag(e, out);
    if (e->child != nullptr) {
      open.push_back(e);
      e = e->child;
      continue;
    }
    closeTag(e, out);
    while (e->next == nullptr && !open.empty()) {
      e = open.back();
      open.pop_back();
      closeTag(e, out);
    }
    e = e->next;
  }
  return out;
}

// The greatest depth of the tree below `root` (root is depth 1).
inline std::size_t depth(const element* root) {
  std::size_t best = 0;
  std::vector<std::pair<const element*, std::size_t>> todo{{root, 1}};
  while (!todo.empty()) {
    auto [e, d] = todo.back();
    todo.pop_back();
    best = std::max(best, d);
    for (const element* c = e->child; c != nullptr; c = c->next) todo.push_back({c, d + 1});
  }
  return best;
}

}  // namespace scrivel::testutil
