// The block dispatcher: sections, paragraphs, delimited blocks, block
// macros, anchors, block titles and attribute entries.
//
// Delimited blocks nest by kind (an example block inside a sidebar inside
// an example block ...). The dispatcher keeps its own stack of open blocks
// instead of calling itself, so deeply nested input cannot exhaust the
// call stack.
#include <charconv>
#include <vector>

#include "scrivel/callout.hpp"
#include "scrivel/html_util.hpp"
#include "scrivel/html_writer.hpp"
#include "scrivel/include_select.hpp"
#include "scrivel/parser.hpp"
#include "scrivel/table.hpp"
#include "scrivel/text_util.hpp"

namespace scrivel {

using namespace textutil;

namespace {

// Terminators shared by paragraph-like blocks.
#define SCRIVEL_PARAGRAPH_TERMS(term)                                                                     \
  {                                                                                                       \
    term, elKindBlockListing, elKindBlockListingNamed, elKindBlockLiteral, elKindBlockLiteralNamed,       \
        lineKindListContinue, lineKindAttributeElement                                                    \
  }

bool isSectionKind(int k) { return k >= elKindSectionL1 && k <= elKindSectionL5; }

// The text of a delimited listing: its own includes expanded, its
// indentation replaced when it asks (indent=N), and its substitutions:
// special characters escaped and attribute references resolved, inline
// markup too when subs names quotes or macros ("+quotes", "normal"), none
// at all for subs=none or -specialchars (raw output the writer asks for).
void listingText(Document& doc, element* el) {
  std::string_view subs = html::attrOrEmpty(*el, "subs");
  if (const smallString* indent = el->attr("indent")) {
    long n = 0;
    std::string_view v = trim(std::string_view(*indent));
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc{} && ptr == v.data() + v.size()) el->raw = reindent(el->raw, n);
  }
  if (subs == "none" || subs == "-specialchars" || subs == "-specialcharacters") return;
  if (subs.find("quotes") != std::string_view::npos || subs.find("macros") != std::string_view::npos ||
      subs == "normal") {
    el->raw = inlineHTML(doc, el->raw);
    return;
  }
  el->raw = preprocessBlockCode(doc, el->raw);
}

// An anchor written without a label takes the title of what it names, so
// that references to it show that title.
void labelAnchor(Document& doc, const element* el, std::string_view title) {
  if (el->lists().ID.empty() || title.empty()) return;
  auto it = doc.anchors.find(el->lists().ID);
  if (it != doc.anchors.end() && it->second.label.empty()) it->second.label = title;
}

}  // namespace

std::optional<parsedLine> documentParser::parseParagraph(element* container, element* el, parsedLine first,
                                                         int term) {
  el->kind = elKindParagraph;
  el->raw += first.rest;
  el->raw += '\n';
  auto pend = consumeLinesUntil(el, lineKindEmpty, SCRIVEL_PARAGRAPH_TERMS(term));
  el->postParseParagraph(container);
  el->parseInlineMarkup(doc, elKindText);
  return pend;
}

std::optional<parsedLine> documentParser::parseAdmonitionParagraph(element* el, parsedLine first, int term) {
  el->kind = elKindParagraph;
  el->style |= styleAdmonition;
  el->parseLineAdmonition(first.text);
  auto pend = consumeLinesUntil(el, lineKindEmpty, SCRIVEL_PARAGRAPH_TERMS(term));
  el->parseInlineMarkup(doc, elKindText);
  return pend;
}

void documentParser::parseSection(element* el, bool discrete) {
  if (!discrete) el->level = el->kind - elKindSectionL0;
  element* root = parseInlineMarkup(doc, el->raw);
  if (el->lists().ID.empty() && root != nullptr) {
    element* leaf = root;
    while (leaf->child != nullptr) leaf = leaf->last();
    if (leaf != root && leaf->kind == elKindInlineID) {
      el->editLists().ID = leaf->editLists().ID;
      if (leaf->parent != nullptr) leaf->parent->unlinkChild(leaf);
    }
  }
  if (root != nullptr) root->parent = el;
  el->editBlock().title = root;
  smallString().swap(el->raw);  // parsed into the title: release its storage
  el->editBlock().Text = toText(root);
  if (el->lists().ID.empty() && doc.Attributes.has("sectids")) {
    el->editLists().ID = generateID(doc, el->block().Text);
    el->editLists().ID = doc.registerAnchor(el->editLists().ID, el->block().Text);
  }
  labelAnchor(doc, el, el->block().Text);
  if (const auto* reftext = el->attr("reftext")) {
    doc.titleID.insert_or_assign(reftext->str(), el->lists().ID);
    if (auto it = doc.anchors.find(el->lists().ID); it != doc.anchors.end()) it->second.label = *reftext;
  }
  doc.titleID.insert_or_assign(el->block().Text, el->lists().ID);
  if (doc.Attributes.has("sectnums") && !discrete) el->editBlock().sectnums = doc.sectnums.set(el->level);
}

bool documentParser::parseBodyAttribute(element* container, element* pending, std::string_view text) {
  auto e = parseAttribute(text, false);
  if (!e) return false;
  if (e->name == "icons") {
    pending->editLists().Attrs.insert_or_assign("icons", e->value);
    return true;
  }
  (void)doc.setAttribute(e->name, e->value);
  element* entry = doc.newElement(lineKindAttribute);
  entry->editBlock().key = e->name;
  entry->editBlock().value = e->value;
  container->appendChild(entry);
  return true;
}

void documentParser::parseBlock(element* container, int term) {
  // One open block: the element it was opened for, its terminator kind, its
  // current container (a section line moves it) and its pending element.
  struct frame {
    element* container;
    int term;
    element* cur;
    element* el;
  };
  std::vector<frame> stack;
  stack.push_back(frame{container, term, container, doc.newElement()});
  std::optional<parsedLine> pend;

  // Text that failed include directives left in a pending element is
  // normally the start of the next block. When the block ends first, it
  // becomes a paragraph of its own rather than being lost.
  auto flushPending = [&](frame& f) {
    element* el = f.el;
    if (el->kind != elKindUnknown || el->raw.empty()) return;
    el->kind = elKindParagraph;
    el->postParseParagraph(f.cur);
    el->parseInlineMarkup(doc, elKindText);
    f.cur->appendChild(el);
    f.el = doc.newElement();
  };

  // Leaves the innermost block; its element is linked into the enclosing
  // block's current container. Answers false when the outermost one ends.
  auto popFrame = [&]() -> bool {
    flushPending(stack.back());
    stack.pop_back();
    if (stack.empty()) return false;
    frame& f = stack.back();
    f.cur->appendChild(f.el);
    f.el = doc.newElement();
    return true;
  };

  while (true) {
    frame& f = stack.back();
    parsedLine l;
    if (pend) {
      l = *pend;
      pend.reset();
    } else if (auto r = line()) {
      l = *r;
    } else {
      while (popFrame()) {
      }
      return;
    }
    if (auto titled = setextTitle(l, f.container->block().src)) l = *titled;
    element*& el = f.el;
    auto append = [&] {
      if (el->hasBlock()) labelAnchor(doc, el, el->block().rawTitle);
      f.cur->appendChild(el);
      el = doc.newElement();
    };
    auto paragraph = [&](parsedLine first) {
      pend = parseParagraph(f.cur, el, first, f.term);
      append();
    };

    if (l.kind == f.term) {
      if (l.rest == f.cur->block().src) {
        if (!popFrame()) return;
      }
      continue;
    }

    const bool inPreamble = f.container->kind == elKindPreamble;
    if (inPreamble && (isSectionKind(l.kind) || l.kind == lineKindID || l.kind == lineKindIDShort)) {
      stepBack();
      kind = prevKind = lineKindEmpty;
      while (popFrame()) {
      }
      return;
    }

    switch (l.kind) {
      case elKindSectionL1:
      case elKindSectionL2:
      case elKindSectionL3:
      case elKindSectionL4:
      case elKindSectionL5: {
        if (f.term == elKindBlockOpen) {
          paragraph(l);
          break;
        }
        el->kind = l.kind;
        el->raw = std::string(sectionTitleText(l.text));
        if (el->hasStyle(styleSectionDiscrete)) {
          el->level = el->kind;
          el->kind = elKindSectionDiscrete;
          parseSection(el, true);
          append();
          break;
        }
        element* parent = f.cur;
        while (parent != nullptr && parent->kind + 1 != l.kind) parent = parent->parent;
        if (parent == nullptr) parent = doc.content;
        parseSection(el, false);
        parent->appendChild(el);
        f.cur = el;
        el = doc.newElement();
        break;
      }
      case elKindLiteralParagraph:
        if (el->hasStyle(styleAdmonition)) {
          parsedLine rest = l;
          rest.text = l.rest;
          rest.ind = {};
          paragraph(rest);
          break;
        }
        el->kind = elKindLiteralParagraph;
        el->addRole("literalblock");
        el->raw += l.rest;
        el->raw += '\n';
        pend = consumeLiteralParagraph(el, l.ind,
                                       {lineKindEmpty, f.term, elKindBlockListing, elKindBlockListingNamed,
                                        elKindBlockLiteral, elKindBlockLiteralNamed});
        append();
        break;
      case elKindBlockAudio:
      case elKindBlockVideo: {
        bool ok = l.kind == elKindBlockAudio ? el->parseBlockAudio(doc, l.text) : el->parseBlockVideo(doc, l.text);
        if (ok) {
          el->kind = l.kind;
          append();
        } else {
          paragraph(l);
        }
        break;
      }
      case elKindBlockImage:
        if (el->parseBlockImage(doc, l.text.substr(7))) {
          el->kind = elKindBlockImage;
          append();
        } else {
          paragraph(l);
        }
        break;
      case elKindBlockExample:
      case elKindBlockOpen:
      case elKindBlockSidebar:
        el->kind = l.kind;
        el->editBlock().src = std::string(l.rest);
        stack.push_back(frame{el, l.kind, el, doc.newElement()});
        break;
      case elKindBlockQuote:
        el->kind = elKindBlockQuote;
        el->editBlock().src = std::string(l.rest);
        if (el->hasStyle(styleVerse)) {
          pend = consumeLinesUntil(el, elKindBlockQuote, SCRIVEL_PARAGRAPH_TERMS(f.term));
          append();
        } else {
          stack.push_back(frame{el, elKindBlockQuote, el, doc.newElement()});
        }
        break;
      case elKindBlockListing:
        el->kind = elKindBlockListing;
        el->editBlock().src = std::string(l.rest);
        el->addRole("listingblock");
        consumeLinesUntil(el, elKindBlockListing, {});
        listingText(doc, el);
        if (auto marked = withCallouts(el->raw)) el->raw = *marked;
        append();
        break;
      case elKindBlockListingNamed:
        el->kind = elKindBlockListingNamed;
        el->addRole("listingblock");
        pend = consumeLinesUntil(el, lineKindEmpty,
                                 {elKindBlockListing, elKindBlockListingNamed, elKindBlockLiteral,
                                  elKindBlockLiteralNamed, lineKindListContinue});
        el->raw = applySubstitutions(doc, el->raw);
        append();
        break;
      case elKindBlockLiteral:
        el->kind = elKindBlockLiteral;
        el->editBlock().src = std::string(l.rest);
        el->addRole("literalblock");
        consumeLinesUntil(el, elKindBlockLiteral, {});
        el->raw = applySubstitutions(doc, el->raw);
        if (auto marked = withCallouts(el->raw)) el->raw = *marked;
        append();
        break;
      case elKindBlockLiteralNamed:
        el->kind = elKindBlockLiteralNamed;
        el->addRole("literalblock");
        consumeLinesUntil(el, lineKindEmpty, {});
        el->raw = applySubstitutions(doc, el->raw);
        append();
        break;
      case elKindBlockPassthrough:
        el->kind = elKindBlockPassthrough;
        el->editBlock().src = std::string(l.rest);
        consumeLinesUntil(el, elKindBlockPassthrough, {});
        append();
        break;
      case elKindTable: {
        el->kind = elKindTable;
        el->editBlock().src = std::string(l.rest);
        consumeLinesUntil(el, elKindTable, {});
        element* table = el;
        append();
        table->editBlock().table = newTable(doc, *table, table->raw, table->block().src);
        break;
      }
      case elKindListOrderedItem:
        pend = parseListOrdered(f.cur, el->block().rawTitle, l, f.term);
        el = doc.newElement();
        break;
      case elKindListUnorderedItem:
        pend = parseListUnordered(f.cur, el, l, f.term);
        el = doc.newElement();
        break;
      case elKindListDescriptionItem:
        pend = parseListDescription(f.cur, el, l, f.term);
        el = doc.newElement();
        break;
      case elKindMacroTOC:
        el->kind = elKindMacroTOC;
        append();
        break;
      case lineKindAdmonition:
        pend = parseAdmonitionParagraph(el, l, f.term);
        append();
        break;
      case lineKindAttribute:
        if (!parseBodyAttribute(f.cur, el, l.text)) paragraph(l);
        break;
      case lineKindAttributeElement: {
        const std::string before = el->lists().ID.str();
        el->parseElementAttribute(l.text);
        if (el->hasStyle(styleAdmonition)) el->setStyleAdmonition(el->lists().rawStyle);
        // An ID given in the list ("[source#x]", "[id=x]") is registered
        // like one on a line of its own, so that it is unique.
        if (const smallString& id = el->lists().ID; !id.empty() && id.str() != before && isValidID(id))
          el->editLists().ID = doc.registerAnchor(id, "");
        break;
      }
      case lineKindBlockComment:
        parseIgnoreCommentBlock();
        break;
      case lineKindBlockTitle:
        // A block title is inline text like any other: its markup is applied
        // and its special characters escaped once, here, so that every
        // writer of a title writes it as it stands.
        el->editBlock().rawTitle = inlineHTML(doc, l.text.substr(1));
        break;
      case lineKindComment:
      case lineKindEmpty:
        break;
      case lineKindHorizontalRule:
      case lineKindPageBreak:
        el->kind = l.kind;
        append();
        break;
      case lineKindID:
      case lineKindIDShort: {
        std::string_view inner = l.kind == lineKindID ? l.text.substr(2, l.text.size() - 4)
                                                      : l.text.substr(2, l.text.size() - 3);
        auto idl = parseIDLabel(inner);
        if (idl && !idl->id.empty()) {
          el->editLists().ID = doc.registerAnchor(idl->id, idl->label);
        } else {
          paragraph(l);
        }
        break;
      }
      case lineKindInclude: {
        bool spliced = false;
        if (canInclude()) {
          if (auto inc = parseInclude(doc, l.text, includeDir())) spliced = include(*inc, true);
        }
        if (!spliced) {
          el->raw += l.text;
          el->raw += '\n';
        }
        break;
      }
      case lineKindStyleClass:
        el->parseStyleClass(l.text);
        break;
      case lineKindText:
      case lineKindListContinue:
        paragraph(l);
        break;
      default:
        break;  // a level-0 heading or an out-of-range section line: dropped
    }
  }
}

#undef SCRIVEL_PARAGRAPH_TERMS

}  // namespace scrivel
