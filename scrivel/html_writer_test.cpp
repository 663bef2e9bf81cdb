// The writer on element trees built by hand: inline kinds, media, links,
// footnote markers and the shape of the walk.
#include <gtest/gtest.h>

#include <string>

#include "scrivel/document.hpp"
#include "scrivel/html_writer.hpp"

namespace scrivel {
namespace {

// The new element is not linked into any tree; a test attaches it with appendChild or hands it
// straight to the writer.
element* make(Document& doc, int kind, std::string raw = {}, styleSet style = 0) {
  element* el = doc.newElement(kind);
  el->raw = std::move(raw);
  el->style = style;
  return el;
}

// Each call starts from an empty string, so an expectation sees the output of that call alone.
// State kept in `doc`, such as the figure counter or the table of contents flag, does carry over
// between calls. Siblings that follow `el` are written too.
std::string html(Document& doc, element* el) {
  std::string out;
  toHTML(el, doc, out);
  return out;
}

// For bold, italic and mono the style bit tells whether the closing mark was found: with the
// kind's own bit the text is wrapped in tags, without it the typed mark comes back in front of the
// text. Subscript, superscript and the quote symbols do not depend on the style, so their rows
// pass 0 and still get their HTML.
TEST(HTMLWriter, InlineKinds) {
  struct Case {
    int kind;
    const char* raw;
    styleSet style;
    const char* want;
  } cases[] = {
      {elKindText, "a &amp; b", 0, "a &amp; b"},
      {elKindPassthrough, "<x>", 0, "<x>"},
      {elKindPassthroughTriple, "<y>", 0, "<y>"},
      {elKindTextBold, "b", styleTextBold, "<strong>b</strong>"},
      {elKindTextBold, "b", 0, "*b"},  // unclosed mark: written as typed
      {elKindTextBold, "", 0, ""},     // unclosed mark without text: nothing
      {elKindUnconstrainedBold, "b", 0, "**b"},
      {elKindTextItalic, "i", styleTextItalic, "<em>i</em>"},
      {elKindUnconstrainedItalic, "i", 0, "__i"},
      {elKindTextMono, "m", styleTextMono, "<code>m</code>"},
      {elKindUnconstrainedMono, "m", 0, "``m"},
      {elKindTextMono, "m", styleTextBold, "`m"},  // another kind's bit does not close it
      {elKindTextSubscript, "2", 0, "<sub>2</sub>"},
      {elKindTextSuperscript, "2", 0, "<sup>2</sup>"},
      {elKindSymbolQuoteDoubleBegin, "q", 0, "&#8220;q"},
      {elKindSymbolQuoteDoubleEnd, "", 0, "&#8221;"},
      {elKindSymbolQuoteSingleBegin, "", 0, "&#8216;"},
      {elKindSymbolQuoteSingleEnd, "s", 0, "&#8217;s"},
      {elKindInlineParagraph, "p", 0, "\n<p>p</p>"},
  };
  for (const auto& c : cases) {
    // A new Document for each row keeps one kind from influencing the next.
    Document doc;
    EXPECT_EQ(html(doc, make(doc, c.kind, c.raw, c.style)), c.want) << "kind " << c.kind << " raw " << c.raw;
  }
}

// The closing tag of the bold element has to wait for its italic child and still come before the
// sibling " c". A walk that closed an element too early or too late would change the order of this
// string.
TEST(HTMLWriter, FormatsNestAndChainInOrder) {
  Document doc;
  element* root = make(doc, elKindText, "a ");
  element* bold = make(doc, elKindTextBold, "", styleTextBold);
  element* italic = make(doc, elKindTextItalic, "x", styleTextItalic);
  bold->appendChild(italic);
  root->parent = nullptr;
  element* p = make(doc, elKindParagraph);
  p->appendChild(root);
  p->appendChild(bold);
  p->appendChild(make(doc, elKindText, " c"));
  EXPECT_EQ(html(doc, p), "\n<div class=\"paragraph\">\n<p>a <strong><em>x</em></strong> c</p>\n</div>");
}

// Covers both directions in which a recursive walk would use up the call stack: 100000 siblings
// side by side, then 10000 elements inside one another.
TEST(HTMLWriter, LongChainsAndDeepNestingDoNotExhaustTheStack) {
  Document doc;
  constexpr int paragraphs = 100000;
  for (int i = 0; i < paragraphs; ++i) {
    element* p = make(doc, elKindParagraph);
    p->appendChild(make(doc, elKindText, "x"));
    doc.content->appendChild(p);
  }
  std::string out;
  toHTML(doc.content->child, doc, out);
  const std::string one = "\n<div class=\"paragraph\">\n<p>x</p>\n</div>";
  // One paragraph takes 40 bytes, so 4000000 are expected. This has to be an ASSERT: if the output
  // were shorter than one paragraph, the subtraction in the next line would wrap around and substr
  // would throw.
  ASSERT_EQ(out.size(), one.size() * paragraphs);
  EXPECT_EQ(out.substr(out.size() - one.size()), one);

  constexpr int depth = 10000;
  element* top = make(doc, elKindTextBold, "", styleTextBold);
  element* cur = top;
  // Counting starts at 1 because `top` is already the first level; 9999 more make the 10000 pairs
  // of tags expected below.
  for (int i = 1; i < depth; ++i) {
    element* b = make(doc, elKindTextBold, "", styleTextBold);
    cur->appendChild(b);
    cur = b;
  }
  cur->appendChild(make(doc, elKindText, "deep"));
  std::string nested = html(doc, top);
  std::string want;
  for (int i = 0; i < depth; ++i) want += "<strong>";
  want += "deep";
  for (int i = 0; i < depth; ++i) want += "</strong>";
  EXPECT_EQ(nested, want);
  // The plain text walk has to cope with the same depth. Closed marks add nothing to it, so only
  // the innermost text remains.
  EXPECT_EQ(toText(top), "deep");
}

// The expected string is built up as "A ", "*" from the empty unclosed bold, "word" from the
// closed one, "_it" from its unclosed child, then the quote entity with "q", "m" and the address.
// The cross reference label and the footnote text add nothing.
TEST(HTMLWriter, ToText) {
  Document doc;
  element* root = make(doc, elKindText, "A ");
  // This differs from toHTML, which writes nothing at all for an unclosed mark without text (see
  // InlineKinds).
  root->appendChild(make(doc, elKindTextBold, "", 0));  // unclosed, empty: the mark still counts
  element* closed = make(doc, elKindUnconstrainedBold, "word", styleTextBold);
  closed->appendChild(make(doc, elKindTextItalic, "it", 0));
  root->appendChild(closed);
  element* xref = make(doc, elKindCrossReference, "label");
  root->appendChild(xref);
  root->appendChild(make(doc, elKindSymbolQuoteDoubleBegin, "q"));
  root->appendChild(make(doc, elKindTextMono, "m", styleTextMono));
  root->appendChild(make(doc, elKindURL, "http://x"));
  root->appendChild(make(doc, elKindFootnote, "note"));
  EXPECT_EQ(toText(root), "A *word_it&#8220;qmhttp://x");
  EXPECT_EQ(toText(nullptr), "");
}

// A table of contents repeats the text of headings that are also in the body. Writing their
// anchors again would put the same id on the page twice, so with the flag set only the text is
// left.
TEST(HTMLWriter, AnchorsAndIDSpansWriteOnlyTextInTheTableOfContents) {
  Document doc;
  element* root = make(doc, elKindText);
  element* a = make(doc, elKindInlineID);
  a->editLists().ID = "here";
  root->appendChild(a);
  element* span = make(doc, elKindInlineIDShort, "own");
  span->editLists().ID = "s";
  span->appendChild(make(doc, elKindText, "kid"));
  root->appendChild(span);
  EXPECT_EQ(html(doc, root), "<a id=\"here\"></a><span id=\"s\">ownkid</span>");
  // The flag belongs to the document, not to the elements, so the same tree can be written both
  // ways without being rebuilt.
  doc.isForToC = true;
  EXPECT_EQ(html(doc, root), "ownkid");
}

// A target can be an anchor ID or a section title. A title takes two lookups: "Setting up" gives
// "_setup" through titleID, and the anchor "_setup" then supplies the label.
TEST(HTMLWriter, CrossReferences) {
  Document doc;
  doc.anchors["intro"] = anchor{"Introduction", 0};
  doc.anchors["_setup"] = anchor{"Setting up", 0};
  doc.titleID["Setting up"] = "_setup";
  // Has an ID but deliberately no entry in `anchors`, so the link text has to fall back to the
  // title used as target.
  doc.titleID["Bare"] = "_bare";
  // A label given in the source wins over any text that was looked up. A target with a "#" or the
  // ending ".adoc" leads to another page, whose name ends in ".html"; the link text is then the
  // part after "#", or the path without its ending when there is none. Any other unknown target
  // stays a link within the page.
  struct Case {
    const char* target;
    const char* label;
    const char* want;
  } cases[] = {
      {"intro", "", "<a href=\"#intro\">Introduction</a>"},
      {"intro", "see", "<a href=\"#intro\">see</a>"},
      {"Setting up", "", "<a href=\"#_setup\">Setting up</a>"},  // by section title
      {"Bare", "", "<a href=\"#_bare\">Bare</a>"},  // no anchor for its ID: never an empty link
      {"other.adoc#part", "", "<a href=\"other.html#part\">part</a>"},  // another document's page
      {"other#part", "Part", "<a href=\"other.html#part\">Part</a>"},
      {"dir/other.adoc", "", "<a href=\"dir/other.html\">dir/other</a>"},
      {"nowhere", "", "<a href=\"#nowhere\">nowhere</a>"},
      {"nowhere", "text", "<a href=\"#nowhere\">text</a>"},
  };
  for (const auto& c : cases) {
    element* x = make(doc, elKindCrossReference, c.label);
    x->editLists().Attrs["href"] = c.target;
    EXPECT_EQ(html(doc, x), c.want) << c.target;
  }
}

// The text of a link comes from its own raw text, its children, or both. The bare link has only
// raw text; the full one has only children, which must be written before the closing tag.
TEST(HTMLWriter, Links) {
  Document doc;
  element* bare = make(doc, elKindURL, "https://example.org");
  bare->editLists().Attrs["href"] = "https://example.org";
  EXPECT_EQ(html(doc, bare), "<a href=\"https://example.org\">https://example.org</a>");

  element* full = make(doc, elKindURL);
  full->editLists().Attrs["href"] = "https://x.test/a";
  full->editLists().Attrs["target"] = "_blank";
  full->editLists().Attrs["rel"] = "noopener";
  full->addRole("ext");
  full->addRole("big");
  element* text = make(doc, elKindText, "the ");
  text->appendChild(make(doc, elKindTextBold, "site", styleTextBold));
  full->appendChild(text);
  // The attributes come out as href, class, target, rel, although the roles were added last.
  EXPECT_EQ(html(doc, full),
            "<a href=\"https://x.test/a\" class=\"ext big\" target=\"_blank\" rel=\"noopener\">the "
            "<strong>site</strong></a>");
}

// The roles go on the outer span, not on the image or the link. The alt attribute is written even
// when the source gives none, as the second image shows.
TEST(HTMLWriter, InlineImage) {
  Document doc;
  element* img = make(doc, elKindInlineImage);
  img->editLists().Attrs["src"] = "a.png";
  img->editLists().Attrs["alt"] = "A";
  EXPECT_EQ(html(doc, img), "<span class=\"image\"><img src=\"a.png\" alt=\"A\"></span>");

  element* linked = make(doc, elKindInlineImage);
  linked->editLists().Attrs["src"] = "b.png";
  linked->editLists().Attrs["link"] = "https://x.test";
  linked->editLists().Attrs["width"] = "";  // present, even empty: written
  linked->editLists().Attrs["height"] = "20";
  linked->addRole("left");
  EXPECT_EQ(html(doc, linked),
            "<span class=\"image left\"><a class=\"image\" href=\"https://x.test\"><img src=\"b.png\" alt=\"\" "
            "width=\"\" height=\"20\"></a></span>");
}

// Only an image with a title takes a figure number. Its title follows the content, whereas audio
// and video blocks put theirs in front.
TEST(HTMLWriter, BlockImageNumbersTitledFigures) {
  Document doc;
  element* plain = make(doc, elKindBlockImage);
  plain->editLists().Attrs["src"] = "p.png";
  plain->editLists().Attrs["alt"] = "p";
  plain->editLists().Attrs["width"] = "";  // empty width: no attribute on a block image
  plain->editLists().Attrs["height"] = "9";
  plain->editLists().ID = "fig";
  plain->addRole("right");
  EXPECT_EQ(html(doc, plain),
            "\n<div id=\"fig\" class=\"imageblock right\">\n<div class=\"content\">\n<img src=\"p.png\" "
            "alt=\"p\" height=\"9\">\n</div>\n</div>");
  // The untitled image must not use up a number, otherwise the first titled one below would become
  // Figure 2.
  EXPECT_EQ(doc.counterImage, 0);
  // Both images are written with the same document, since the running number is kept there.
  for (int n = 1; n <= 2; ++n) {
    element* titled = make(doc, elKindBlockImage);
    titled->editLists().Attrs["src"] = "t.png";
    titled->editBlock().rawTitle = "Map";
    EXPECT_EQ(html(doc, titled),
              "\n<div class=\"imageblock\">\n<div class=\"content\">\n<img src=\"t.png\" alt=\"\">\n</div>\n"
              "<div class=\"title\">Figure " +
                  std::to_string(n) + ". Map</div>\n</div>");
  }
}

// Controls are shown unless the option "nocontrols" is given.
TEST(HTMLWriter, Audio) {
  Document doc;
  element* a = make(doc, elKindBlockAudio);
  a->editLists().Attrs["src"] = "s.ogg";
  a->editBlock().rawTitle = "Song";
  EXPECT_EQ(html(doc, a),
            "\n<div class=\"audioblock\">\n<div class=\"title\">Song</div>\n<div class=\"content\">\n<audio "
            "src=\"s.ogg\" controls>\nYour browser does not support the audio tag.\n</audio>\n</div>\n</div>");
  element* b = make(doc, elKindBlockAudio);
  b->editLists().Attrs["src"] = "s.ogg";
  // Given in a different order from the expected output: autoplay is written before loop whatever
  // the order in the source.
  b->editLists().options = {"loop", "nocontrols", "autoplay"};
  EXPECT_EQ(html(doc, b),
            "\n<div class=\"audioblock\">\n<div class=\"content\">\n<audio src=\"s.ogg\" autoplay loop>\nYour "
            "browser does not support the audio tag.\n</audio>\n</div>\n</div>");
}

// The sources are compared as they stand inside an attribute, which is why parameters are joined
// by "&amp;".
TEST(HTMLWriter, VideoSources) {
  // YouTube addresses begin with "?rel=0", so each later parameter is joined by "&amp;". Vimeo has
  // no fixed parameter: the first option takes "?", the next "&amp;", and the start time goes into
  // the fragment. A plain file uses "#t=start,end"; with only an end of 20 the start is filled in
  // as 0, giving "#t=0,20". Options a service does not know, such as "modest" for Vimeo, are
  // dropped, and style names are matched with their case.
  struct Case {
    const char* name;
    const char* style;
    textList options;
    std::vector<std::pair<std::string, std::string>> attrs;
    const char* want;
  } cases[] = {
      {"youtube options", "youtube", {"autoplay", "loop"}, {{"start", "30"}},
       "https://www.youtube.com/embed/ID?rel=0&amp;start=30&amp;autoplay=1&amp;loop=1"},
      {"youtube all", "youtube", {"modest", "nocontrols", "nofullscreen", "other"},
       {{"end", "9"}, {"theme", "dark"}, {"lang", "de"}},
       "https://www.youtube.com/embed/ID?rel=0&amp;end=9&amp;modestbranding=1&amp;controls=0&amp;playlist=ID"
       "&amp;fs=0&amp;theme=dark&amp;hl=de"},
      {"vimeo start", "vimeo", {}, {{"start", "10"}}, "https://player.vimeo.com/video/ID#at=10"},
      {"vimeo options", "vimeo", {"loop", "modest", "autoplay"}, {},
       "https://player.vimeo.com/video/ID?loop=1&amp;autoplay=1"},
      {"plain end", "", {}, {{"end", "20"}}, "ID#t=0,20"},
      {"plain start end", "", {}, {{"start", "5"}, {"end", "20"}}, "ID#t=5,20"},
      {"plain start", "", {}, {{"start", "5"}}, "ID#t=5"},
      {"plain", "", {}, {}, "ID"},
      {"other style is a plain file", "YouTube", {}, {}, "ID"},
  };
  for (const auto& c : cases) {
    Document doc;
    element* v = make(doc, elKindBlockVideo);
    v->editLists().rawStyle = c.style;
    v->editLists().options = c.options;
    v->editLists().Attrs["src"] = "ID";
    for (const auto& [k, val] : c.attrs) v->editLists().Attrs[k] = val;
    EXPECT_EQ(getVideoSource(v), c.want) << c.name;
  }
}

// A space becomes %20 and a double quote %22, so neither can break the address or end the
// attribute. The slash, comma and equals sign stay as they are, in the path as well as in the
// start time.
TEST(HTMLWriter, VideoAddressesArePercentEncoded) {
  Document doc;
  element* v = make(doc, elKindBlockVideo);
  v->editLists().rawStyle = "vimeo";
  v->editLists().Attrs["src"] = "a b\"c/d";
  v->editLists().Attrs["start"] = "1m 2s,x=y";
  EXPECT_EQ(getVideoSource(v), "https://player.vimeo.com/video/a%20b%22c/d#at=1m%202s,x=y");
}

// Runs through the three shapes of a video block: a YouTube iframe, a Vimeo iframe and a video
// element for a plain file. In an iframe the size comes before src, in a video element after it.
TEST(HTMLWriter, VideoBlocks) {
  Document doc;
  element* yt = make(doc, elKindBlockVideo);
  yt->editLists().rawStyle = "youtube";
  yt->editLists().Attrs["src"] = "ID";
  yt->editLists().Attrs["width"] = "640";
  yt->editBlock().rawTitle = "Clip";
  EXPECT_EQ(html(doc, yt),
            "\n<div class=\"videoblock\">\n<div class=\"title\">Clip</div>\n<div class=\"content\">\n<iframe "
            "width=\"640\" src=\"https://www.youtube.com/embed/ID?rel=0\" frameborder=\"0\" "
            "allowfullscreen></iframe>\n</div>\n</div>");

  element* nofs = make(doc, elKindBlockVideo);
  nofs->editLists().rawStyle = "youtube";
  nofs->editLists().Attrs["src"] = "ID";
  nofs->editLists().options = {"nofullscreen"};
  EXPECT_EQ(html(doc, nofs),
            "\n<div class=\"videoblock\">\n<div class=\"content\">\n<iframe "
            "src=\"https://www.youtube.com/embed/ID?rel=0&amp;fs=0\" frameborder=\"0\"></iframe>\n</div>\n</div>");
  // Writing the block changes the element: working out the address records the option as an
  // attribute. That is why the video functions take a non-const element.
  EXPECT_NE(nofs->attr("nofullscreen"), nullptr);

  element* vm = make(doc, elKindBlockVideo);
  vm->editLists().rawStyle = "vimeo";
  vm->editLists().Attrs["src"] = "7";
  // An empty height is still written, because presence decides here and not the value. Block
  // images differ: they leave an empty width out.
  vm->editLists().Attrs["height"] = "";
  EXPECT_EQ(html(doc, vm),
            "\n<div class=\"videoblock\">\n<div class=\"content\">\n<iframe height=\"\" "
            "src=\"https://player.vimeo.com/video/7\" frameborder=\"0\"></iframe>\n</div>\n</div>");

  element* file = make(doc, elKindBlockVideo);
  file->editLists().Attrs["src"] = "v.mp4";
  file->editLists().Attrs["width"] = "";  // present, even empty: written
  file->editLists().Attrs["poster"] = "p.png";
  file->editLists().options = {"autoplay", "loop"};
  EXPECT_EQ(html(doc, file),
            "\n<div class=\"videoblock\">\n<div class=\"content\">\n<video src=\"v.mp4\" width=\"\" "
            "poster=\"p.png\" controls autoplay loop>\nYour browser does not support the video "
            "tag.\n</video>\n</div>\n</div>");
}

// The level holds the footnote number. `named` and `back` share number 2 and so link to the same
// definition, but only the marker that defines the note carries the id "_footnoteref_2"; repeating
// it on `back` would put the same id on the page twice. An ID from the source adds a second id, on
// the sup element.
TEST(HTMLWriter, FootnoteMarkers) {
  Document doc;
  element* named = make(doc, elKindFootnote);
  named->level = 2;
  named->editLists().ID = "fn";
  named->footnoteDefinition = true;
  element* anon = make(doc, elKindFootnote);
  anon->level = 3;
  anon->footnoteDefinition = true;
  element* back = make(doc, elKindFootnote);
  back->level = 2;
  EXPECT_EQ(html(doc, named),
            "<sup class=\"footnote\" id=\"_footnote_fn\">[<a id=\"_footnoteref_2\" class=\"footnote\" "
            "href=\"#_footnotedef_2\" title=\"View footnote.\">2</a>]</sup>");
  EXPECT_EQ(html(doc, anon),
            "<sup class=\"footnote\">[<a id=\"_footnoteref_3\" class=\"footnote\" href=\"#_footnotedef_3\" "
            "title=\"View footnote.\">3</a>]</sup>");
  EXPECT_EQ(html(doc, back),
            "<sup class=\"footnoteref\">[<a class=\"footnote\" href=\"#_footnotedef_2\" title=\"View "
            "footnote.\">2</a>]</sup>");
}

// With neither a class name nor roles the class attribute is left out altogether instead of being
// written empty.
TEST(HTMLWriter, BlockBegin) {
  Document doc;
  element* el = make(doc, elKindBlockOpen);
  el->editLists().ID = "x";
  std::string out;
  htmlWriteBlockBegin(el, out, "");
  EXPECT_EQ(out, "\n<div id=\"x\">");
  out.clear();
  el->addRole("r1");
  el->editBlock().rawTitle = "T";
  htmlWriteBlockBegin(el, out, "openblock");
  EXPECT_EQ(out, "\n<div id=\"x\" class=\"openblock r1\">\n<div class=\"title\">T</div>");
  // htmlWriteBlockBegin appends to its sink, so the string has to be emptied before each further
  // check.
  out.clear();
  el->style = styleAdmonition;  // admonitions place their title themselves
  htmlWriteBlockBegin(el, out, "");
  // The title "T" is still set but must not appear. The role stands alone in the class, without a
  // leading space for the missing class name.
  EXPECT_EQ(out, "\n<div id=\"x\" class=\"r1\">");
}

// Known words are matched in any case; "hint" is not one of them and only gets upper-cased.
TEST(HTMLWriter, AdmonitionLabels) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"TIP", "Tip"},         {"note", "Note"},       {"Caution", "Caution"}, {"WARNING", "Warning"},
               {"important", "Important"}, {"hint", "HINT"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(admonitionToLabel(c.in), c.want) << c.in;
}

// The title belongs in the content cell, after the icon, and not directly under the opening div.
// The block's class keeps "NOTE" as written, while the icon class has it in lower case.
TEST(HTMLWriter, AdmonitionWithFontIcons) {
  Document doc;
  element* el = make(doc, elKindBlockExample, "", styleAdmonition);
  el->addRole("NOTE");
  el->editBlock().rawLabel = "Note";
  el->editBlock().rawTitle = "Heads up";
  el->editLists().Attrs["icons"] = "font";
  element* p = make(doc, elKindParagraph);
  p->appendChild(make(doc, elKindText, "Mind the gap."));
  el->appendChild(p);
  EXPECT_EQ(html(doc, el),
            "\n<div class=\"admonitionblock NOTE\">\n<table>\n<tr>\n<td class=\"icon\">\n<i class=\"fa "
            "icon-note\" title=\"Note\"></i>\n</td>\n<td class=\"content\">\n\n<div class=\"title\">Heads "
            "up</div>\n<div class=\"paragraph\">\n<p>Mind the gap.</p>\n</div>\n</td>\n</tr>\n</table>\n</div>");
}

// The three blocks are siblings, so passing the first one to the writer is enough to get them all.
// The passthrough text keeps its tags unescaped.
TEST(HTMLWriter, PassthroughBlockAndBreaks) {
  Document doc;
  element* pass = make(doc, elKindBlockPassthrough, "<b>raw</b>");
  doc.content->appendChild(pass);
  doc.content->appendChild(make(doc, lineKindHorizontalRule));
  doc.content->appendChild(make(doc, lineKindPageBreak));
  EXPECT_EQ(html(doc, doc.content->child),
            "\n<b>raw</b>\n<hr>\n<div style=\"page-break-after: always;\"></div>");
}

}  // namespace
}  // namespace scrivel
