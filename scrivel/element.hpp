// The element tree of a parsed AsciiDoc document and the attribute records
// that blocks, anchors and macros carry.
//
// Elements are owned by their Document (see document.hpp): they are created
// with Document::newElement and live exactly as long as the document. Links
// between elements are raw pointers. Siblings are linked in one direction
// only (child -> next -> ...), which is the observable order; a container
// keeps a pointer to its last child so that appending is O(1). Code that
// walks a sibling chain uses a loop, never recursion on `next`, so long
// documents cannot exhaust the stack.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scrivel/attribute_map.hpp"
#include "scrivel/kinds.hpp"
#include "scrivel/small_string.hpp"
#include "scrivel/text_list.hpp"

namespace scrivel {

struct Document;
struct element;
struct elementBlock;
struct elementTable;

// Map from text to text that can be looked up with a string_view.
using textMap = std::map<std::string, std::string, std::less<>>;

// An ordered list of class names without duplicates.
struct attributeClass {
  std::vector<std::string> list;

  // Appends the name unless an equal entry is already present.
  void add(std::string_view name);
  // Substitutes the entry equal to `old` by `repl` (nothing when absent).
  void replace(std::string_view old, std::string_view repl);
  // The entries joined with single spaces.
  std::string String() const;
  bool empty() const { return list.empty(); }
};

// A registered ID: the label shown for cross references to it, and how many
// times the same ID was asked for again (drives the "_N" suffixes).
struct anchor {
  std::string label;
  int counter = 0;
};

// Running section numbers indexed by level 0 to 5 (level 0 counts but is
// never printed) and the level of the last numbered section.
//
// The counters are 32-bit: with 8-bit counters the 256th section of a level
// would wrap to zero and print no number at all.
struct sectionCounters {
  std::array<std::uint32_t, 6> nums{};
  int curr = 0;

  // Updates these counters for a section at `level` (0-5) and returns a copy.
  sectionCounters set(int level);
  // "2.1. " style text: the non-zero counters from level 1 on, each followed
  // by a dot, then one blank. All-zero counters give a single blank.
  std::string String() const;
};

// A footnote definition.
struct macro {
  element* content = nullptr;  // inline tree of the footnote text
  smallString key;             // the footnote's name; empty when anonymous
  smallString rawContent;      // source bytes of the text
  int level = 0;               // the footnote's number, from 1
};

// The lists of an attribute set: named attributes, ID, first positional
// word, roles and options. Most elements of a tree (inline text and format
// spans) have none, so an attribute set creates this record only when one of
// them is first written.
struct attributeLists {
  attributeMap Attrs;                // named attributes; positional words as keys with empty values
  smallString ID;                    // the element's ID
  smallString rawStyle;              // first positional attribute as written
  textList roles;                    // HTML classes, in order of first appearance
  textList options;                  // options ("%word", opts=, options=)
  int pos = 0;                       // index of the current positional attribute while parsing
};

// The attributes a block attribute list, an ID line, a role line or a macro
// give an element.
//
// The lists live in a record of their own, reached through one word that
// an element shares with its block record (see element): the word is null,
// a pointer to the lists, or - on an element that has block fields - a
// pointer to its elementBlock with the lowest bit set, and that record then
// holds the lists. One pointer instead of two in every element of a tree.
struct elementAttribute {
  styleSet style = 0;  // style bits (kinds.hpp)

  elementAttribute() = default;
  // Copies the style and the lists (never block fields).
  elementAttribute(const elementAttribute& other) : style(other.style) {
    if (const attributeLists* l = other.listsPtr()) setLists(new attributeLists(*l));
  }
  // Takes the style and the lists; block fields stay where they are.
  elementAttribute(elementAttribute&& other) noexcept : style(other.style) { setLists(other.takeLists()); }
  // Replaces the style and the lists, keeping this element's block fields.
  elementAttribute& operator=(const elementAttribute& other) {
    if (this != &other) {
      const attributeLists* l = other.listsPtr();
      setLists(l != nullptr ? new attributeLists(*l) : nullptr);
      style = other.style;
    }
    return *this;
  }
  elementAttribute& operator=(elementAttribute&& other) noexcept {
    if (this != &other) {
      setLists(other.takeLists());
      style = other.style;
    }
    return *this;
  }
  ~elementAttribute();

  // The lists; an empty record when none was ever written. Never allocates,
  // so readers may call it on any element.
  const attributeLists& lists() const {
    const attributeLists* l = listsPtr();
    return l != nullptr ? *l : emptyLists;
  }
  // The lists for writing, created on first use.
  attributeLists& editLists() {
    if (attributeLists* l = listsPtr()) return *l;
    setLists(new attributeLists());
    return *listsPtr();
  }
  bool hasLists() const { return listsPtr() != nullptr; }

  // Parses one bracketed list "[...]" into these attributes, accumulating.
  void parseElementAttribute(std::string_view text);
  // Stores one value according to the separator that introduced it
  // (0 for none, or one of '#', '%', '.', ',').
  void setByPreviousChar(char separator, std::string_view value);
  // Stores one "name=value" item.
  void parseNamedValue(std::string_view text);
  // Trims the role; ignores it when empty; appends it unless present.
  void addRole(std::string_view role);

  bool hasStyle(styleSet bits) const { return (style & bits) != 0; }
  bool hasRole(std::string_view role) const;
  bool hasOption(std::string_view option) const;
  // The named attribute, or nullptr when absent. Valid until an attribute
  // is added to or removed from this element.
  const smallString* attr(std::string_view name) const;

 protected:
  static constexpr std::uintptr_t blockTag = 1;
  // Null, an attributeLists*, or an elementBlock* | blockTag.
  std::uintptr_t side_ = 0;

  bool sideIsBlock() const { return (side_ & blockTag) != 0; }
  elementBlock* sideBlock() const { return reinterpret_cast<elementBlock*>(side_ & ~blockTag); }
  attributeLists* listsPtr() const;
  // Replaces the lists (deleting the old ones) with `l`, which may be null.
  void setLists(attributeLists* l);
  // Hands the lists over to the caller, leaving none.
  attributeLists* takeLists();

 private:
  static const attributeLists emptyLists;
};

// Style bits for a style word: exact form first, then lower case; 0 when the
// word is not a style.
styleSet parseStyle(std::string_view word);

// The fields only block elements use (sections, list items, titled and
// delimited blocks, attribute entries). Most elements of a tree are inline
// ones that need none of them, so an element creates this record the first
// time one of them is set (element::editBlock) and reads it through
// element::block(), which answers an empty record when there is none.
struct elementBlock {
  element* title = nullptr;   // section: inline tree of its title (parent is the section)
  element* label = nullptr;   // description-list item: inline tree of its term
  elementTable* table = nullptr;          // table block: rows, formats, classes (owned by the document)
  std::optional<sectionCounters> sectnums;  // numbered section: counters when it was read
  std::string key;       // body attribute entry: name
  std::string value;     // body attribute entry: value
  std::string rawTitle;  // block title from a ".Title" line, without the dot
  std::string Text;      // section: plain text of its title
  std::string src;       // opening delimiter line of a delimited block
  std::string rawLabel;  // description term before parsing; admonition label ("Note", ...)
  int listItemNumber = 0;  // ordered-list item number, from 1
  // The element's attribute lists, once it has this record (elementAttribute
  // reaches them through it).
  std::unique_ptr<attributeLists> lists;
};

inline attributeLists* elementAttribute::listsPtr() const {
  if (sideIsBlock()) return sideBlock()->lists.get();
  return reinterpret_cast<attributeLists*>(side_);
}

inline void elementAttribute::setLists(attributeLists* l) {
  if (sideIsBlock()) {
    sideBlock()->lists.reset(l);
    return;
  }
  delete reinterpret_cast<attributeLists*>(side_);
  side_ = reinterpret_cast<std::uintptr_t>(l);
}

inline attributeLists* elementAttribute::takeLists() {
  if (sideIsBlock()) return sideBlock()->lists.release();
  attributeLists* l = reinterpret_cast<attributeLists*>(side_);
  side_ = 0;
  return l;
}

inline elementAttribute::~elementAttribute() {
  if (sideIsBlock())
    delete sideBlock();
  else
    delete reinterpret_cast<attributeLists*>(side_);
}

// One node of the document tree.
struct element : elementAttribute {
  element* next = nullptr;    // next sibling
  element* parent = nullptr;  // the container
  element* child = nullptr;   // first child
  element* lastChild = nullptr;  // last child, kept by appendChild/insertFirstChild/unlinkChild
  smallString raw;       // raw content collected for the element; emptied once parsed
  int level = 0;           // section level; discrete heading: its section kind; list marker length; footnote number;
                           // inline span: the number of its "#" marks
  std::int16_t kind = elKindUnknown;  // every kind number fits in 16 bits (kinds.hpp)
  std::uint8_t applySubs = 0;         // inline pass macro: substitution bits (kinds.hpp, all fit in 8)
  bool footnoteDefinition = false;    // footnote: this macro defined the footnote (not a reference back)

  element() = default;
  // Elements are linked by address: never copied.
  element(const element&) = delete;
  element& operator=(const element&) = delete;

  // The block fields; an empty record when none was ever set. Never
  // allocates, so readers may call it on any element.
  const elementBlock& block() const { return sideIsBlock() ? *sideBlock() : emptyBlock; }
  // The block fields for writing, created on first use; the lists, if any,
  // move into it.
  elementBlock& editBlock() {
    if (!sideIsBlock()) {
      auto* b = new elementBlock();
      b->lists.reset(reinterpret_cast<attributeLists*>(side_));
      side_ = reinterpret_cast<std::uintptr_t>(b) | blockTag;
    }
    return *sideBlock();
  }
  bool hasBlock() const { return sideIsBlock(); }

  // Links `c` as the last child. O(1): uses the last-child pointer, and
  // catches up along `next` if siblings were linked behind it by hand.
  void appendChild(element* c);
  // Links `c` as the new first child.
  void insertFirstChild(element* c);
  // Unlinks the child `c` from this element's child chain. Walks the chain
  // from the first child to find the one before `c`.
  void unlinkChild(element* c);
  // The last child (nullptr when there are none).
  element* last() const;

  // --- Block parser operations (block_*.cpp) ---

  // Detects a quoted paragraph ("...", -- author, citation).
  void postParseParagraph(const element* container);
  bool postParseParagraphAsQuote(const std::vector<std::string_view>& lines);
  // Admonition paragraph line "NOTE: text": role, label and start of raw.
  void parseLineAdmonition(std::string_view line);
  // Role and label for an admonition word given by an attribute list.
  void setStyleAdmonition(std::string_view style);
  // Block macros; each answers whether the text is a valid macro.
  bool parseBlockImage(Document& doc, std::string_view text);
  bool parseBlockVideo(Document& doc, std::string_view line);
  bool parseBlockAudio(Document& doc, std::string_view line);
  // Roles from a role line "[.a.b]".
  void parseStyleClass(std::string_view line);

  // List items: fill a new item from the rest of its line.
  void parseListOrderedItem(std::string_view line);
  void parseListUnorderedItem(std::string_view line);
  void parseListDescriptionItem(std::string_view line);

  // --- Inline parser (inline_*.cpp) ---

  // When `raw` is not empty: parses it as inline text, gives the root `kind`
  // when kind is not 0, inserts the root as the first child, empties `raw`.
  void parseInlineMarkup(Document& doc, int kind);

 private:
  static const elementBlock emptyBlock;
};

// Parses one text as inline markup; returns the root (kind elKindText).
element* parseInlineMarkup(Document& doc, std::string_view text);

// The plain text of an element tree (root, its children and its siblings).
std::string toText(const element* el);

// Splits an anchor's text into ID and label (first two comma pieces,
// untrimmed); nothing when the ID is invalid.
struct idLabel {
  std::string id;
  std::string label;
};
std::optional<idLabel> parseIDLabel(std::string_view text);

// ID syntax: a letter, '_' or '-' first, then letters, digits, '_', '-', '.'.
// The empty text counts as valid.
bool isValidID(std::string_view text);

// An ID generated from a section title, using idprefix and idseparator.
std::string generateID(const Document& doc, std::string_view text);

// Finds the closing bracket matching nesting depth 0. Answers the unescaped
// content before it and its index, or nothing and -1.
struct closedBracket {
  std::string content;
  long index = -1;
};
std::optional<closedBracket> parseClosedBracket(std::string_view text, char open, char close);

}  // namespace scrivel
