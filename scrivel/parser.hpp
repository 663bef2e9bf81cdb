// The block-level parser frame: the source cut into lines, the line grammar
// and the line consumers shared by the header, block and list parsers.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scrivel/document.hpp"

namespace scrivel {

// A classified line: the indentation the classifier stripped (often empty),
// the rest of the line, and its kind.
struct parsedLine {
  std::string_view text;  // the whole line
  std::string_view ind;
  std::string_view rest;
  int kind = 0;
};

// Includes nest at most this deep; a deeper directive stays text.
inline constexpr int maxIncludeDepth = 64;
// Lists and the blocks attached to their items nest at most this deep; a
// deeper item line is taken as text of the current item, a deeper
// continuation block is skipped.
inline constexpr int maxListNesting = 200;

// The nesting level an explicit ordered list marker stands for ("1." 1,
// "a." 2, "i)" 3, "A." 4, "I)" 5) and its number in *number (1 for "a." and
// "i)"), or 0 when the line does not begin with one followed by a blank.
int explicitOrderedLevel(std::string_view line, int* number = nullptr);

// The title of a section or document title line ("== Title"): the text
// after the marks, without a closing run of as many marks ("== Title ==").
std::string_view sectionTitleText(std::string_view line);

class documentParser {
 public:
  // A parser over the content; the content must outlive the parser.
  documentParser(Document& doc, std::string_view content);

  Document& doc;
  int lineNum = 0;   // lines read so far (including spliced ones)
  int prevKind = 0;  // kind of the line read before the current one
  int kind = 0;      // kind of the current line

  // Reads and classifies the next line; nothing at the end of the lines.
  std::optional<parsedLine> line();
  // Classifies one line and sets `kind`.
  parsedLine whatKindOfLine(std::string_view line);
  // When the text line just read is the title line of a two-line section
  // title, reads its underline too and answers the title in the one-line
  // form ("== Title" for a "-" underline). A line equal to `closing`, the
  // delimiter that closes the enclosing block, closes it instead.
  std::optional<parsedLine> setextTitle(const parsedLine& l, std::string_view closing);
  // Whether the line is an anchor or attribute list that stands directly
  // above the document title.
  bool isTitleAttributeLine(const parsedLine& l);
  // Whether the line after the one just read opens a delimited block.
  bool nextLineOpensBlock();
  // Puts the line just read back, so the next line() returns it again.
  void stepBack();
  // Reads lines until one that is not empty, not a comment and not inside
  // a comment block.
  std::optional<parsedLine> skipCommentAndEmptyLine();
  // Skips to and over the closing "////" line.
  void parseIgnoreCommentBlock();
  // Drops the lines up to and over the endif that closes the conditional
  // just read (nested conditionals inside are dropped whole).
  void skipConditional();
  // Collects lines into el->raw until the closing line (kind closeKind and
  // equal to el->src) or a terminator; returns the terminator line.
  std::optional<parsedLine> consumeLinesUntil(element* el, int closeKind, std::initializer_list<int> terms);
  // Collects the rest of a literal paragraph whose first line had the
  // indentation firstInd; returns the terminator line.
  std::optional<parsedLine> consumeLiteralParagraph(element* el, std::string_view firstInd,
                                                    std::initializer_list<int> terms);
  // Whether the body, from the next line on, starts with a preamble.
  bool hasPreamble();
  // Appends the continuation lines of an attribute value to out.
  void parseMultiline(std::string& out);
  // Replaces the line just read by the lines of an included file. Answers
  // false (nothing spliced) when includes are already nested too deep.
  // With shiftSections, the directive's leveloffset applies to the
  // sections of the included lines.
  bool include(const elementInclude& inc, bool shiftSections = false);
  // The directory the include directive on the line just read resolves
  // against: that of the file the line comes from.
  std::string_view includeDir() const;
  // Whether a directive on the line just read may still be expanded.
  bool canInclude() const { return curDepth_ < maxIncludeDepth; }

  // Header and attribute entries.
  void parseHeader();
  struct attributeEntry {
    std::string name;
    std::string value;
  };
  std::optional<attributeEntry> parseAttribute(std::string_view line, bool strict);

  // The block dispatcher.
  void parseBlock(element* container, int term);

  // Lists; each links the new list as the last child of the container and
  // returns the pending line.
  std::optional<parsedLine> parseListOrdered(element* container, std::string_view title, parsedLine first,
                                             int term);
  std::optional<parsedLine> parseListUnordered(element* container, element* attrs, parsedLine first, int term);
  std::optional<parsedLine> parseListDescription(element* container, element* attrs, parsedLine first,
                                                 int term);

 private:
  struct srcLine {
    std::string_view text;
    std::uint8_t depth = 0;   // include nesting depth of the line
    std::uint16_t file = 0;   // index in dirs_ of the directory of its file
  };

  std::optional<parsedLine> parseParagraph(element* container, element* el, parsedLine first, int term);
  std::optional<parsedLine> parseAdmonitionParagraph(element* el, parsedLine first, int term);
  void parseSection(element* el, bool discrete);
  bool parseBodyAttribute(element* container, element* pending, std::string_view line);

  // The list loop shared by the three list types (itemKind names the type).
  std::optional<parsedLine> parseList(int itemKind, element* container, element* list, parsedLine first, int term);
  // The block after a list continuation line: the block (or null) and the
  // line handed back.
  struct listBlock {
    element* block = nullptr;
    std::optional<parsedLine> pending;
  };
  listBlock parseListBlock(int term);
  void postParseList(element* list, int itemKind);

  int nesting_ = 0;  // nested lists and list continuation blocks being parsed

  // The lines not read yet, the next one last, so that reading, stepping
  // back and splicing an include are all cheap.
  std::vector<srcLine> todo_;
  srcLine last_{};           // the line read last (for stepBack)
  bool haveLast_ = false;
  int curDepth_ = 0;         // include depth of the line read last
  std::deque<std::string> included_;  // contents of included files
  // Directories of the files lines come from: the document's first, then
  // those of included files, against which their own includes resolve.
  std::vector<std::string> dirs_;
};

}  // namespace scrivel
