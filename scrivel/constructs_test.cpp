// Whole HTML bodies of small documents for the constructs real documents
// are written in: conditionals, two-line titles, explicit list markers,
// callouts, references to other documents, the user interface macros, and
// text that must reach the page escaped once.
#include <gtest/gtest.h>

#include <string>

#include "scrivel/document.hpp"

namespace scrivel {
namespace {

// The content part of a page body (between the content div's tags).
std::string content(std::string_view src) {
  // Each call parses afresh, so attributes and IDs of one case cannot leak into the next.
  auto doc = Parse(src);
  std::string out;
  doc->ToHTMLBody(out);
  const std::string open = "<div id=\"content\">";
  auto b = out.find(open);
  // The search runs from the back, so the last match is used even if the content repeats this
  // markup. The newline in front belongs to the marker, which is why expected fragments start with
  // a newline but do not end with one.
  auto e = out.rfind("\n</div>\n<div id=\"footer\">");
  // Without both markers the whole body is returned. The comparison then fails with the full
  // output in its message, and substr is not called with a missing position.
  if (b == std::string::npos || e == std::string::npos) return out;
  return out.substr(b + open.size(), e - b - open.size());
}

// Starts with a newline and ends without one, so that blocks can be joined in page order with a
// plain +. The inner text is inserted as it is and must already be the escaped HTML that is
// expected.
std::string para(std::string_view inner) {
  return "\n<div class=\"paragraph\">\n<p>" + std::string(inner) + "</p>\n</div>";
}

// The expected text is a std::string because many cases build it at run time from para() and
// shared fragments.
struct Case {
  const char* name;
  const char* src;
  std::string want;
};

void expectAll(const std::vector<Case>& cases) {
  // EXPECT_EQ does not stop the loop, so one run reports all failing cases of a table, each with
  // its name and source.
  for (const auto& c : cases) EXPECT_EQ(content(c.src), c.want) << c.name << "\n" << c.src;
}

// In the first case "yes" and "after" end up in one paragraph, which shows that directive lines
// vanish completely and leave no blank line behind. In the nested case the first endif must close
// the inner ifdef; if it closed the outer one, y would appear beside z.
TEST(Constructs, PreprocessorConditionals) {
  // The malformed ifeval has no operator, so expressionHolds returns false and its lines are
  // dropped up to the endif. In the header case {c} stays as typed because its entry sat in the
  // branch that does not hold. The last case shows that directives also work between listing
  // delimiters.
  expectAll({
      {"ifdef set", ":a:\n\nifdef::a[]\nyes\nendif::[]\nafter\n", para("yes\nafter")},
      {"ifdef unset", "ifdef::a[]\nno\nendif::[]\nafter\n", para("after")},
      {"ifndef", "ifndef::a[]\nyes\nendif::a[]\n", para("yes")},
      {"any of", ":b:\n\nifdef::a,b[]\nyes\nendif::[]\n", para("yes")},
      {"all of", ":b:\n\nifdef::a+b[]\nno\nendif::[]\nafter\n", para("after")},
      {"ifndef none of", ":b:\n\nifndef::a,b[]\nno\nendif::[]\nafter\n", para("after")},
      {"single line", ":a:\n\nifdef::a[Shown *here*.]\nifndef::a[Hidden.]\n", para("Shown <strong>here</strong>.")},
      {"nested, skipped whole", "ifdef::a[]\nifdef::b[]\nx\nendif::[]\ny\nendif::[]\nz\n", para("z")},
      {"ifeval numbers", ":n: 3\n\nifeval::[{n} > 2]\nbig\nendif::[]\nifeval::[{n} < 2]\nsmall\nendif::[]\n",
       para("big")},
      {"ifeval strings", ":os: linux\n\nifeval::[\"{os}\" == \"linux\"]\npenguin\nendif::[]\n", para("penguin")},
      {"malformed ifeval is false", "ifeval::[nonsense]\nx\nendif::[]\ny\n", para("y")},
      // In the header: the directive lines neither end the header nor
      // show; only the branch that holds sets its entry.
      {"header", "= T\n:a: 1\nifdef::a[]\n:b: on\nendif::[]\nifndef::a[]\n:c: on\nendif::[]\n\n{b} {c}\n",
       para("on {c}")},
      {"listing lines too", "----\nifdef::a[]\nhidden\nendif::[]\nshown\n----\n",
       "\n<div class=\"listingblock\">\n<div class=\"content\">\n<pre>shown</pre>\n</div>\n</div>"},
  });
}

TEST(Constructs, SymmetricTitles) {
  // The first two titles close with as many equals signs as they open with, and that run is
  // dropped. The third has one only in the middle, so it stays in the text, and the ID gets three
  // underscores for space, sign and space.
  auto doc = Parse("= User's Guide =\n\n== Setup ==\n\n=== A = B\n");
  std::string out;
  doc->ToHTMLBody(out);
  EXPECT_NE(out.find("<h1>User&#8217;s Guide</h1>"), std::string::npos) << out;
  EXPECT_NE(out.find("<h2 id=\"setup\">Setup</h2>"), std::string::npos) << out;
  EXPECT_NE(out.find("<h3 id=\"a___b\">A = B</h3>"), std::string::npos) << out;  // no closing run: text
  // The plain title holds the curly apostrophe as a character, whereas the body writes it as a
  // numeric reference.
  EXPECT_EQ(doc->Title.PlainString(), "User\u2019s Guide");
}

// An underline may differ a little in length from its title. Four hyphens under the two letters of
// "Ab" still make a section, but five open a listing and leave "Ab" as a paragraph. "inside" is
// only two longer than the equals signs below it, so the open example block has to claim its
// closing line before it can be taken for an underline.
TEST(Constructs, TwoLineSectionTitles) {
  // Hyphens give level 1 and tildes level 2. The level 2 section sits inside the sectionbody of
  // its parent and has no such wrapper itself.
  expectAll({
      {"levels 1 and 2", "Intro\n-----\n\nText\n\nMore\n~~~~\n",
       "\n<div class=\"sect1\">\n<h2 id=\"intro\">Intro</h2>\n<div class=\"sectionbody\">" + para("Text") +
           "\n<div class=\"sect2\">\n<h3 id=\"more\">More</h3>\n</div>\n</div>\n</div>"},
      {"underline two longer", "Ab\n----\n",
       "\n<div class=\"sect1\">\n<h2 id=\"ab\">Ab</h2>\n<div class=\"sectionbody\">\n</div>\n</div>"},
      {"underline too long is a listing", "Ab\n-----\ncode\n-----\n",
       para("Ab") + "\n<div class=\"listingblock\">\n<div class=\"content\">\n<pre>code</pre>\n</div>\n</div>"},
      {"closing delimiter is no underline", "====\ninside\n====\n",
       "\n<div class=\"exampleblock\">\n<div class=\"content\">" + para("inside") + "\n</div>\n</div>"},
  });
  // Equals signs underline a document title, and the line directly below is then read as the
  // author line, just as after a one-line title.
  auto doc = Parse("Document Title\n==============\nJo Doe\n\ntext\n");
  EXPECT_EQ(doc->Title.raw, "Document Title");
  // ASSERT stops the test here on a wrong count, so the next line does not index an empty list.
  ASSERT_EQ(doc->Authors.size(), 1u);
  EXPECT_EQ(doc->Authors[0].FirstName, "Jo");
}

// The anchor line must not count as body text. If it did, the title below it would no longer be
// the document title.
TEST(Constructs, AnchorAboveTheDocumentTitle) {
  auto doc = Parse("[[top]]\n= The Title\n:a: 1\n\ntext\n");
  EXPECT_EQ(doc->Title.raw, "The Title");
  EXPECT_TRUE(doc->Attributes.has("a"));
}

// A first number other than 1 is passed on as the start attribute, so a list from 4 keeps its
// numbering. A marker of another kind opens a list inside the current item, and returning to "2."
// closes it again. The marker "i)" counts as a roman numeral here, not as the ninth letter.
TEST(Constructs, ListMarkers) {
  // Two colons make a term only when they end the word: "--help::" is one, while the colons in
  // ifdef::a[] are followed by more text. The image after the blank line is expected beside the
  // list, not within its last item.
  expectAll({
      {"explicit numbers continue", "1. one\n2. two\n",
       "\n<div class=\"olist arabic\">\n<ol class=\"arabic\">\n<li>\n<p>one</p>\n</li>\n<li>\n<p>two</p>\n</li>\n</ol>\n"
       "</div>"},
      {"start number", "4. four\n5. five\n",
       "\n<div class=\"olist arabic\">\n<ol class=\"arabic\" start=\"4\">\n<li>\n<p>four</p>\n</li>\n<li>\n<p>five</p>\n"
       "</li>\n</ol>\n</div>"},
      {"letters nest under numbers", "1. one\na. sub\n2. two\n",
       "\n<div class=\"olist arabic\">\n<ol class=\"arabic\">\n<li>\n<p>one</p>\n<div class=\"olist loweralpha\">\n"
       "<ol class=\"loweralpha\" type=\"a\">\n<li>\n<p>sub</p>\n</li>\n</ol>\n</div>\n</li>\n<li>\n<p>two</p>\n</li>\n"
       "</ol>\n</div>"},
      {"roman", "i) first\nii) second\n",
       "\n<div class=\"olist lowerroman\">\n<ol class=\"lowerroman\" type=\"i\">\n<li>\n<p>first</p>\n</li>\n<li>\n"
       "<p>second</p>\n</li>\n</ol>\n</div>"},
      {"hyphen term", "--help::\nshows help\n",
       "\n<div class=\"dlist\">\n<dl>\n<dt class=\"hdlist1\">--help</dt>\n<dd>\n<p>shows help</p>\n</dd>\n</dl>\n</div>"},
      {"colons inside a word are no term", "Use `ifdef::a[]` here.\n", para("Use <code>ifdef::a[]</code> here.")},
      {"semicolon term", "Term;;\ndef\n",
       "\n<div class=\"dlist\">\n<dl>\n<dt class=\"hdlist1\">Term</dt>\n<dd>\n<p>def</p>\n</dd>\n</dl>\n</div>"},
      {"block after a blank line ends the list", "* a\n\nimage::p.png[]\n",
       "\n<div class=\"ulist\">\n<ul>\n<li>\n<p>a</p>\n</li>\n</ul>\n</div>\n<div class=\"imageblock\">\n<div "
       "class=\"content\">\n<img src=\"p.png\" alt=\"p\">\n</div>\n</div>"},
  });
}

TEST(Constructs, Callouts) {
  // The guards are gone and one space stands before each mark. The shift operator in the last code
  // line is escaped but kept, since only the numbers at the end of a line are marks.
  const std::string listing =
      "\n<div class=\"listingblock\">\n<div class=\"content\">\n<pre class=\"highlight\"><code class=\"language-sh\" "
      "data-lang=\"sh\">make <b class=\"conum\">(1)</b>\nmake install <b class=\"conum\">(2)</b>\n"
      "x = a &lt;&lt; 1 <b class=\"conum\">(3)</b> <b class=\"conum\">(4)</b></code></pre>\n</div>\n</div>";
  // Items carry no number of their own in the HTML; the ordered list counts them. The item written
  // with a dot therefore simply takes third place.
  const std::string colist =
      "\n<div class=\"colist arabic\">\n<ol>\n<li>\n<p>builds</p>\n</li>\n<li>\n<p>installs</p>\n</li>\n<li>\n"
      "<p>shifts</p>\n</li>\n<li>\n<p>once</p>\n</li>\n</ol>\n</div>";
  // The list follows the closing delimiter without a blank line and still becomes a block of its
  // own. In the vector case the line ends in a semicolon, so trailingCallouts stops at once and
  // the escaped type argument is left alone.
  expectAll({
      {"plain, comment-guarded and several",
       "[source,sh]\n----\nmake <1>\nmake install # <2>\nx = a << 1 // <3> <4>\n----\n<1> builds\n<2> installs\n"
       "<.> shifts\n<4> once\n",
       listing + colist},
      {"an angle in code is no callout", "----\nvector<int> v;\n----\n",
       "\n<div class=\"listingblock\">\n<div class=\"content\">\n<pre>vector&lt;int&gt; v;</pre>\n</div>\n</div>"},
  });
}

// A target in another document gets the extension html, whether it was written with adoc or with
// none. Without a label the link text is the part after the hash, or the file name without
// extension when there is no such part: "intro" for guide#intro, "faq" for faq.adoc.
TEST(Constructs, CrossReferencesAndMacros) {
  // Within the document a bare reference takes the title of the section or block it points to, and
  // an unknown ID still gives a link with the ID as its text. The label of an inline anchor is not
  // shown in place but serves references to it. In Ctrl++ the first plus separates the keys and
  // the second is a key.
  expectAll({
      {"other document", "See <<other.adoc#part,the part>> and <<guide#intro>>.\n",
       para("See <a href=\"other.html#part\">the part</a> and <a href=\"guide.html#intro\">intro</a>.")},
      {"xref macro", "Read xref:install.adoc#deps[the *deps*] or xref:faq.adoc[].\n",
       para("Read <a href=\"install.html#deps\">the <strong>deps</strong></a> or <a href=\"faq.html\">faq</a>.")},
      {"anchor without label takes the title", "[[s]]\n== Setup\n\nSee <<s>>.\n",
       "\n<div class=\"sect1\">\n<h2 id=\"s\">Setup</h2>\n<div class=\"sectionbody\">" +
           para("See <a href=\"#s\">Setup</a>.") + "\n</div>\n</div>"},
      {"block anchor takes its title", "[[t]]\n.Result table\n----\nx\n----\n\n<<t>> and <<gone>>\n",
       "\n<div id=\"t\" class=\"listingblock\">\n<div class=\"title\">Result table</div>\n<div class=\"content\">\n"
       "<pre>x</pre>\n</div>\n</div>" +
           para("<a href=\"#t\">Result table</a> and <a href=\"#gone\">gone</a>")},
      {"ids with colon and dot", "[[cmd:run.now]]\n== Run\n\n<<cmd:run.now>>\n",
       "\n<div class=\"sect1\">\n<h2 id=\"cmd:run.now\">Run</h2>\n<div class=\"sectionbody\">" +
           para("<a href=\"#cmd:run.now\">Run</a>") + "\n</div>\n</div>"},
      {"inline anchor", "anchor:here[Here] and <<here>>\n", para("<a id=\"here\"></a> and <a href=\"#here\">Here</a>")},
      {"kbd", "Press kbd:[Ctrl+T] or kbd:[F1] or kbd:[Ctrl++].\n",
       para("Press <span class=\"keyseq\"><kbd>Ctrl</kbd>+<kbd>T</kbd></span> or <kbd>F1</kbd> or <span "
            "class=\"keyseq\"><kbd>Ctrl</kbd>+<kbd>+</kbd></span>.")},
      {"btn and menu", "Click btn:[Save <now>] in menu:File[Export > PDF].\n",
       para("Click <b class=\"button\">Save &lt;now&gt;</b> in <span class=\"menuseq\"><b class=\"menu\">File</b>"
            "&#160;<b class=\"caret\">&#8250;</b> <b class=\"submenu\">Export</b>&#160;<b class=\"caret\">&#8250;</b> "
            "<b class=\"menuitem\">PDF</b></span>.")},
      {"macro names inside words stay text", "abtn:[x] mykbd:[y]\n", para("abtn:[x] mykbd:[y]")},
  });
}

// The indent option replaces the common indentation and keeps the relative one: lines indented by
// 4 and 6 come out with 2 and 4. The subs value with a leading plus adds quotes to the usual
// steps, so the angle brackets are still escaped. An attribute list ends a paragraph without a
// blank line between them.
TEST(Constructs, BlockTitlesAndParagraphBreaks) {
  expectAll({
      {"title with code and quotes", ".`main.c` \"first\" <draft>\n----\nx\n----\n",
       "\n<div class=\"listingblock\">\n<div class=\"title\"><code>main.c</code> \"first\" &lt;draft&gt;"
       "</div>\n<div class=\"content\">\n<pre>x</pre>\n</div>\n</div>"},
      {"listing indent", "[indent=2]\n----\n    a\n      b\n----\n",
       "\n<div class=\"listingblock\">\n<div class=\"content\">\n<pre>  a\n    b</pre>\n</div>\n</div>"},
      {"listing subs quotes", "[subs=\"+quotes\"]\n----\n*bold* <x>\n----\n",
       "\n<div class=\"listingblock\">\n<div class=\"content\">\n<pre><strong>bold</strong> &lt;x&gt;</pre>\n</div>"
       "\n</div>"},
      {"attribute list ends a paragraph", "Result:\n[source]\n----\nx\n----\n",
       para("Result:") + "\n<div class=\"listingblock\">\n<div class=\"content\">\n<pre>x</pre>\n</div>\n</div>"},
  });
}

// One or two plus signs keep markup from being read but still escape it, while three pass raw HTML
// through. The ampersand of an address must become one entity in both the link target and the
// text; a second escaping would show up as a doubled amp.
TEST(Constructs, TextIsEscapedOnce) {
  // An address used as link text must not be linked again, as HTML does not allow nested links.
  // The plus signs from {cpp} come out as numeric references, so those of two uses on a line
  // cannot pair up as a passthrough. Two hyphens become a dash between words or between blanks,
  // but not at the start of a word such as --help.
  expectAll({
      {"plus passthroughs", "Use +<cib>+ or ++<b>++ but +++<i>raw</i>+++.\n",
       para("Use &lt;cib&gt; or &lt;b&gt; but <i>raw</i>.")},
      {"bare address ends before markup", "`git clone https://x.org/r.git` and https://x.org/?a=1&b=2\n",
       para("<code>git clone <a href=\"https://x.org/r.git\" class=\"bare\">https://x.org/r.git</a></code> and "
            "<a href=\"https://x.org/?a=1&amp;b=2\" class=\"bare\">https://x.org/?a=1&amp;b=2</a>")},
      {"no link inside a link", "https://x.org[https://x.org]\n",
       para("<a href=\"https://x.org\">https://x.org</a>")},
      {"attribute values are quoted for HTML", "image:b.svg[Say \"hi\"]\n",
       para("<span class=\"image\"><img src=\"b.svg\" alt=\"Say &quot;hi&quot;\"></span>")},
      {"cpp never pairs into a passthrough", "{cpp} and {cpp} files\n", para("C&#43;&#43; and C&#43;&#43; files")},
      {"two hyphens before a word", "Run --help -- or not--really.\n",
       para("Run --help&#8201;&#8212;&#8201;or not&#8212;really.")},
  });
}

// The attribute is set in the header and takes effect on a block in the body. Only the icon
// element is searched for, so the markup around it may change freely.
TEST(Constructs, FontIconsFromTheHeader) {
  EXPECT_NE(content("= T\n:icons: font\n\nNOTE: n\n").find("<i class=\"fa icon-note\" title=\"Note\"></i>"),
            std::string::npos);
}

// The page uses the ID content for its own wrapper, so a block asking for it gets the suffix _1.
// The same happens to toc, although this document does not turn on a table of contents.
TEST(Constructs, ContentIDsAvoidTheFrame) {
  expectAll({
      {"section named like the frame", "[[content]]\n== Content\n\n[[toc]]\ntext\n",
       "\n<div class=\"sect1\">\n<h2 id=\"content_1\">Content</h2>\n<div class=\"sectionbody\">"
       "\n<div id=\"toc_1\" class=\"paragraph\">\n<p>text</p>\n</div>\n</div>\n</div>"},
  });
}

// Single marks need a word boundary around the span, while double marks also work inside a word,
// as in "usually". A single mark within a double-marked span is plain text.
TEST(Constructs, RoleSpans) {
  // The ID comes out as the id attribute and the dotted roles as one class list separated by
  // spaces. An unclosed span, an empty role or a role starting with a blank leaves the source text
  // unchanged, brackets included.
  expectAll({
      {"one role", "A [.small]#quiet# word.\n", para("A <span class=\"small\">quiet</span> word.")},
      {"roles and an ID", "[#here.big.red]#loud# text\n", para("<span id=\"here\" class=\"big red\">loud</span> text")},
      {"two marks, inside a word", "un[.em]##usual##ly\n", para("un<span class=\"em\">usual</span>ly")},
      {"one mark inside a two-mark span is text", "[.x]##a#b##\n", para("<span class=\"x\">a#b</span>")},
      {"markup inside", "[.note]#see *this*#\n", para("<span class=\"note\">see <strong>this</strong></span>")},
      {"no closing mark", "[.x]#open\n", para("[.x]#open")},
      {"no closing pair", "[.x]##open#\n", para("[.x]##open#")},
      {"not a role", "[.]#x# [. a]#y#\n", para("[.]#x# [. a]#y#")},
  });
}

// An ID given by name works like an anchor line, for references too. A reftext beside it wins over
// the section title, so the link reads "Setting up" although the heading says "Install".
TEST(Constructs, IDAsANamedAttribute) {
  // In the last case the first block keeps x and the later one becomes x_1, even though one ID is
  // written by name and the other in the hash shorthand.
  expectAll({
      {"paragraph", "[id=intro]\nText\n", "\n<div id=\"intro\" class=\"paragraph\">\n<p>Text</p>\n</div>"},
      {"section, and a reference to it", "[id=setup,reftext=Setting up]\n== Install\n\nSee <<setup>>.\n",
       "\n<div class=\"sect1\">\n<h2 id=\"setup\">Install</h2>\n<div class=\"sectionbody\">" +
           para("See <a href=\"#setup\">Setting up</a>.") + "\n</div>\n</div>"},
      {"an ID taken twice is made unique", "[id=x]\nA\n\n[source#x]\n----\nb\n----\n",
       "\n<div id=\"x\" class=\"paragraph\">\n<p>A</p>\n</div>"
       "\n<div id=\"x_1\" class=\"listingblock\">\n<div class=\"content\">\n<pre>b</pre>\n</div>\n</div>"},
  });
}

// Numbering can be turned on by the third positional attribute, by the linenums option or for the
// whole document. The numbers stand in a table cell of their own, apart from the code, and start=9
// with two lines gives 9 and 10.
TEST(Constructs, NumberedSourceLines) {
  // The three fragments surround the parts that vary: a case is this opening, the numbers, the
  // middle, the code and the end. Neither numbers nor code end in a newline.
  const std::string numbered =
      "\n<div class=\"listingblock\">\n<div class=\"content\">\n<table class=\"linenotable\"><tbody><tr>"
      "<td class=\"linenos\"><pre class=\"lineno\">";
  const std::string code = "</pre></td><td class=\"code\"><pre class=\"highlight\"><code class=\"language-text\" "
                           "data-lang=\"text\">";
  const std::string end = "</code></pre></td></tr></tbody></table>\n</div>\n</div>";
  expectAll({
      {"positional", "[source,text,linenums]\n----\na\nb\nc\n----\n", numbered + "1\n2\n3" + code + "a\nb\nc" + end},
      {"option and start", "[source%linenums,text,start=9]\n----\nx\ny\n----\n",
       numbered + "9\n10" + code + "x\ny" + end},
      {"document attribute", ":source-linenums-option:\n\n[source,text]\n----\nz\n----\n",
       numbered + "1" + code + "z" + end},
      {"without it", "[source,text]\n----\nz\n----\n",
       "\n<div class=\"listingblock\">\n<div class=\"content\">\n<pre class=\"highlight\"><code class=\"language-text\" "
       "data-lang=\"text\">z</code></pre>\n</div>\n</div>"},
  });
}

TEST(Constructs, IncludeOptions) {
  // The path is relative, so the test must run from the directory that holds testdata.
  auto doc = Open("testdata/include/options/main.adoc");
  // ASSERT ends the test on a failed open, before the result is dereferenced below, and prints the
  // reason.
  ASSERT_TRUE(doc) << doc.error().message();
  // The whole body is searched for fragments, so the checks do not depend on the order or
  // surroundings of the included parts. Choosing by tag drops the marker lines, whereas choosing
  // by line number keeps a marker that falls in the range.
  std::string out;
  (*doc)->ToHTMLBody(out);
  // The tagged region without its markers.
  EXPECT_NE(out.find("<code class=\"language-c\" data-lang=\"c\">  <span class=\"hl-keyword\">return</span> "
                     "<span class=\"hl-number\">0</span>;</code>"),
            std::string::npos)
      << out;
  // Lines 2, 3 and 5, indented by two spaces.
  EXPECT_NE(out.find("<pre>    // tag::body[]\n    return 0;\n  }</pre>"), std::string::npos) << out;
  // The included level-0 title is a level-1 section, and the file it
  // includes is found beside it.
  EXPECT_NE(out.find("<h2 id=\"chapter\">Chapter</h2>"), std::string::npos) << out;
  EXPECT_NE(out.find("<p>Found beside the chapter.</p>"), std::string::npos) << out;
  // The offset ends with the included lines.
  EXPECT_NE(out.find("<h2 id=\"after\">After</h2>"), std::string::npos) << out;
}

}  // namespace
}  // namespace scrivel
