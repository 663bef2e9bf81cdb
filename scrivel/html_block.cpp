// The walk over the element tree and the HTML of the block kinds.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include "scrivel/html_highlight.hpp"
#include "scrivel/html_writer.hpp"
#include "scrivel/html_util.hpp"
#include "scrivel/text_util.hpp"

namespace scrivel {

namespace {

using html::appendAttr;
using html::appendNum;
using html::joinRoles;

// Turns a parsed element tree into HTML by appending to one output string. toHTML walks the tree
// and calls writeOpen before an element's children and writeClose after them; both switch on the
// element's kind and hand over to small writers, or to the inline writer for kinds they don't
// list. Tags that an opening writer leaves open must be closed by its closing counterpart, so the
// two have to test the same styles in the same order. Rendering also changes the Document: example
// captions advance a counter, and attribute entries take effect as the walk reaches them, so the
// output depends on document order.
constexpr std::string_view admonitionClose = "\n</td>\n</tr>\n</table>\n</div>";

void writeTitleDiv(std::string& out, std::string_view title) {
  out += "\n<div class=\"title\">";
  out += title;
  out += "</div>";
}

// Leaves the content cell, row, table and outer div open so that the children land inside the
// cell; admonitionClose ends all four. The title goes into that cell here because
// htmlWriteBlockBegin skips it for this style.
void writeAdmonitionOpen(const Document& doc, const element* el, std::string& out) {
  htmlWriteBlockBegin(el, out, "admonitionblock");
  out += "\n<table>\n<tr>\n<td class=\"icon\">";
  // The block's own icons attribute, else the document's.
  const smallString* icons = el->attr("icons");
  const std::string* docIcons = doc.Attributes.get("icons");
  // An icons attribute on the block with a value other than "font" wins over the document's "font"
  // and gives the text label.
  if ((icons != nullptr && *icons == "font") || (icons == nullptr && docIcons != nullptr && *docIcons == "font")) {
    out += "\n<i class=\"fa icon-";
    // The roles carry the admonition's kind: "[TIP,icons=font]" gives the class "icon-tip", while
    // rawLabel supplies the tooltip "Tip".
    out += textutil::toLower(joinRoles(el->lists().roles));
    out += "\" title=";
    html::appendAttrValue(out, el->block().rawLabel);
    out += "></i>";
  } else {
    writeTitleDiv(out, el->block().rawLabel);
  }
  out += "\n</td>\n<td class=\"content\">\n";
  out += el->raw;
  if (!el->block().rawTitle.empty()) writeTitleDiv(out, el->block().rawTitle);
}

void writeQuoteOpen(const element* el, std::string& out) {
  htmlWriteBlockBegin(el, out, "quoteblock");
  out += "\n<blockquote>\n";
  out += el->raw;
}

// Attribution and citation, then the block's closing div.
void writeQuoteTail(const element* el, std::string& out) {
  const smallString* attribution = el->attr("attribution");
  const smallString* citation = el->attr("citation");
  // The dash and the wrapping div depend on the attribution alone. With only a citation, the break
  // and the cite element follow the quote directly; with neither, just the block's div is closed.
  if (attribution != nullptr) {
    out += "\n<div class=\"attribution\">\n&#8212; ";
    out += *attribution;
  }
  if (citation != nullptr) {
    out += "<br>\n<cite>";
    out += *citation;
    out += "</cite>";
  }
  if (attribution != nullptr) out += "\n</div>";
  out += "\n</div>";
}

void writeQuoteClose(const element* el, std::string& out) {
  out += "\n</blockquote>";
  writeQuoteTail(el, out);
}

// The text starts right after the pre tag, and writeVerseClose ends it without a line break,
// because whitespace inside pre is shown as written.
void writeVerseOpen(const element* el, std::string& out) {
  htmlWriteBlockBegin(el, out, "verseblock");
  out += "\n<pre class=\"content\">";
  out += el->raw;
}

void writeVerseClose(const element* el, std::string& out) {
  out += "</pre>";
  writeQuoteTail(el, out);
}

void writeExampleOpen(Document& doc, const element* el, std::string& out) {
  htmlWriteBlockBegin(el, out, "exampleblock");
  if (!el->block().rawTitle.empty()) {
    // Untitled examples don't use up a number: titled, untitled, titled gives 1, none, 2. The
    // counter lives in the Document and is not reset here, so a second rendering of the same
    // document counts on.
    ++doc.counterExample;
    out += "\n<div class=\"title\">Example ";
    appendNum(out, doc.counterExample);
    out += ". ";
    out += el->block().rawTitle;
    out += "</div>";
  }
  out += "\n<div class=\"content\">";
}

void writeSidebarOpen(const element* el, std::string& out) {
  htmlWriteBlockBegin(el, out, "sidebarblock");
  out += "\n<div class=\"content\">";
  // The title belongs inside the content div for sidebars, which is why htmlWriteBlockBegin leaves
  // it out for this kind.
  if (!el->block().rawTitle.empty()) writeTitleDiv(out, el->block().rawTitle);
}

// Whether a source block asks for line numbers: "[source,lang,linenums]",
// the linenums option, or the document's source-linenums-option.
bool wantsLineNumbers(const Document& doc, const element* el) {
  return el->attr("linenums") != nullptr || el->hasOption("linenums") || doc.Attributes.has("source-linenums-option");
}

// The column of line numbers beside a numbered listing, from its start
// attribute (1 by default) to its last line.
void writeLineNumbers(const element* el, std::string& out) {
  long first = 1;
  if (const smallString* start = el->attr("start")) {
    std::string_view v = *start;
    long n = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The whole value must be a number from 0 up to just under a billion, else counting starts at
    // 1: "5" is taken, while "5x", "-1" and "+5" are not, as from_chars accepts no plus sign. The
    // upper bound leaves room for adding the line index below, even where long has 32 bits.
    if (ec == std::errc{} && ptr == v.data() + v.size() && n >= 0 && n < 1000000000) first = n;
  }
  std::string_view code = el->raw;
  // Line breaks separate lines, so "a\nb" counts as 2 and is numbered 5 and 6 when start is 5.
  // Empty code gets no number at all.
  const long lines = code.empty() ? 0 : static_cast<long>(std::count(code.begin(), code.end(), '\n')) + 1;
  out += "<td class=\"linenos\"><pre class=\"lineno\">";
  for (long i = 0; i < lines; ++i) {
    if (i > 0) out += '\n';
    appendNum(out, first + i);
  }
  // The code cell is opened here but closed by writeLiteral, after the listing itself.
  out += "</pre></td><td class=\"code\">";
}

// Writes the complete block, closing tags included, since writeClose has no case for these kinds.
// The class name passed on is empty because "listingblock" or "literalblock" comes from the
// element's roles.
void writeLiteral(const Document& doc, const element* el, std::string& out) {
  htmlWriteBlockBegin(el, out, "");
  if (auto lang = html::listingLanguage(doc, el)) {
    const bool numbered = wantsLineNumbers(doc, el);
    out += "\n<div class=\"content\">\n";
    if (numbered) {
      out += "<table class=\"linenotable\"><tbody><tr>";
      writeLineNumbers(el, out);
    }
    out += "<pre class=\"highlight\"><code class=";
    html::appendAttrValue(out, "language-" + std::string(*lang));
    out += " data-lang=";
    html::appendAttrValue(out, *lang);
    out += '>';
    // A false result means that the listing was not highlighted, and the raw text is written in
    // its place.
    if (!html::appendHighlightedListing(doc, *lang, el->raw, out)) out += el->raw;
    out += "</code></pre>";
    if (numbered) out += "</td></tr></tbody></table>";
    out += "\n</div>\n</div>";
  } else {
    out += "\n<div class=\"content\">\n<pre>";
    out += el->raw;
    out += "</pre>\n</div>\n</div>";
  }
}

void writeSectionOpen(Document& doc, const element* el, std::string& out) {
  // Relies on the section kinds being consecutive: elKindSectionL1 gives level 1, hence "sect1"
  // and an h2 heading.
  const int level = el->kind - elKindSectionL0;
  // Read once, so that the link's opening and closing tags agree whatever rendering the title does
  // in between.
  const bool links = doc.Attributes.has("sectlinks");
  out += "\n<div class=\"sect";
  appendNum(out, level);
  out += "\">\n<h";
  appendNum(out, level + 1);
  out += " id=";
  html::appendAttrValue(out, el->lists().ID);
  out += '>';
  if (links) {
    out += "<a class=\"link\" href=\"#";
    out += el->lists().ID;
    out += "\">";
  }
  // The number appears only down to the depth in doc.sectLevel; deeper sections keep their title
  // without it.
  if (el->block().sectnums && doc.sectLevel >= el->level) out += el->block().sectnums->String();
  toHTML(el->block().title, doc, out);
  if (links) out += "</a>";
  if (doc.Attributes.has("sectanchors")) {
    out += "<a class=\"anchor\" href=\"#";
    out += el->lists().ID;
    out += "\" aria-label=\"Anchor for ";
    out += el->lists().ID;
    out += "\"></a>";
  }
  out += "</h";
  appendNum(out, level + 1);
  out += '>';
  // Only level 1 gets this extra div, so writeClose ends two divs for elKindSectionL1 and one for
  // the deeper levels.
  if (level == 1) out += "\n<div class=\"sectionbody\">";
}

// A discrete heading keeps a section kind constant in its level field, so that field is compared
// with the kinds here; "=== Heading" arrives as elKindSectionL2 and becomes h3.
std::string_view discreteTag(int level) {
  switch (level) {
    case elKindSectionL1: return "h2";
    case elKindSectionL2: return "h3";
    case elKindSectionL3: return "h4";
    case elKindSectionL4: return "h5";
    case elKindSectionL5: return "h6";
    default: return "";
  }
}

void writeDiscrete(Document& doc, const element* el, std::string& out) {
  std::string_view tag = discreteTag(el->level);
  out += "\n<";
  out += tag;
  out += " id=";
  html::appendAttrValue(out, el->lists().ID);
  out += " class=\"discrete\">";
  toHTML(el->block().title, doc, out);
  out += "</";
  out += tag;
  out += '>';
}

void writeOrderedOpen(const element* el, std::string& out) {
  std::string_view word = "arabic";
  std::string_view type;
  // Level 1 and levels beyond 5 stay arabic and get no type attribute, so a sixth nested list
  // looks like the first again.
  switch (el->level) {
    case 2: word = "loweralpha", type = "a"; break;
    case 3: word = "lowerroman", type = "i"; break;
    case 4: word = "upperalpha", type = "A"; break;
    case 5: word = "upperroman", type = "I"; break;
    default: break;
  }
  // Lists with this style have a fixed class and take neither a type nor a start attribute.
  if (el->lists().rawStyle == "colist") {
    htmlWriteBlockBegin(el, out, "colist arabic");
    out += "\n<ol>";
    return;
  }
  std::string cls = "olist ";
  cls += word;
  htmlWriteBlockBegin(el, out, cls);
  out += "\n<ol class=\"";
  out += word;
  out += '"';
  if (!type.empty()) {
    appendAttr(out, "type", type);
  }
  if (const smallString* start = el->attr("start")) appendAttr(out, "start", *start);
  out += '>';
}

// The div's class comes from the roles, the list's own class from rawStyle: "[square]" gives
// "ulist square" outside and "square" on the ul.
void writeUnorderedOpen(const element* el, std::string& out) {
  htmlWriteBlockBegin(el, out, "");
  out += "\n<ul";
  if (!el->lists().rawStyle.empty()) {
    out += " class=";
    html::appendAttrValue(out, el->lists().rawStyle);
  }
  out += '>';
}

// The list and its items are each asked for their own style, so both must carry it for the item
// tags to fit the ol, table or dl opened here.
void writeDescriptionOpen(const element* el, std::string& out) {
  if (el->hasStyle(styleDescriptionQandA)) {
    htmlWriteBlockBegin(el, out, "qlist qanda");
    out += "\n<ol>";
  } else if (el->hasStyle(styleDescriptionHorizontal)) {
    htmlWriteBlockBegin(el, out, "hdlist");
    out += "\n<table>";
  } else {
    htmlWriteBlockBegin(el, out, "dlist");
    out += "\n<dl>";
  }
}

void writeDescriptionClose(const element* el, std::string& out) {
  if (el->hasStyle(styleDescriptionQandA))
    out += "\n</ol>\n</div>";
  else if (el->hasStyle(styleDescriptionHorizontal))
    out += "\n</table>\n</div>";
  else
    out += "\n</dl>\n</div>";
}

void writeDescriptionItemOpen(Document& doc, const element* el, std::string& out) {
  std::string term;
  // A parsed label is rendered by a nested toHTML into a local string, which lets the three
  // layouts below place the finished term; without one, the raw label is used as it stands.
  if (el->block().label != nullptr)
    toHTML(el->block().label, doc, term);
  else
    term = el->block().rawLabel;
  if (el->hasStyle(styleDescriptionQandA)) {
    out += "\n<li>\n<p><em>";
    out += term;
    out += "</em></p>";
  } else if (el->hasStyle(styleDescriptionHorizontal)) {
    out += "\n<tr>\n<td class=\"hdlist1\">\n";
    out += term;
    out += "\n</td>\n<td class=\"hdlist2\">";
  } else {
    out += "\n<dt class=\"hdlist1\">";
    out += term;
    out += "</dt>\n<dd>";
  }
}

void writeDescriptionItemClose(const element* el, std::string& out) {
  if (el->hasStyle(styleDescriptionQandA))
    out += "\n</li>";
  else if (el->hasStyle(styleDescriptionHorizontal))
    out += "\n</td>\n</tr>";
  else
    out += "\n</dd>";
}

// Paragraphs and open blocks styled as an admonition, a quote or a verse
// are written as that block; these answer whether a style applied.
bool writeStyledOpen(const Document& doc, element* el, std::string& out) {
  if (el->hasStyle(styleAdmonition))
    writeAdmonitionOpen(doc, el, out);
  else if (el->hasStyle(styleQuote))
    writeQuoteOpen(el, out);
  else if (el->hasStyle(styleVerse))
    writeVerseOpen(el, out);
  else
    return false;
  return true;
}

bool writeStyledClose(element* el, std::string& out) {
  // Must mirror writeStyledOpen: a style answered there but not here would leave the table,
  // blockquote or pre open and add the plain block's closing tags instead.
  if (el->hasStyle(styleAdmonition))
    out += admonitionClose;
  else if (el->hasStyle(styleQuote))
    writeQuoteClose(el, out);
  else if (el->hasStyle(styleVerse))
    writeVerseClose(el, out);
  else
    return false;
  return true;
}

// The part of an element written before its children.
void writeOpen(element* el, Document& doc, std::string& out) {
  switch (el->kind) {
    case elKindParagraph:
      if (!writeStyledOpen(doc, el, out)) {
        htmlWriteBlockBegin(el, out, "paragraph");
        out += "\n<p>";
      }
      break;
    case elKindLiteralParagraph:
    case elKindBlockListing:
    case elKindBlockListingNamed:
    case elKindBlockLiteral:
    case elKindBlockLiteralNamed:
      writeLiteral(doc, el, out);
      break;
    case elKindBlockExample:
      if (el->hasStyle(styleAdmonition))
        writeAdmonitionOpen(doc, el, out);
      else
        writeExampleOpen(doc, el, out);
      break;
    case elKindBlockQuote:
      // Unlike open blocks, a quote block has no plain form: without the verse style it is written
      // as a quote.
      if (el->hasStyle(styleVerse))
        writeVerseOpen(el, out);
      else
        writeQuoteOpen(el, out);
      break;
    case elKindBlockOpen:
      if (!writeStyledOpen(doc, el, out)) {
        htmlWriteBlockBegin(el, out, "openblock");
        out += "\n<div class=\"content\">";
      }
      break;
    case elKindBlockPassthrough:
      out += '\n';
      out += el->raw;
      break;
    case elKindBlockSidebar:
      writeSidebarOpen(el, out);
      break;
    case elKindSectionL1:
    case elKindSectionL2:
    case elKindSectionL3:
    case elKindSectionL4:
    case elKindSectionL5:
      writeSectionOpen(doc, el, out);
      break;
    case elKindSectionDiscrete:
      writeDiscrete(doc, el, out);
      break;
    case elKindListOrdered:
      writeOrderedOpen(el, out);
      break;
    case elKindListUnordered:
      writeUnorderedOpen(el, out);
      break;
    case elKindListOrderedItem:
    case elKindListUnorderedItem:
      out += "\n<li>";
      break;
    case elKindListDescription:
      writeDescriptionOpen(el, out);
      break;
    case elKindListDescriptionItem:
      writeDescriptionItemOpen(doc, el, out);
      break;
    // Writes nothing unless the toc attribute is "macro"; for other positions the table of
    // contents is placed by the page frame.
    case elKindMacroTOC:
      if (doc.tocIsEnabled && doc.tocPosition == "macro") tocHTML(doc, out);
      break;
    // Applied during the walk, so elements after the entry see the new value and those before it
    // do not. htmlWriteBody first restores the attributes from before the body when it has them.
    case lineKindAttribute:
      (void)doc.setAttribute(el->block().key, el->block().value);
      break;
    case lineKindHorizontalRule:
      out += "\n<hr>";
      break;
    case lineKindPageBreak:
      out += "\n<div style=\"page-break-after: always;\"></div>";
      break;
    case elKindBlockImage:
      htmlWriteBlockImage(doc, el, out);
      break;
    case elKindBlockAudio:
      htmlWriteBlockAudio(el, out);
      break;
    case elKindBlockVideo:
      htmlWriteBlockVideo(el, out);
      break;
    case elKindTable:
      htmlWriteTable(doc, el, out);
      break;
    // Inline elements live in the same tree as blocks, so the text inside a paragraph is reached
    // through here.
    default:
      html::writeInlineOpen(el, doc, out);
      break;
  }
}

// The part of an element written after its children.
void writeClose(element* el, Document& doc, std::string& out) {
  switch (el->kind) {
    case elKindParagraph:
      if (!writeStyledClose(el, out)) out += "</p>\n</div>";
      break;
    case elKindBlockExample:
      out += el->hasStyle(styleAdmonition) ? admonitionClose : std::string_view("\n</div>\n</div>");
      break;
    case elKindBlockQuote:
      if (el->hasStyle(styleVerse))
        writeVerseClose(el, out);
      else
        writeQuoteClose(el, out);
      break;
    case elKindBlockOpen:
      if (!writeStyledClose(el, out)) out += "\n</div>\n</div>";
      break;
    case elKindBlockSidebar:
      out += "\n</div>\n</div>";
      break;
    case elKindSectionL1:
      out += "\n</div>\n</div>";
      break;
    case elKindSectionL2:
    case elKindSectionL3:
    case elKindSectionL4:
    case elKindSectionL5:
      out += "\n</div>";
      break;
    case elKindListOrdered:
      out += "\n</ol>\n</div>";
      break;
    case elKindListUnordered:
      out += "\n</ul>\n</div>";
      break;
    case elKindListOrderedItem:
    case elKindListUnorderedItem:
      out += "\n</li>";
      break;
    case elKindListDescription:
      writeDescriptionClose(el, out);
      break;
    case elKindListDescriptionItem:
      writeDescriptionItemClose(el, out);
      break;
    // Listings, images and tables also end up here although writeOpen has dealt with them, so
    // writeInlineClose must add nothing for those kinds.
    default:
      html::writeInlineClose(el, doc, out);
      break;
  }
}

}  // namespace

// Opens the block's div and leaves it open for the caller. The class is className followed by the
// roles: "paragraph" with the roles lead and big gives "paragraph lead big".
void htmlWriteBlockBegin(const element* el, std::string& out, std::string_view className) {
  out += "\n<div";
  if (!el->lists().ID.empty()) {
    appendAttr(out, "id", el->lists().ID);
  }
  // The class text is built in a reused buffer: this runs for every block.
  thread_local std::string cls;
  cls.assign(className);
  cls += ' ';
  for (std::size_t i = 0; i < el->lists().roles.size(); ++i) {
    if (i > 0) cls += ' ';
    cls += el->lists().roles[i];
  }
  // Trimming drops the separating space when either part is empty; if both are, the div has no
  // class attribute. The view points into the reused buffer, so it has to be written out before
  // the next call.
  std::string_view trimmed = textutil::trim(cls);
  if (!trimmed.empty()) {
    out += " class=\"";
    out += trimmed;
    out += "\">";
  } else {
    out += '>';
  }
  // These blocks place their title themselves: inside the content, with an example number, or
  // below the image. Writing it here too would show it twice.
  if (el->hasStyle(styleAdmonition) || el->kind == elKindBlockExample || el->kind == elKindBlockImage ||
      el->kind == elKindBlockSidebar)
    return;
  if (!el->block().rawTitle.empty()) writeTitleDiv(out, el->block().rawTitle);
}

// Case doesn't matter for the five known words, so "note" gives "Note"; another word comes back in
// capitals.
std::string admonitionToLabel(std::string_view word) {
  std::string up = textutil::toUpper(word);
  if (up == "TIP") return "Tip";
  if (up == "NOTE") return "Note";
  if (up == "CAUTION") return "Caution";
  if (up == "WARNING") return "Warning";
  if (up == "IMPORTANT") return "Important";
  return up;
}

// Opening, children, closing, then the next sibling — as a loop. The stack
// holds the ancestors whose closing is still due; it grows with nesting
// depth only, never with the length of a sibling chain.
void toHTML(element* el, Document& doc, std::string& out) {
  // A null element writes nothing, so callers can pass a missing child or title directly.
  if (el == nullptr) return;
  std::vector<element*> open;
  element* cur = el;
  for (;;) {
    writeOpen(cur, doc, out);
    if (cur->child != nullptr) {
      open.push_back(cur);
      cur = cur->child;
      continue;
    }
    writeClose(cur, doc, out);
    // Climbs until an ancestor has a next sibling, closing each one on the way. For a with child b
    // and sibling c, the order is open a, open b, close b, close a, open c, close c. The siblings
    // of the starting element are rendered as well, so passing a first child covers the whole
    // content.
    while (cur->next == nullptr) {
      if (open.empty()) return;
      cur = open.back();
      open.pop_back();
      writeClose(cur, doc, out);
    }
    cur = cur->next;
  }
}

}  // namespace scrivel
