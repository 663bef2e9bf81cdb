// Element kinds, line kinds and style bits of the AsciiDoc engine.
//
// One integer numbering serves both as the kind of a tree element and as the
// kind of a classified source line: 0-56 are element kinds, 57-71 line kinds
// (lineKindAttribute, lineKindHorizontalRule and lineKindPageBreak are also
// element kinds). The numbers are compared by range: sections are 4-9, a
// section's kind minus 4 is its level and its kind plus 1 is the kind of the
// next deeper level, so the values below must never be renumbered.
#pragma once

#include <cstdint>

namespace scrivel {

// Supplies the shared vocabulary by which lines are classified and tree nodes are told apart.
// whatKindOfLine returns one of these numbers and also stores it in the parser's kind, which is
// why look-ahead code such as hasPreamble saves and restores that field. Block consumers compare
// the number with a closing kind or a list of terminators, while the style and substitution bits
// are flags that can be combined in one value.
inline constexpr int elKindUnknown = 0;
inline constexpr int elKindDocHeader = 1;
inline constexpr int elKindPreamble = 2;
inline constexpr int elKindDocContent = 3;
// Base of the heading arithmetic: mark count minus 1 plus LevelOffset is added to it. "===" with
// an offset of 1 gives 4 + 3 - 1 + 1 = 7, elKindSectionL3.
inline constexpr int elKindSectionL0 = 4;
inline constexpr int elKindSectionL1 = 5;
inline constexpr int elKindSectionL2 = 6;
inline constexpr int elKindSectionL3 = 7;
inline constexpr int elKindSectionL4 = 8;
// Upper bound of the heading check. "======" with an offset of 1 would give 10, the discrete kind,
// so results outside 4-9 are turned into elKindText instead.
inline constexpr int elKindSectionL5 = 9;
inline constexpr int elKindSectionDiscrete = 10;
inline constexpr int elKindParagraph = 11;
// An indented line gets this kind unless it holds a description item or its first nonblank byte is
// '*', '-' or '.'.
inline constexpr int elKindLiteralParagraph = 12;
inline constexpr int elKindBlockAudio = 13;
inline constexpr int elKindBlockExample = 14;
inline constexpr int elKindBlockQuote = 15;
inline constexpr int elKindBlockImage = 16;
// Needs at least four dashes: "--" is an open block and "---" a horizontal rule, both matched
// earlier.
inline constexpr int elKindBlockListing = 17;
inline constexpr int elKindBlockListingNamed = 18;
inline constexpr int elKindBlockLiteral = 19;
inline constexpr int elKindBlockLiteralNamed = 20;
inline constexpr int elKindBlockOpen = 21;
// Like listing and literal blocks, this keeps each line's indentation when consumeLinesUntil
// gathers the content.
inline constexpr int elKindBlockPassthrough = 22;
inline constexpr int elKindBlockSidebar = 23;
inline constexpr int elKindBlockVideo = 24;
inline constexpr int elKindCrossReference = 25;
inline constexpr int elKindFootnote = 26;
inline constexpr int elKindInlineID = 27;
inline constexpr int elKindInlineIDShort = 28;
inline constexpr int elKindInlineImage = 29;
inline constexpr int elKindInlinePass = 30;
inline constexpr int elKindInlineParagraph = 31;
inline constexpr int elKindListOrdered = 32;
inline constexpr int elKindListOrderedItem = 33;
inline constexpr int elKindListUnordered = 34;
inline constexpr int elKindListUnorderedItem = 35;
inline constexpr int elKindListDescription = 36;
inline constexpr int elKindListDescriptionItem = 37;
inline constexpr int elKindMacroTOC = 38;
inline constexpr int elKindPassthrough = 39;
inline constexpr int elKindPassthroughDouble = 40;
inline constexpr int elKindPassthroughTriple = 41;
inline constexpr int elKindSymbolQuoteDoubleBegin = 42;
inline constexpr int elKindSymbolQuoteDoubleEnd = 43;
inline constexpr int elKindSymbolQuoteSingleBegin = 44;
inline constexpr int elKindSymbolQuoteSingleEnd = 45;
// Matched by prefix, one of "|!,:" followed by "===", before the attribute test, so ":===" is a
// table and not an attribute line.
inline constexpr int elKindTable = 46;
// Differs from lineKindText (71): whatKindOfLine returns this one only for a heading whose shifted
// level is out of range.
inline constexpr int elKindText = 47;
inline constexpr int elKindTextBold = 48;
inline constexpr int elKindTextItalic = 49;
inline constexpr int elKindTextMono = 50;
inline constexpr int elKindTextSubscript = 51;
inline constexpr int elKindTextSuperscript = 52;
// Shares styleTextBold with elKindTextBold; the kind only records which mark, "**" or "*", is
// shown when the style is not set.
inline constexpr int elKindUnconstrainedBold = 53;
inline constexpr int elKindUnconstrainedItalic = 54;
inline constexpr int elKindUnconstrainedMono = 55;
inline constexpr int elKindURL = 56;

inline constexpr int lineKindAdmonition = 57;
inline constexpr int lineKindAttribute = 58;
inline constexpr int lineKindAttributeElement = 59;
// Tested before lineKindComment, since "////" also starts with "//".
inline constexpr int lineKindBlockComment = 60;
inline constexpr int lineKindBlockTitle = 61;
inline constexpr int lineKindComment = 62;
inline constexpr int lineKindEmpty = 63;
// "* * *" and "- - -" must be matched before the list markers, or they would be classified as
// unordered items.
inline constexpr int lineKindHorizontalRule = 64;
// Needs five bytes, so "[[a]]" matches but "[[]]" becomes lineKindAttributeElement. hasPreamble
// stops at an ID line as it does at a section, whereas it skips attribute lists.
inline constexpr int lineKindID = 65;
inline constexpr int lineKindIDShort = 66;
inline constexpr int lineKindInclude = 67;
inline constexpr int lineKindListContinue = 68;
inline constexpr int lineKindPageBreak = 69;
inline constexpr int lineKindStyleClass = 70;
// The fallback kind, and the only one setextTitle accepts as the title of a two-line heading.
inline constexpr int lineKindText = 71;

// Style bits of elementAttribute::style. Each constant is the bit itself
// (1 << n), so "style is exactly styleQuote" is `style == styleQuote`.
using styleSet = std::uint64_t;

inline constexpr styleSet styleSectionColophon = styleSet{1} << 0;
inline constexpr styleSet styleSectionAbstract = styleSet{1} << 1;
inline constexpr styleSet styleSectionDiscrete = styleSet{1} << 2;
inline constexpr styleSet styleSectionPreface = styleSet{1} << 3;
inline constexpr styleSet styleSectionDedication = styleSet{1} << 4;
inline constexpr styleSet styleSectionPartIntroduction = styleSet{1} << 5;
inline constexpr styleSet styleSectionAppendix = styleSet{1} << 6;
inline constexpr styleSet styleSectionGlossary = styleSet{1} << 7;
inline constexpr styleSet styleSectionBibliography = styleSet{1} << 8;
inline constexpr styleSet styleSectionIndex = styleSet{1} << 9;
inline constexpr styleSet styleListMarkerCircle = styleSet{1} << 10;
inline constexpr styleSet styleListMarkerDisc = styleSet{1} << 11;
inline constexpr styleSet styleListMarkerNone = styleSet{1} << 12;
inline constexpr styleSet styleListMarkerSquare = styleSet{1} << 13;
inline constexpr styleSet styleListMarkerUnstyled = styleSet{1} << 14;
inline constexpr styleSet styleParagraphLead = styleSet{1} << 15;
inline constexpr styleSet styleParagraphNormal = styleSet{1} << 16;
inline constexpr styleSet styleLink = styleSet{1} << 17;
inline constexpr styleSet styleNumberingArabic = styleSet{1} << 18;
inline constexpr styleSet styleNumberingDecimal = styleSet{1} << 19;
inline constexpr styleSet styleNumberingLoweralpha = styleSet{1} << 20;
inline constexpr styleSet styleNumberingUpperalpha = styleSet{1} << 21;
inline constexpr styleSet styleNumberingLowerroman = styleSet{1} << 22;
inline constexpr styleSet styleNumberingUpperroman = styleSet{1} << 23;
inline constexpr styleSet styleNumberingLowergreek = styleSet{1} << 24;
inline constexpr styleSet styleDescriptionHorizontal = styleSet{1} << 25;
inline constexpr styleSet styleDescriptionQandA = styleSet{1} << 26;
inline constexpr styleSet styleAdmonition = styleSet{1} << 27;
inline constexpr styleSet styleBlockListing = styleSet{1} << 28;
inline constexpr styleSet styleQuote = styleSet{1} << 29;
inline constexpr styleSet styleSource = styleSet{1} << 30;
inline constexpr styleSet styleTextBold = styleSet{1} << 31;
// From here on the bits lie beyond 32-bit range. Shifting styleSet{1} keeps the arithmetic 64 bits
// wide; a plain int 1 shifted this far would be undefined, and a 32-bit variable would lose the
// flag.
inline constexpr styleSet styleTextItalic = styleSet{1} << 32;
inline constexpr styleSet styleTextMono = styleSet{1} << 33;
inline constexpr styleSet styleVerse = styleSet{1} << 34;

// Substitution bits of element::applySubs (inline pass macros).
inline constexpr int subsSpecialChars = 1;
inline constexpr int subsQuotes = 2;
inline constexpr int subsAttributes = 4;
inline constexpr int subsReplacements = 8;
inline constexpr int subsMacros = 16;
inline constexpr int subsPostReplacements = 32;
// The sum of the six bits, 1 + 2 + 4 + 8 + 16 + 32; a new substitution bit must be added here too.
inline constexpr int subsAll = 63;

}  // namespace scrivel
