// Whole HTML bodies of small parsed documents: header, content, table of
// contents, footnotes and footer, one behaviour each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "scrivel/document.hpp"
#include "scrivel/html_writer.hpp"

namespace scrivel {
namespace {

// 2026-01-02 03:04:05 UTC
constexpr std::time_t fileTime = 1767323045;
// Matches when no revision number is set and the zone is UTC; SetUp and open() supply that zone
// and the file time. "Z" stands for a zero offset, while another zone prints digits such as +0700.
constexpr const char* footer =
    "\n<div id=\"footer\">\n<div id=\"footer-text\">\nLast updated 2026-01-02 03:04:05 Z\n</div>\n</div>";
// The header div is written even when it has nothing to show. It is the first output, so it has no
// leading newline, unlike the blocks that follow it.
constexpr const char* emptyHeader = "<div id=\"header\">\n</div>";

// Writes the source to a file with a fixed modification time, opens it in
// the given time zone and renders the body.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run in parallel from writing to the same
    // doc.adoc.
    dir_ = std::filesystem::temp_directory_path() /
           ("scrivel_html_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    const char* tz = std::getenv("TZ");
    // The value is copied because the setenv call in setTZ may invalidate the pointer that getenv
    // returned. A null result stays apart from an empty string, so TearDown can tell "unset" from
    // "set to nothing".
    oldTZ_ = tz == nullptr ? std::nullopt : std::optional<std::string>(tz);
    setTZ("UTC");
  }
  // Puts back the process-wide zone, since later tests in the same process would otherwise inherit
  // it. The last tzset makes the C library take up the restored value.
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    if (oldTZ_)
      ::setenv("TZ", oldTZ_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // Changing the variable alone is not enough: tzset makes the C library read it again, which
  // localtime_r is not required to do by itself.
  static void setTZ(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

  // Fails the test softly: if the file can't be opened, the expectation is recorded and an empty
  // Document is returned, so callers can dereference the result without a null check.
  std::unique_ptr<Document> open(const std::string& src) {
    std::string path = (dir_ / "doc.adoc").string();
    {
      // The inner scope closes the stream before the time is set. A flush after utimensat would
      // move the modification time to the present and break the footer comparisons.
      std::ofstream f(path, std::ios::binary);
      f << src;
    }
    // The first entry is the access time and the second the modification time; both get whole
    // seconds.
    struct timespec times[2] = {{fileTime, 0}, {fileTime, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto doc = Open(path);
    EXPECT_TRUE(doc.has_value());
    return doc ? std::move(*doc) : std::make_unique<Document>();
  }

  std::string body(const std::string& src) {
    auto doc = open(src);
    std::string out;
    doc->ToHTMLBody(out);
    return out;
  }

  // The page of a document without title, authors, revision or contents
  // table around the given content.
  static std::string page(const std::string& content) {
    // The content brings its own leading newline, so an empty string gives a content div whose
    // closing tag is on the next line.
    return std::string(emptyHeader) + "\n<div id=\"content\">" + content + "\n</div>" + footer;
  }

  std::filesystem::path dir_;
  std::optional<std::string> oldTZ_;
};

TEST_F(Frame, Paragraph) {
  // A document without a title still gets the full frame: empty header div, content and footer.
  EXPECT_EQ(body("Hello\n"), page("\n<div class=\"paragraph\">\n<p>Hello</p>\n</div>"));
}

TEST_F(Frame, EmptyDocument) { EXPECT_EQ(body(""), page("")); }

TEST_F(Frame, NoHeaderNoFooter) {
  // With the header gone the output starts with the newline that belongs to the content div, so
  // the expected text can't be built with page().
  EXPECT_EQ(body(":noheader:\n:nofooter:\n\nHi\n"),
            "\n<div id=\"content\">\n<div class=\"paragraph\">\n<p>Hi</p>\n</div>\n</div>");
}

TEST_F(Frame, LastUpdatedInTheLocalZone) {
  // POSIX zone strings count the offset west of UTC as positive, so "-7" lies seven hours east:
  // 03:04:05 UTC becomes 10:04:05 +0700. This must come after SetUp, which chose UTC, and before
  // the rendering.
  setTZ("<+07>-7");
  std::string out = body("");
  EXPECT_NE(out.find("\nLast updated 2026-01-02 10:04:05 +0700\n"), std::string::npos) << out;
}

TEST_F(Frame, FullHeader) {
  const std::string src =
      "= The *Guide*\n"
      "Ann Lee <ann@x.org>; Bo Chen\n"
      "v1.2, 2020-01-01: First cut\n"
      "\n"
      "Text\n";
  // The revision line splits into number 1.2, date 2020-01-01 and remark "First cut", and the
  // leading "v" is dropped. The comma after the number is there because a date follows. The second
  // author has no address and so no email span. The number appears again in the footer, this time
  // with a capital "Version".
  EXPECT_EQ(body(src),
            "<div id=\"header\">"
            "\n<h1>The <strong>Guide</strong></h1>"
            "\n<div class=\"details\">"
            "\n<span id=\"author\" class=\"author\">Ann Lee</span><br>"
            "\n<span id=\"email\" class=\"email\"><a href=\"mailto:ann@x.org\">ann@x.org</a></span><br>"
            "\n<span id=\"author2\" class=\"author\">Bo Chen</span><br>"
            "\n<span id=\"revnumber\">version 1.2,</span>"
            "\n<span id=\"revdate\">2020-01-01</span>"
            "\n<br><span id=\"revremark\">First cut</span>"
            "\n</div>"
            "\n</div>"
            "\n<div id=\"content\">\n<div class=\"paragraph\">\n<p>Text</p>\n</div>\n</div>"
            "\n<div id=\"footer\">\n<div id=\"footer-text\">\nVersion 1.2<br>"
            "\nLast updated 2026-01-02 03:04:05 Z\n</div>\n</div>");
}

// The details div appears once there is an author or a revision, with or without a title. The
// version's comma depends on the date: "version 2" stands alone, but "version 4.1," precedes
// "today".
TEST_F(Frame, HeaderForms) {
  struct Case {
    const char* name;
    const char* src;
    // Expected output up to the content div, which leaves out the footer, because that changes
    // with the revision number.
    const char* header;
  } cases[] = {
      {"title only", "= Only\n", "<div id=\"header\">\n<h1>Only</h1>\n</div>"},
      {"notitle", "= Only\n:notitle:\n", "<div id=\"header\">\n</div>"},
      {"showtitle removed", "= Only\n:showtitle!:\n", "<div id=\"header\">\n</div>"},
      {"author without address", "= T\nAnn Lee\n",
       "<div id=\"header\">\n<h1>T</h1>\n<div class=\"details\">\n<span id=\"author\" class=\"author\">Ann "
       "Lee</span><br>\n</div>\n</div>"},
      {"revision without number", "= T\nAnn Lee\n2020-01-01: rem\n",
       "<div id=\"header\">\n<h1>T</h1>\n<div class=\"details\">\n<span id=\"author\" class=\"author\">Ann "
       "Lee</span><br>\n<span id=\"revdate\">2020-01-01</span>\n<br><span id=\"revremark\">rem</span>\n</div>\n</div>"},
      {"revision number only", "= T\nAnn Lee\nv2\n",
       "<div id=\"header\">\n<h1>T</h1>\n<div class=\"details\">\n<span id=\"author\" class=\"author\">Ann "
       "Lee</span><br>\n<span id=\"revnumber\">version 2</span>\n</div>\n</div>"},
      {"revision from attributes", ":revnumber: 4.1\n:revdate: today\n",
       "<div id=\"header\">\n<div class=\"details\">\n<span id=\"revnumber\">version 4.1,</span>\n<span "
       "id=\"revdate\">today</span>\n</div>\n</div>"},
  };
  for (const auto& c : cases) {
    std::string out = body(c.src);
    // If the content div is missing, find returns npos, substr yields the whole output and the
    // comparison fails with the full text shown.
    EXPECT_EQ(out.substr(0, out.find("\n<div id=\"content\">")), c.header) << c.name;
  }
}

TEST_F(Frame, SecondAuthorEmailID) {
  // The first author's ids carry no number; from the second author on, both the author and the
  // email id get one, as in "author2" and "email2".
  std::string out = body("= T\nA B <a@x>; C D <c@x>\n");
  EXPECT_NE(out.find("\n<span id=\"author2\" class=\"author\">C D</span><br>"
                     "\n<span id=\"email2\" class=\"email\"><a href=\"mailto:c@x\">c@x</a></span><br>"),
            std::string::npos)
      << out;
}

TEST_F(Frame, VersionLabelTextIsNotWritten) {
  // Setting the label drops the word "version" in the header and "Version" in the footer, while
  // the space before the number stays in both. The title line is missing because of :notitle:.
  EXPECT_EQ(body("= T\nA B\nv3\n:version-label: Edition\n:notitle:\n"),
            "<div id=\"header\">\n<div class=\"details\">"
            "\n<span id=\"author\" class=\"author\">A B</span><br>"
            "\n<span id=\"revnumber\"> 3</span>\n</div>\n</div>"
            "\n<div id=\"content\">\n</div>"
            "\n<div id=\"footer\">\n<div id=\"footer-text\">\n 3<br>"
            "\nLast updated 2026-01-02 03:04:05 Z\n</div>\n</div>");
}

TEST_F(Frame, LastUpdatedLabelRemoved) {
  // Removing the label takes the date away with it, but the two footer divs remain, so the shared
  // footer constant doesn't fit here.
  EXPECT_EQ(body(":last-update-label!:\n"),
            std::string(emptyHeader) + "\n<div id=\"content\">\n</div>" +
                "\n<div id=\"footer\">\n<div id=\"footer-text\">\n</div>\n</div>");
}

// Sections 1, 1.1, 1.2, 2 as they appear in the contents table.
constexpr const char* sections = "== A\n\n=== A1\n\n=== A2\n\n== B\n";
// Level-one sections wrap their children in a sectionbody div; level-two sections hold theirs
// directly. The ids assume that the source sets ":idprefix: _", which turns "A1" into "_a1".
constexpr const char* sectionBodies =
    "\n<div class=\"sect1\">\n<h2 id=\"_a\">A</h2>\n<div class=\"sectionbody\">"
    "\n<div class=\"sect2\">\n<h3 id=\"_a1\">A1</h3>\n</div>"
    "\n<div class=\"sect2\">\n<h3 id=\"_a2\">A2</h3>\n</div>"
    "\n</div>\n</div>"
    "\n<div class=\"sect1\">\n<h2 id=\"_b\">B</h2>\n<div class=\"sectionbody\">\n</div>\n</div>";
// The list of a section's children sits inside that section's own li, so the item for A closes
// after the inner ul, while entries without children close on their own line.
constexpr const char* tocEntries =
    "\n<ul class=\"sectlevel1\">"
    "\n<li><a href=\"#_a\">A</a>"
    "\n<ul class=\"sectlevel2\">"
    "\n<li><a href=\"#_a1\">A1</a></li>"
    "\n<li><a href=\"#_a2\">A2</a></li>"
    "\n</ul>\n</li>"
    "\n<li><a href=\"#_b\">B</a></li>"
    "\n</ul>\n";

// The entries end in a newline and the closing tag begins with one, hence the empty line before
// the last div. The class varies with the placement: "toc" normally, "toc2" on the left.
std::string tocDiv(const std::string& cls) {
  return "\n<div id=\"toc\" class=\"" + cls + "\">\n<div id=\"toctitle\">Table of Contents</div>" + tocEntries +
         "\n</div>";
}

TEST_F(Frame, TableOfContentsInTheHeader) {
  // An empty value places the table inside the header div, even though this document has no title.
  EXPECT_EQ(body(std::string(":toc:\n:idprefix: _\n\n") + sections),
            "<div id=\"header\">" + tocDiv("toc") + "\n</div>\n<div id=\"content\">" + sectionBodies + "\n</div>" +
                footer);
}

TEST_F(Frame, TableOfContentsLeftSetsClasses) {
  // The document itself is needed here, because rendering also changes its class lists, which
  // body() would discard.
  auto doc = open(std::string(":toc: left\n:idprefix: _\n\n") + sections);
  std::string out;
  doc->ToHTMLBody(out);
  EXPECT_EQ(out, "<div id=\"header\">" + tocDiv("toc2") + "\n</div>\n<div id=\"content\">" + sectionBodies +
                     "\n</div>" + footer);
  EXPECT_EQ(doc->classes.String(), "article toc2 toc-left");
  EXPECT_EQ(doc->tocClasses.String(), "toc2");
  out.clear();
  doc->ToHTMLBody(out);  // a second rendering does not grow the class lists
  EXPECT_EQ(doc->classes.String(), "article toc2 toc-left");
}

TEST_F(Frame, TableOfContentsAfterThePreamble) {
  // The table comes after the preamble's sectionbody has closed but still inside the preamble div,
  // ahead of the first section.
  EXPECT_EQ(body(std::string(":toc: preamble\n:idprefix: _\n\nIntro\n\n") + sections),
            std::string(emptyHeader) +
                "\n<div id=\"content\">\n<div id=\"preamble\">\n<div class=\"sectionbody\">"
                "\n<div class=\"paragraph\">\n<p>Intro</p>\n</div>\n</div>" +
                tocDiv("toc") + "\n</div>" + sectionBodies + "\n</div>" + footer);
  // Without a preamble there is no place for it.
  EXPECT_EQ(body(std::string(":toc: preamble\n:idprefix: _\n\n") + sections), page(sectionBodies));
}

TEST_F(Frame, TableOfContentsAtTheMacro) {
  // The macro line before the first section makes a preamble that holds it.
  auto preambleWith = [](const std::string& inner) {
    // Passing an empty string describes a macro line that produced nothing: the preamble it
    // created is still written.
    return "\n<div id=\"preamble\">\n<div class=\"sectionbody\">" + inner + "\n</div>\n</div>";
  };
  EXPECT_EQ(body(std::string(":toc: macro\n:idprefix: _\n\n") + "toc::[]\n\n" + sections),
            page(preambleWith(tocDiv("toc")) + sectionBodies));
  // The macro places nothing unless the placement is "macro".
  EXPECT_EQ(body(std::string(":toc:\n:idprefix: _\n:noheader:\n\n") + "toc::[]\n\n" + sections),
            "\n<div id=\"content\">" + preambleWith("") + sectionBodies + "\n</div>" + footer);
  // Another value enables the contents table but places it nowhere.
  EXPECT_EQ(body(std::string(":toc: elsewhere\n:idprefix: _\n\n") + "toc::[]\n\n" + sections),
            page(preambleWith("") + sectionBodies));
}

TEST_F(Frame, TableOfContentsLevels) {
  // The level setting is put in front of this text, so it joins the same run of attribute entries
  // at the top of the document.
  const std::string deep = ":toc: macro\n:idprefix: _\n\ntoc::[]\n\n== A\n\n=== B\n\n==== C\n";
  std::string three = body(std::string(":toclevels: 3\n") + deep);
  // With three levels, C becomes a list nested in B's item, and that item closes after the inner
  // list.
  EXPECT_NE(three.find("\n<li><a href=\"#_b\">B</a>\n<ul class=\"sectlevel3\">\n<li><a href=\"#_c\">C</a></li>"
                       "\n</ul>\n</li>"),
            std::string::npos)
      << three;
  // Zero, a word and a negative number all leave the table at two levels: B is listed and C is
  // not.
  for (const char* levels : {"0", "two", "-1"}) {
    std::string out = body(std::string(":toclevels: ") + levels + "\n" + deep);
    // The closing li directly after the link proves that B has no nested list. Including the li in
    // both searches keeps them to entries of the contents table.
    EXPECT_NE(out.find("<li><a href=\"#_b\">B</a></li>"), std::string::npos) << levels << "\n" << out;
    EXPECT_EQ(out.find("<li><a href=\"#_c\">"), std::string::npos) << levels;
  }
}

TEST_F(Frame, ContentsTableStaysBalancedAfterADeepList) {
  // A list whose nesting level is not below the next section's level.
  std::string out = body(":toc: macro\n\ntoc::[]\n\n== A\n\n** deep\n\n=== A1\n\n== B\n");
  // No idprefix is set here, so the ids are plain "a", "a1" and "b". The inner list must close
  // before B's item and the outer one once after it, with nothing left open before the closing
  // div.
  EXPECT_NE(out.find("<ul class=\"sectlevel1\">\n<li><a href=\"#a\">A</a>\n<ul class=\"sectlevel2\">"
                     "\n<li><a href=\"#a1\">A1</a></li>\n</ul>\n</li>\n<li><a href=\"#b\">B</a></li>\n</ul>\n\n</div>"),
            std::string::npos)
      << out;
}

TEST_F(Frame, ContentsTableSkipsAnchorsAndIDSpans) {
  std::string out = body(":toc:\n\n== [[top]]Start\n\n== Span [#s]#here#\n");
  // The headings keep their anchor and span; the entries in the table must not, since an id may
  // occur once in a page.
  EXPECT_NE(out.find("<a id=\"top\"></a>Start</h2>"), std::string::npos) << out;
  EXPECT_NE(out.find("<span id=\"s\">here</span></h2>"), std::string::npos) << out;
  // The two closing divs end the table and the header. Cutting there keeps the headings, which do
  // contain these tags, out of the negative checks below.
  auto tocEnd = out.find("\n</div>\n</div>\n<div id=\"content\">");
  // Stops the test here, because substr with npos would return the whole page and the checks below
  // would then see the headings.
  ASSERT_NE(tocEnd, std::string::npos) << out;
  std::string toc = out.substr(0, tocEnd);
  EXPECT_NE(toc.find("\">Start</a></li>"), std::string::npos) << toc;
  EXPECT_NE(toc.find("\">Span"), std::string::npos) << toc;
  EXPECT_EQ(toc.find("<a id"), std::string::npos) << toc;
  EXPECT_EQ(toc.find("<span"), std::string::npos) << toc;
  EXPECT_NE(toc.find("\">Span here</a>"), std::string::npos) << toc;  // the span's text, without its tags
}

TEST_F(Frame, SectionNumbers) {
  const std::string src =
      ":sectnums:\n:toc: macro\n:idprefix: _\n\ntoc::[]\n\n== A\n\n=== A1\n\n==== A11\n\n===== A111\n\n== B\n";
  std::string out = body(src);
  EXPECT_NE(out.find("<h2 id=\"_a\">1. A</h2>"), std::string::npos) << out;
  EXPECT_NE(out.find("<h3 id=\"_a1\">1.1. A1</h3>"), std::string::npos) << out;
  EXPECT_NE(out.find("<h4 id=\"_a11\">1.1.1. A11</h4>"), std::string::npos) << out;
  // Level 4 carries counters but is deeper than the numbered levels.
  EXPECT_NE(out.find("<h5 id=\"_a111\">A111</h5>"), std::string::npos) << out;
  EXPECT_NE(out.find("<h2 id=\"_b\">2. B</h2>"), std::string::npos) << out;
  // The contents table writes the counters whatever the numbered levels.
  EXPECT_NE(out.find("<li><a href=\"#_a\">1. A</a>"), std::string::npos) << out;
  // The item closes straight after the link although A1 has a child, because the table stops at
  // two levels when toclevels is unset.
  EXPECT_NE(out.find("<li><a href=\"#_a1\">1.1. A1</a></li>"), std::string::npos) << out;
}

TEST_F(Frame, SectionLinksAndAnchors) {
  // A level-two section may come first: it gets its div and h3 without an enclosing level-one
  // section. The title becomes a link to its own id, and the empty anchor follows that link
  // instead of wrapping it.
  EXPECT_EQ(body(":sectlinks:\n:sectanchors:\n:idprefix: _\n\n=== Deep\n"),
            page("\n<div class=\"sect2\">\n<h3 id=\"_deep\"><a class=\"link\" href=\"#_deep\">Deep</a>"
                 "<a class=\"anchor\" href=\"#_deep\" aria-label=\"Anchor for _deep\"></a></h3>\n</div>"));
}

TEST_F(Frame, BodyAttributeEntryAppliesFromItsPlace) {
  // The entry between the sections ends the setting for Two and leaves One as it was, so the
  // attribute has to be read as the sections are written in order.
  std::string out = body(":sectanchors:\n:idprefix: _\n\n== One\n\n:sectanchors!:\n\n== Two\n");
  EXPECT_NE(out.find("<h2 id=\"_one\">One<a class=\"anchor\" href=\"#_one\" aria-label=\"Anchor for _one\"></a></h2>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<h2 id=\"_two\">Two</h2>"), std::string::npos) << out;
  // And the other way round: switched on after the first section.
  out = body(":idprefix: _\n\n== One\n\n:sectanchors:\n\n== Two\n");
  EXPECT_NE(out.find("<h2 id=\"_one\">One</h2>"), std::string::npos) << out;
  // The start of the anchor tag is enough here, as its full form is checked above.
  EXPECT_NE(out.find("<h2 id=\"_two\">Two<a class=\"anchor\""), std::string::npos) << out;
}

TEST_F(Frame, Footnotes) {
  const std::string src = "A footnote:[First.] B footnote:fn[Named *one*.] C footnote:fn[] D\n";
  // The third mark refers back to the named footnote, so it shows 2 again, has class "footnoteref"
  // and carries no id that would duplicate the second mark's. The list thus holds two entries, and
  // their back links lead to the first mark of each. An empty line separates the list from the
  // footer because both supply a newline.
  EXPECT_EQ(body(src),
            std::string(emptyHeader) +
                "\n<div id=\"content\">\n<div class=\"paragraph\">\n<p>A "
                "<sup class=\"footnote\">[<a id=\"_footnoteref_1\" class=\"footnote\" href=\"#_footnotedef_1\" "
                "title=\"View footnote.\">1</a>]</sup> B "
                "<sup class=\"footnote\" id=\"_footnote_fn\">[<a id=\"_footnoteref_2\" class=\"footnote\" "
                "href=\"#_footnotedef_2\" title=\"View footnote.\">2</a>]</sup> C "
                "<sup class=\"footnoteref\">[<a class=\"footnote\" href=\"#_footnotedef_2\" title=\"View "
                "footnote.\">2</a>]</sup> D</p>\n</div>\n</div>"
                "\n<div id=\"footnotes\">\n<hr>\n"
                "<div class=\"footnote\" id=\"_footnotedef_1\">\n<a href=\"#_footnoteref_1\">1</a>. First.\n</div>\n"
                "<div class=\"footnote\" id=\"_footnotedef_2\">\n<a href=\"#_footnoteref_2\">2</a>. Named "
                "<strong>one</strong>.\n</div>\n"
                "</div>\n" +
                footer);
}

TEST_F(Frame, FootnoteFoundWhileWritingIsListed) {
  // The pass macro's footnote is registered only when the writer reaches it.
  std::string out = body("A footnote:[one] B pass:m[footnote:[two]] C\n");
  // The closing div straight after the second entry shows that it ended up inside the list and in
  // last place.
  EXPECT_NE(out.find("<div class=\"footnote\" id=\"_footnotedef_2\">\n<a href=\"#_footnoteref_2\">2</a>. two\n</div>\n"
                     "</div>\n"),
            std::string::npos)
      << out;
}

TEST_F(Frame, EmbeddedHasNoFrameButThePreambleAndFootnotes) {
  // The preamble is content: without it, its footnote would be listed with
  // nothing pointing at it.
  auto doc = open("= Title\n:toc: preamble\n\nIntro footnote:[N.]\n\n== S\n\nText\n");
  std::string out;
  doc->ToHTMLEmbedded(out);
  // The title, the contents table asked for by ":toc: preamble" and the footer are all absent,
  // while the footnote list follows the last section.
  EXPECT_EQ(out,
            "\n<div id=\"preamble\">\n<div class=\"sectionbody\">\n<div class=\"paragraph\">\n<p>Intro "
            "<sup class=\"footnote\">[<a id=\"_footnoteref_1\" class=\"footnote\" href=\"#_footnotedef_1\" "
            "title=\"View footnote.\">1</a>]</sup></p>\n</div>\n</div>\n</div>"
            "\n<div class=\"sect1\">\n<h2 id=\"s\">S</h2>\n<div class=\"sectionbody\">"
            "\n<div class=\"paragraph\">\n<p>Text</p>\n</div>\n</div>\n</div>"
            "\n<div id=\"footnotes\">\n<hr>\n<div class=\"footnote\" id=\"_footnotedef_1\">\n"
            "<a href=\"#_footnoteref_1\">1</a>. N.\n</div>\n</div>\n");
  // The flag reads false after the call, so it doesn't carry over into a later rendering of the
  // same document.
  EXPECT_FALSE(doc->isEmbedded);
}

}  // namespace
}  // namespace scrivel
