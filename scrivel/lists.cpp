// Ordered, unordered and description lists. Nesting is decided by the
// length of the item marker, never by indentation.
#include "scrivel/parser.hpp"
#include "scrivel/text_util.hpp"

namespace scrivel {

using namespace textutil;

namespace {

// Builds list elements from item lines. A parseListOrdered, parseListUnordered or
// parseListDescription call creates the list and passes it with its first line to parseList, which
// adds items and recurses for nested lists with the current item as container. The item parsers
// strip the marker and derive level, which decides between sibling, nested and enclosing list. A
// line that ends a list is returned as pending, and the caller must handle it before reading on.
// nesting_ bounds the recursion across lists and open blocks. postParseList runs last, because an
// item's raw text can grow until its list ends.
bool isItemKind(int k) {
  return k == elKindListOrderedItem || k == elKindListUnorderedItem || k == elKindListDescriptionItem;
}

}  // namespace

// Returns the level of a written-out marker, or 0 if s does not start with one: "7. x" is 1, "b.
// x" 2, "iv) x" 3, "B. x" 4 and "IV) x" 5. number may be null; it is written on success alone and
// holds 1 for letters and Roman numerals.
int explicitOrderedLevel(std::string_view s, int* number) {
  std::size_t i = 0;
  int level = 0, n = 1;
  if (s.empty()) return 0;
  if (isDigit(s[0])) {
    // Nine digits at most are read, so n fits a 32-bit int. A tenth digit then stands where the
    // dot should be and the result is 0.
    n = 0;
    while (i < s.size() && isDigit(s[i]) && i < 9) n = n * 10 + (s[i++] - '0');
    if (i >= s.size() || s[i] != '.') return 0;
    level = 1;
  } else if (s.size() > 1 && isLetter(s[0]) && s[1] == '.') {
    i = 1;
    // "i. x" is a letter marker at level 2; the parenthesis in "i) x" makes it Roman, at level 3.
    level = s[0] >= 'a' ? 2 : 4;
  } else {
    const bool upper = s[0] >= 'A' && s[0] <= 'Z';
    auto roman = std::string_view(upper ? "IVXLCDM" : "ivxlcdm");
    while (i < s.size() && roman.find(s[i]) != std::string_view::npos) ++i;
    // i == 0 covers lines that start with something else, such as the dots of ".. item".
    if (i == 0 || i >= s.size() || s[i] != ')') return 0;
    level = upper ? 5 : 3;
  }
  // i stands on the dot or parenthesis in all three branches. "1.5 x" fails here because 5 is no
  // blank, and a bare "1." because nothing follows.
  if (i + 1 >= s.size() || !isBlank(s[i + 1])) return 0;
  if (number != nullptr) *number = n;
  return level;
}

// Counts the dots up to the first blank into level and appends the text behind them to raw: "..
// nested" gives level 2 and "nested\n". level is incremented, not set, so the element must be new.
void element::parseListOrderedItem(std::string_view line) {
  std::size_t i = 0;
  for (; i < line.size() && !isBlank(line[i]); ++i)
    if (line[i] == '.') ++level;
  // An explicit number or letter stands for its own level; callout items
  // ("<1>") make a list of their own at the first level.
  if (!line.empty() && line[0] != '.') level = line[0] == '<' ? 1 : explicitOrderedLevel(line);
  while (i < line.size() && isBlank(line[i])) ++i;
  raw += line.substr(i);
  raw += '\n';
}

// Stars and dashes count alike, so "* a" and "- b" both have level 1 and end up in the same list.
void element::parseListUnorderedItem(std::string_view line) {
  std::size_t i = 0;
  for (; i < line.size() && !isBlank(line[i]); ++i)
    if (line[i] == '*' || line[i] == '-') ++level;
  while (i < line.size() && isBlank(line[i])) ++i;
  std::string_view rest = line.substr(i);
  if (rest.size() > 3 && rest[0] == '[' && rest[2] == ']') {
    std::string_view mark;
    if (rest[1] == ' ')
      mark = "&#10063; ";
    else if (rest[1] == 'X' || rest[1] == 'x' || rest[1] == '*')
      mark = "&#10003; ";
    // An unknown mark, as in "[a] x", leaves mark empty and the brackets stay in the text.
    if (!mark.empty()) {
      raw += mark;
      // parseList copies this role from the item to the list.
      addRole("checklist");
      rest.remove_prefix(3);
      rest = trimLeft(rest, " \t");
    }
  }
  raw += rest;
  raw += '\n';
}

void element::parseListDescriptionItem(std::string_view line) {
  auto at = indexUnescape(line, "::", 1);
  if (at == std::string_view::npos) at = indexUnescape(line, "::");
  // "term;;" is the fourth level, after "::", ":::" and "::::".
  const bool semicolons = at == std::string_view::npos && (at = indexUnescape(line, ";;", 1)) != std::string_view::npos;
  if (at == std::string_view::npos) {
    // Without a separator the whole line becomes the label, and raw and level stay as they were.
    editBlock().rawLabel = std::string(line);
    return;
  }
  std::string_view term = line.substr(0, at);
  std::string& termText = editBlock().rawLabel;
  termText.clear();
  // Drops each escaping backslash and keeps the character after it: "CPU\::x" becomes "CPU::x". A
  // backslash at the very end is dropped too.
  for (std::size_t i = 0; i < term.size(); ++i) {
    if (term[i] == '\\' && i + 1 < term.size()) ++i;
    else if (term[i] == '\\') continue;
    termText += term[i];
  }
  std::size_t i = at + 2;
  if (semicolons) level = 3;
  // "::" leaves level at 0 and each further colon adds one, so "c::: d" gets 1 and "::::" gets 2.
  while (!semicolons && i < line.size() && line[i] == ':') {
    ++level;
    ++i;
  }
  std::string_view text = trimLeft(line.substr(i), " \t");
  if (!text.empty()) {
    raw += text;
    raw += '\n';
  }
}

std::optional<parsedLine> documentParser::parseListOrdered(element* container, std::string_view title,
                                                           parsedLine first, int term) {
  element* list = doc.newElement(elKindListOrdered);
  list->editBlock().rawTitle = std::string(title);
  // Stays 1 unless a number is found. "3. x" sets the start attribute to 3, while "1. x", "b. x"
  // and dot markers leave it out.
  int start = 1;
  if (first.rest.starts_with('<')) {
    list->editLists().rawStyle = "colist";
  } else if (explicitOrderedLevel(first.rest, &start) == 1 && start != 1) {
    list->editLists().Attrs.insert_or_assign("start", std::to_string(start));
  }
  return parseList(elKindListOrderedItem, container, list, first, term);
}

// attrs may be null. Roles go in as ulist, style, then the written roles, so "[square.extra]"
// yields ulist, square, extra.
std::optional<parsedLine> documentParser::parseListUnordered(element* container, element* attrs, parsedLine first,
                                                             int term) {
  element* list = doc.newElement(elKindListUnordered);
  list->addRole("ulist");
  if (attrs != nullptr) {
    list->editBlock().rawTitle = attrs->editBlock().rawTitle;
    if (!attrs->lists().rawStyle.empty()) {
      list->addRole(attrs->lists().rawStyle);
      list->editLists().rawStyle = attrs->editLists().rawStyle;
    }
    for (const auto& r : attrs->lists().roles) list->addRole(r);
  }
  return parseList(elKindListUnorderedItem, container, list, first, term);
}

std::optional<parsedLine> documentParser::parseListDescription(element* container, element* attrs,
                                                               parsedLine first, int term) {
  element* list = doc.newElement(elKindListDescription);
  if (attrs != nullptr) {
    // parseList copies this style to the items and hands it on to description lists nested
    // directly in them.
    list->style = attrs->style;
    list->editBlock().rawTitle = attrs->editBlock().rawTitle;
  }
  return parseList(elKindListDescriptionItem, container, list, first, term);
}

// Fills list, starting with first, and returns the line that ended it, or nothing at the end of
// input. term goes unchanged to nested lists, so they stop at the same kind of line.
std::optional<parsedLine> documentParser::parseList(int itemKind, element* container, element* list,
                                                    parsedLine first, int term) {
  ++nesting_;
  // Takes the increment back on any way out, an exception included; a count left too high would
  // cut off nesting in later lists.
  struct nestingGuard {
    int& n;
    ~nestingGuard() { --n; }
  } guard{nesting_};

  const bool ordered = itemKind == elKindListOrderedItem;
  const bool unordered = itemKind == elKindListUnorderedItem;
  const bool description = itemKind == elKindListDescriptionItem;

  auto newItem = [&](const parsedLine& l) {
    element* item = doc.newElement(itemKind);
    if (ordered) item->parseListOrderedItem(l.rest);
    if (unordered) item->parseListUnorderedItem(l.rest);
    if (description) {
      item->parseListDescriptionItem(l.rest);
      item->style = list->style;
    }
    return item;
  };
  auto addItem = [&](element* item) {
    list->appendChild(item);
    if (unordered) {
      for (const auto& r : item->lists().roles) {
        // Two checklist items still leave a single checklist role on the list, so this relies on
        // addRole ignoring duplicates.
        list->addRole(r);
        if (r == "checklist") list->editLists().rawStyle = "checklist";
      }
    }
  };

  element* cur = newItem(first);
  // Counts positions, so a list that begins with "3." also numbers its items from 1; the written
  // number lives in the start attribute.
  if (ordered) cur->editBlock().listItemNumber = 1;
  list->level = cur->level;
  addItem(cur);
  // The links to item and container must exist before the loop, because nested lists find
  // enclosing items by walking parent.
  container->appendChild(list);

  elementAttribute local;  // attribute lines inside an unordered list
  std::optional<parsedLine> pend;
  // Holds cur by reference, so the line goes to whichever item is current at the time of the call.
  auto text = [&](const parsedLine& l) {
    cur->raw += trim(l.text);
    cur->raw += '\n';
  };

  while (true) {
    // A line handed back by a nested call was already cut; reading on without using it would lose
    // it.
    std::optional<parsedLine> got = pend ? pend : line();
    pend.reset();
    if (!got) break;
    const parsedLine l = *got;
    if (l.kind == term) {
      pend = l;
      break;
    }
    const bool afterBlank = prevKind == lineKindEmpty;
    const bool afterBlankOrComment = afterBlank || prevKind == lineKindComment || prevKind == lineKindBlockComment;

    if (isItemKind(l.kind)) {
      // The level is known only after parsing the marker. For a sibling the probe becomes the new
      // item; otherwise the line is parsed again by the list that takes it.
      element* probe = doc.newElement(l.kind);
      if (l.kind == elKindListOrderedItem) probe->parseListOrderedItem(l.rest);
      if (l.kind == elKindListUnorderedItem) probe->parseListUnorderedItem(l.rest);
      if (l.kind == elKindListDescriptionItem) probe->parseListDescriptionItem(l.rest);

      if (l.kind == itemKind && probe->level == list->level) {
        probe->style = list->style;
        if (ordered) probe->editBlock().listItemNumber = cur->block().listItemNumber + 1;
        cur = probe;
        addItem(cur);
        continue;
      }
      // Another level or another type: an enclosing list, or a nested one.
      bool enclosing = false;
      // Inside a description list, bullets and numbers nest under the current term even if an
      // outer list of that type is open.
      if (!(description && l.kind != elKindListDescriptionItem)) {
        // Starts above this list. For "* a", "** b", "* c" the inner list finds item a at level 1
        // and gives "* c" back. With "** a", "* b" nothing matches, so b nests under a.
        for (element* p = container; p != nullptr; p = p->parent) {
          if (p->kind == l.kind && p->level == probe->level) {
            enclosing = true;
            break;
          }
        }
      }
      if (enclosing) {
        pend = l;
        break;
      }
      if (nesting_ >= maxListNesting) {
        // At the limit the line joins the current item as text, marker included, instead of
        // recursing further.
        text(l);
        continue;
      }
      if (l.kind == elKindListOrderedItem) {
        pend = parseListOrdered(cur, {}, l, term);
      } else if (l.kind == elKindListUnorderedItem) {
        element attrs;
        if (unordered && !local.lists().rawStyle.empty()) {
          attrs.editLists().rawStyle = local.editLists().rawStyle;
          // The style is used up, so a later nested list does not inherit it.
          local = elementAttribute{};
        }
        pend = parseListUnordered(cur, &attrs, l, term);
      } else {
        element attrs;
        if (description) attrs.style = list->style;
        pend = parseListDescription(cur, &attrs, l, term);
      }
      continue;
    }

    // In this switch continue means the line was used and the list goes on; break leads to the
    // break below it and ends the list, so those cases set pend first.
    switch (l.kind) {
      case lineKindEmpty:
      case lineKindComment:
        continue;
      case lineKindBlockComment:
        parseIgnoreCommentBlock();
        continue;
      case lineKindListContinue: {
        auto b = parseListBlock(term);
        if (b.block != nullptr) cur->appendChild(b.block);
        pend = b.pending;
        continue;
      }
      case elKindLiteralParagraph:
        // Indentation makes a literal block only after a blank line; otherwise, and in description
        // lists throughout, the line continues the item text.
        if (!description && afterBlank) {
          element* el = doc.newElement(elKindLiteralParagraph);
          el->addRole("literalblock");
          el->raw += l.rest;
          el->raw += '\n';
          pend = consumeLinesUntil(el, lineKindEmpty,
                                   {lineKindListContinue, elKindListOrderedItem, elKindListUnorderedItem});
          el->raw = applySubstitutions(doc, el->raw);
          cur->appendChild(el);
        } else {
          text(l);
        }
        continue;
      case elKindBlockExample:
      case elKindBlockListing:
      case elKindBlockSidebar:
        pend = l;
        break;
      case elKindBlockListingNamed:
      case elKindBlockLiteralNamed: {
        if (afterBlank) {
          pend = l;
          break;
        }
        element* el = doc.newElement(l.kind);
        el->addRole(l.kind == elKindBlockListingNamed ? "listingblock" : "literalblock");
        pend = consumeLinesUntil(el, lineKindEmpty, {elKindListOrderedItem, elKindListUnorderedItem});
        el->raw = applySubstitutions(doc, el->raw);
        cur->appendChild(el);
        continue;
      }
      case elKindSectionL1:
      case elKindSectionL2:
      case elKindSectionL3:
      case elKindSectionL4:
      case elKindSectionL5:
      case lineKindBlockTitle:
      case lineKindID:
      case lineKindIDShort:
        // "* a", a comment, then "== S" ends the list, but a description list needs a blank line
        // there. Directly under an item the heading is plain item text.
        if (description ? afterBlank : afterBlankOrComment) {
          pend = l;
          break;
        }
        text(l);
        continue;
      case lineKindAdmonition:
        if (!description && afterBlankOrComment) {
          pend = l;
          break;
        }
        text(l);
        continue;
      case lineKindAttributeElement:
        // An attribute list over a delimited block ends the list, as the
        // block would.
        if ((ordered ? afterBlankOrComment : afterBlank) || nextLineOpensBlock()) {
          pend = l;
          break;
        }
        if (unordered)
          local.parseElementAttribute(l.text);
        else
          text(l);
        continue;
      case lineKindText:
        if (afterBlank) {
          pend = l;
          break;
        }
        text(l);
        continue;
      case lineKindInclude:
        if (description) {
          // Spliced lines come back through line() and pass through this same loop. If nothing can
          // be included, the line is dropped.
          if (canInclude()) {
            if (auto inc = parseInclude(doc, l.text, includeDir())) include(*inc);
          }
        } else {
          text(l);
        }
        continue;
      default:
        // Any other block after an empty line ends the list.
        if (afterBlankOrComment) {
          pend = l;
          break;
        }
        text(l);
        continue;
    }
    break;  // the switch ended the list
  }
  postParseList(list, itemKind);
  return pend;
}

// Finds the block that a "+" line attaches to an item. block stays null if a blank line, an item
// or the end of input comes first.
documentParser::listBlock documentParser::parseListBlock(int term) {
  listBlock out;
  while (auto l = line()) {
    switch (l->kind) {
      case lineKindEmpty:
      case elKindListOrderedItem:
      case elKindListUnorderedItem:
      case elKindListDescriptionItem:
        out.pending = l;
        return out;
      case lineKindBlockComment:
        parseIgnoreCommentBlock();
        continue;
      case elKindLiteralParagraph: {
        element* el = doc.newElement(elKindLiteralParagraph);
        el->addRole("literalblock");
        el->raw += l->rest;
        el->raw += '\n';
        out.pending = consumeLinesUntil(el, lineKindEmpty,
                                        {lineKindListContinue, elKindListOrderedItem, elKindListUnorderedItem});
        el->raw = applySubstitutions(doc, el->raw);
        out.block = el;
        return out;
      }
      case elKindBlockListing: {
        element* el = doc.newElement(elKindBlockListing);
        el->addRole("listingblock");
        // The closing line is compared with this delimiter, so it must be set before the lines are
        // consumed.
        el->editBlock().src = std::string(l->rest);
        consumeLinesUntil(el, elKindBlockListing, {});
        el->raw = preprocessBlockCode(doc, el->raw);
        out.block = el;
        return out;
      }
      case elKindBlockOpen: {
        if (nesting_ >= maxListNesting) continue;
        element* el = doc.newElement(elKindBlockOpen);
        el->editBlock().src = std::string(l->rest);
        // A list inside the open block can attach another open block, so both count against the
        // same limit.
        ++nesting_;
        parseBlock(el, elKindBlockOpen);
        --nesting_;
        out.block = el;
        return out;
      }
      case lineKindAdmonition: {
        element* el = doc.newElement();
        out.pending = parseAdmonitionParagraph(el, *l, term);
        out.block = el;
        return out;
      }
      case lineKindText: {
        element* el = doc.newElement(elKindParagraph);
        el->raw += l->text;
        el->raw += '\n';
        out.pending = consumeLinesUntil(el, lineKindEmpty, {lineKindListContinue, elKindListDescriptionItem});
        el->postParseParagraph(nullptr);
        el->parseInlineMarkup(doc, elKindText);
        out.block = el;
        return out;
      }
      default:
        continue;
    }
  }
  return out;
}

void documentParser::postParseList(element* list, int itemKind) {
  // Handles this list's own items; nested lists have done theirs before returning.
  for (element* item = list->child; item != nullptr; item = item->next) {
    if (item->kind != itemKind) continue;
    if (itemKind == elKindListDescriptionItem) {
      item->editBlock().label = parseInlineMarkup(doc, item->block().rawLabel);
      item->editBlock().rawLabel.clear();
    }
    // A term without a definition has empty raw and gets no inline paragraph.
    if (!item->raw.empty()) item->parseInlineMarkup(doc, elKindInlineParagraph);
  }
}

}  // namespace scrivel
