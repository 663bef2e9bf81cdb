// The HTML writer of the AsciiDoc engine: the walk over the element tree,
// the HTML of every block and inline kind, and the page frame (header,
// table of contents, footnotes, footer) that Document::ToHTMLBody and
// Document::ToHTMLEmbedded write.
//
// Everything appends to a std::string sink and never fails. Text fields are
// written unchanged: the inline parser and the substitutions have already
// made them safe where the source asks for it.
#pragma once

#include <string>
#include <string_view>

#include "scrivel/document.hpp"

namespace scrivel {

// Host names of the two video services a video block can embed.
inline constexpr std::string_view youtubeEmbedHost = "www.youtube.com";
inline constexpr std::string_view vimeoPlayerHost = "player.vimeo.com";

// Writes `el`, its children and then its following siblings. The walk is a
// loop with an explicit stack: any length of sibling chain and any depth of
// nesting is written without deep recursion. `el` may be null.
void toHTML(element* el, Document& doc, std::string& out);

// The common opening of a block: "\n<div", the id, the class made of
// `className` and the roles, and (for most kinds) the block title.
void htmlWriteBlockBegin(const element* el, std::string& out, std::string_view className);

// The caption of an admonition word: "TIP" gives "Tip", ...; any other word
// comes back upper-cased.
std::string admonitionToLabel(std::string_view word);

// --- Page frame ---

// Classes of the page's body element and of the table of contents, and the
// placement of the table of contents, from the `toc` attribute.
void generateClasses(Document& doc);
void htmlWriteHeader(Document& doc, std::string& out);
void htmlWriteBody(Document& doc, std::string& out);
void htmlWriteFooter(Document& doc, std::string& out);
// The table of contents: its container, title and the list of sections.
void tocHTML(Document& doc, std::string& out);
// The entries below `el`; `outer` is the level of the element through which
// `el` was reached.
void htmlWriteToC(Document& doc, element* el, int outer, std::string& out);
// The marker of one footnote in the text.
void htmlWriteFootnote(const element* el, std::string& out);
// The list of footnote definitions (nothing when there are none).
void htmlWriteFootnoteDefs(Document& doc, std::string& out);

// --- Media and inline elements ---

void htmlWriteInlineImage(const element* el, std::string& out);
// The opening of a hyperlink, up to and including its own text.
void htmlWriteURLBegin(const element* el, std::string& out);
void htmlWriteBlockImage(Document& doc, const element* el, std::string& out);
void htmlWriteBlockAudio(const element* el, std::string& out);
void htmlWriteBlockVideo(element* el, std::string& out);
// The address placed in a video's src. For YouTube with the option
// "nofullscreen" it also sets the element attribute `nofullscreen`.
std::string getVideoSource(element* el);
// Text parsed as inline markup and written as HTML, for the short texts that
// are kept as HTML in the tree (block titles, cross reference labels).
std::string inlineHTML(Document& doc, std::string_view text);
// A cross reference resolved through the anchors and the title map.
void htmlWriteCrossReference(const Document& doc, const element* el, std::string& out);

// --- Tables ---

// The case of the walk for elKindTable; nothing when the element has no
// table data.
void htmlWriteTable(Document& doc, element* el, std::string& out);

}  // namespace scrivel
