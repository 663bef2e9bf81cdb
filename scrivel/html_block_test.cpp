// Whole HTML bodies of parsed documents, one block kind each.
#include <gtest/gtest.h>

#include <string>

#include "scrivel/document.hpp"
#include "scrivel/html_writer.hpp"

namespace scrivel {
namespace {

// A document parsed from text has no file, so its footer has no
// last-updated line.
std::string body(const std::string& src) {
  // Parsing anew for each source gives every case its own Document, so caption counters and
  // attributes from one case cannot reach the next.
  auto doc = Parse(src);
  // ToHTMLBody appends to the string it is given, so it has to start out empty for an exact
  // comparison.
  std::string out;
  doc->ToHTMLBody(out);
  return out;
}

// Wraps the expected content in the frame of a document without a title, authors, revision or
// table of contents, which leaves the header and the footer text empty. Content must bring its own
// leading line break, since the block writers put one before their opening tags and nothing is
// added after the content div here. Footnotes would stand between the content and the footer, so a
// source that has them doesn't fit this helper.
std::string page(const std::string& content) {
  return "<div id=\"header\">\n</div>\n<div id=\"content\">" + content +
         "\n</div>\n<div id=\"footer\">\n<div id=\"footer-text\">\n</div>\n</div>";
}

// One source text and the HTML expected between the opening and closing of the content div.
struct BlockCase {
  // Serves only to identify the case in a failure message.
  const char* name;
  // Most sources hold a single block, but numbering, nesting and headings need several in one
  // document.
  const char* src;
  // Compared character by character, line breaks included, so a changed line break in a writer
  // shows up here even where a browser would display the same page.
  const char* content;
};

// Blank lines in the expected text are real output: an admonition or quote opening ends with a
// line break, and a child block or title starts with another. Verse and listing text, in contrast,
// touches its pre tags on both sides. The nested list case goes to six levels because the fifth is
// the last with a style of its own, and the sixth falls back to arabic. The example case puts an
// untitled block between two titled ones to show that it takes no number.
const BlockCase blockCases[] = {
    {"paragraph with id, roles and title", "[[myid]]\n[.lead.big]\n.Titled\nPara\n",
     "\n<div id=\"myid\" class=\"paragraph lead big\">\n<div class=\"title\">Titled</div>\n<p>Para</p>\n</div>"},
    {"admonition paragraph", "NOTE: Mind *this*\n",
     "\n<div class=\"admonitionblock note\">\n<table>\n<tr>\n<td class=\"icon\">\n<div class=\"title\">Note</div>"
     "\n</td>\n<td class=\"content\">\nMind <strong>this</strong>\n</td>\n</tr>\n</table>\n</div>"},
    {"admonition with font icons", "[TIP,icons=font]\nTip text\n",
     "\n<div class=\"admonitionblock tip\">\n<table>\n<tr>\n<td class=\"icon\">\n<i class=\"fa icon-tip\" "
     "title=\"Tip\"></i>\n</td>\n<td class=\"content\">\nTip text\n</td>\n</tr>\n</table>\n</div>"},
    {"admonition block", "[NOTE]\n.Heads up\n====\nInside\n====\n",
     "\n<div class=\"admonitionblock note\">\n<table>\n<tr>\n<td class=\"icon\">\n<div class=\"title\">Note</div>"
     "\n</td>\n<td class=\"content\">\n\n<div class=\"title\">Heads up</div>\n<div class=\"paragraph\">\n<p>Inside</p>"
     "\n</div>\n</td>\n</tr>\n</table>\n</div>"},
    {"quote block", "[quote,Author,Book]\n____\nWords.\n____\n",
     "\n<div class=\"quoteblock\">\n<blockquote>\n\n<div class=\"paragraph\">\n<p>Words.</p>\n</div>\n</blockquote>"
     "\n<div class=\"attribution\">\n&#8212; Author<br>\n<cite>Book</cite>\n</div>\n</div>"},
    {"quote block with citation only", "[quote,citation=Book]\n____\nq\n____\n",
     "\n<div class=\"quoteblock\">\n<blockquote>\n\n<div class=\"paragraph\">\n<p>q</p>\n</div>\n</blockquote>"
     "<br>\n<cite>Book</cite>\n</div>"},
    {"quoted paragraph", "\"To be.\"\n-- Will, Hamlet\n",
     "\n<div class=\"quoteblock\">\n<blockquote>\nTo be.\n</blockquote>\n<div class=\"attribution\">\n&#8212; "
     "Will<br>\n<cite>Hamlet</cite>\n</div>\n</div>"},
    {"verse paragraph", "[verse,Poet]\nRoses are red\nviolets blue\n",
     "\n<div class=\"verseblock\">\n<pre class=\"content\">Roses are red\nviolets blue</pre>\n<div "
     "class=\"attribution\">\n&#8212; Poet\n</div>\n</div>"},
    {"verse paragraph without attribution", "[verse]\nline\n",
     "\n<div class=\"verseblock\">\n<pre class=\"content\">line</pre>\n</div>"},
    {"verse block", "[verse]\n____\nv1\nv2\n____\n",
     "\n<div class=\"verseblock\">\n<pre class=\"content\">v1\nv2</pre>\n</div>"},
    {"source listing", "[source,go]\n----\nx := 1 < 2\n----\n",
     "\n<div class=\"listingblock\">\n<div class=\"content\">\n<pre class=\"highlight\"><code "
     "class=\"language-go\" data-lang=\"go\">x <span class=\"hl-operator\">:=</span> <span class=\"hl-number\">1</span> "
     "<span class=\"hl-operator\">&lt;</span> <span class=\"hl-number\">2</span></code></pre>\n</div>\n</div>"},
    {"titled listing", ".Code\n----\nplain\n----\n",
     "\n<div class=\"listingblock\">\n<div class=\"title\">Code</div>\n<div class=\"content\">\n<pre>plain</pre>"
     "\n</div>\n</div>"},
    {"literal paragraph", " indented <b>\n",
     "\n<div class=\"literalblock\">\n<div class=\"content\">\n<pre>indented &lt;b&gt;</pre>\n</div>\n</div>"},
    {"literal block", "....\nlit <x>\n....\n",
     "\n<div class=\"literalblock\">\n<div class=\"content\">\n<pre>lit &lt;x&gt;</pre>\n</div>\n</div>"},
    {"named literal", "[literal]\nnamed\n",
     "\n<div class=\"literalblock\">\n<div class=\"content\">\n<pre>named</pre>\n</div>\n</div>"},
    {"named listing", "[listing]\nnamed\n",
     "\n<div class=\"listingblock\">\n<div class=\"content\">\n<pre>named</pre>\n</div>\n</div>"},
    {"sidebar", ".Side\n****\nText\n****\n",
     "\n<div class=\"sidebarblock\">\n<div class=\"content\">\n<div class=\"title\">Side</div>\n<div "
     "class=\"paragraph\">\n<p>Text</p>\n</div>\n</div>\n</div>"},
    {"open block", "--\nOpen\n--\n",
     "\n<div class=\"openblock\">\n<div class=\"content\">\n<div class=\"paragraph\">\n<p>Open</p>\n</div>\n</div>"
     "\n</div>"},
    {"passthrough block", "++++\n<b>x</b>\n++++\n", "\n<b>x</b>"},
    {"rule and page break", "'''\n\n<<<\n", "\n<hr>\n<div style=\"page-break-after: always;\"></div>"},
    {"examples are numbered when titled", ".First\n====\na\n====\n\n====\nb\n====\n\n.Second\n====\nc\n====\n",
     "\n<div class=\"exampleblock\">\n<div class=\"title\">Example 1. First</div>\n<div class=\"content\">\n<div "
     "class=\"paragraph\">\n<p>a</p>\n</div>\n</div>\n</div>\n<div class=\"exampleblock\">\n<div "
     "class=\"content\">\n<div class=\"paragraph\">\n<p>b</p>\n</div>\n</div>\n</div>\n<div "
     "class=\"exampleblock\">\n<div class=\"title\">Example 2. Second</div>\n<div class=\"content\">\n<div "
     "class=\"paragraph\">\n<p>c</p>\n</div>\n</div>\n</div>"},
    {"ordered lists by nesting", ". a\n.. b\n... c\n.... d\n..... e\n...... f\n",
     "\n<div class=\"olist arabic\">\n<ol class=\"arabic\">\n<li>\n<p>a</p>"
     "\n<div class=\"olist loweralpha\">\n<ol class=\"loweralpha\" type=\"a\">\n<li>\n<p>b</p>"
     "\n<div class=\"olist lowerroman\">\n<ol class=\"lowerroman\" type=\"i\">\n<li>\n<p>c</p>"
     "\n<div class=\"olist upperalpha\">\n<ol class=\"upperalpha\" type=\"A\">\n<li>\n<p>d</p>"
     "\n<div class=\"olist upperroman\">\n<ol class=\"upperroman\" type=\"I\">\n<li>\n<p>e</p>"
     "\n<div class=\"olist arabic\">\n<ol class=\"arabic\">\n<li>\n<p>f</p>\n</li>\n</ol>\n</div>"
     "\n</li>\n</ol>\n</div>\n</li>\n</ol>\n</div>\n</li>\n</ol>\n</div>\n</li>\n</ol>\n</div>\n</li>\n</ol>\n</div>"},
    {"unordered list with a style", "[square]\n* a\n",
     "\n<div class=\"ulist square\">\n<ul class=\"square\">\n<li>\n<p>a</p>\n</li>\n</ul>\n</div>"},
    {"description list", "CPU:: the *brain* inside\nRAM:: memory\n",
     "\n<div class=\"dlist\">\n<dl>\n<dt class=\"hdlist1\">CPU</dt>\n<dd>\n<p>the <strong>brain</strong> inside</p>"
     "\n</dd>\n<dt class=\"hdlist1\">RAM</dt>\n<dd>\n<p>memory</p>\n</dd>\n</dl>\n</div>"},
    {"horizontal description list", "[horizontal]\nCPU:: the brain\n",
     "\n<div class=\"hdlist\">\n<table>\n<tr>\n<td class=\"hdlist1\">\nCPU\n</td>\n<td class=\"hdlist2\">\n<p>the "
     "brain</p>\n</td>\n</tr>\n</table>\n</div>"},
    {"questions and answers", "[qanda]\nWhat?:: This.\n",
     "\n<div class=\"qlist qanda\">\n<ol>\n<li>\n<p><em>What?</em></p>\n<p>This.</p>\n</li>\n</ol>\n</div>"},
    {"discrete heading", "== S\n\n[discrete]\n=== Heading\n\ntext\n",
     "\n<div class=\"sect1\">\n<h2 id=\"s\">S</h2>\n<div class=\"sectionbody\">\n<h3 id=\"heading\" "
     "class=\"discrete\">Heading</h3>\n<div class=\"paragraph\">\n<p>text</p>\n</div>\n</div>\n</div>"},
    {"sections by level", "== One\n\n=== Two\n\n==== Three\n\n===== Four\n\n====== Five\n",
     "\n<div class=\"sect1\">\n<h2 id=\"one\">One</h2>\n<div class=\"sectionbody\">"
     "\n<div class=\"sect2\">\n<h3 id=\"two\">Two</h3>"
     "\n<div class=\"sect3\">\n<h4 id=\"three\">Three</h4>"
     "\n<div class=\"sect4\">\n<h5 id=\"four\">Four</h5>"
     "\n<div class=\"sect5\">\n<h6 id=\"five\">Five</h6>"
     "\n</div>\n</div>\n</div>\n</div>\n</div>\n</div>"},
    {"block image", "image::pic.png[A pic,300,200]\n",
     "\n<div class=\"imageblock\">\n<div class=\"content\">\n<img src=\"pic.png\" alt=\"A pic\" width=\"300\" "
     "height=\"200\">\n</div>\n</div>"},
    {"titled block image", ".Cap\nimage::pic.png[]\n",
     "\n<div class=\"imageblock\">\n<div class=\"content\">\n<img src=\"pic.png\" alt=\"pic\">\n</div>\n<div "
     "class=\"title\">Figure 1. Cap</div>\n</div>"},
    {"video", "video::vid.mp4[width=640]\n",
     "\n<div class=\"videoblock\">\n<div class=\"content\">\n<video src=\"vid.mp4\" width=\"640\" controls>\nYour "
     "browser does not support the video tag.\n</video>\n</div>\n</div>"},
    {"audio", "audio::a.ogg[opts=loop]\n",
     "\n<div class=\"audioblock\">\n<div class=\"content\">\n<audio src=\"a.ogg\" controls loop>\nYour browser does "
     "not support the audio tag.\n</audio>\n</div>\n</div>"},
};

TEST(HTMLBlocks, EachKindInAWholeBody) {
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing cases, each
  // with its name and source.
  for (const auto& c : blockCases) EXPECT_EQ(body(c.src), page(c.content)) << c.name << "\n" << c.src;
}

// Covers the kinds that writeOpen and writeClose pass on to the inline writer, mixed in one
// paragraph so that the text between them is checked as well.
TEST(HTMLBlocks, InlineElementsInAParagraph) {
  // The paragraph carries the id "here", so one reference has a target and the other has none. The
  // image takes its alternative text and its width from the two positions in the brackets.
  const std::string src =
      "[[here]]\n"
      "Text _it_ `mono` ^sup^ ~sub~ \"`quoted`\" see <<here>> and <<nowhere>>, "
      "https://x.test[site] image:i.png[I,16] pass:[<u>]\n";
  // Both references become links with the id as their text, whether or not the target exists. The
  // quote marks turn into numeric character references, and the passthrough puts its tag into the
  // output unchanged, with no closing tag added.
  EXPECT_EQ(body(src),
            page("\n<div id=\"here\" class=\"paragraph\">\n<p>Text <em>it</em> <code>mono</code> <sup>sup</sup> "
                 "<sub>sub</sub> &#8220;quoted&#8221; see <a href=\"#here\">here</a> and <a "
                 "href=\"#nowhere\">nowhere</a>, <a href=\"https://x.test\">site</a> <span class=\"image\"><img "
                 "src=\"i.png\" alt=\"I\" width=\"16\"></span> <u></p>\n</div>"));
}

// Pins down that the example counter belongs to the Document and that rendering doesn't reset it.
// A caller who wants numbering to start at 1 again has to parse the text anew.
TEST(HTMLBlocks, CaptionCountersContinueOnASecondRendering) {
  // The example needs its title, as writeExampleOpen advances the counter only for titled blocks.
  auto doc = Parse(".One\n====\nx\n====\n");
  // Two strings keep the renderings apart; in a shared one, the second search could not tell which
  // pass wrote the caption.
  std::string first, second;
  doc->ToHTMLBody(first);
  doc->ToHTMLBody(second);
  // Looks for the caption alone, because the rest of the page is already compared in full by the
  // tests above.
  EXPECT_NE(first.find("Example 1. One"), std::string::npos) << first;
  // The first pass left the counter at 1, so the same block is captioned with 2 this time.
  EXPECT_NE(second.find("Example 2. One"), std::string::npos) << second;
}

}  // namespace
}  // namespace scrivel
