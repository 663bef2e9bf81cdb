// Listings in a known language come out highlighted; the rest as before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "scrivel/document.hpp"
#include "scrivel/html_writer.hpp"

namespace scrivel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Parses straight from a string, without the file and fixed time that footer checks would need.
std::string body(const std::string& src) {
  auto doc = Parse(src);
  std::string out;
  doc->ToHTMLBody(out);
  return out;
}

TEST(HighlightedListing, GoAndPythonGetRuns) {
  EXPECT_THAT(body("[source,go]\n----\nfunc main() {}\n----\n"),
              HasSubstr("<code class=\"language-go\" data-lang=\"go\"><span class=\"hl-keyword\">func</span> "
                        "<span class=\"hl-function\">main</span>() {}</code>"));
  std::string py = body("[source,python]\n----\ndef f():\n    return 'x'\n----\n");
  EXPECT_THAT(py, HasSubstr("<span class=\"hl-keyword\">def</span>"));
  EXPECT_THAT(py, HasSubstr("<span class=\"hl-string\">'x'</span>"));
}

TEST(HighlightedListing, SourceLanguageAttributeAppliesToSourceBlocks) {
  std::string html = body(":source-language: go\n\n[source]\n----\npackage main\n----\n\n----\npackage plain\n----\n");
  EXPECT_THAT(html, HasSubstr("<code class=\"language-go\" data-lang=\"go\"><span class=\"hl-keyword\">package</span>"));
  // The second listing has no [source] line, so the document-wide language doesn't reach it and it
  // gets no code tag.
  EXPECT_THAT(html, HasSubstr("<pre>package plain</pre>"));
}

TEST(HighlightedListing, UnknownLanguageOrHighlighterOffLeavesTheListing) {
  // The source already contains "&amp;", and its ampersand is escaped like other text, giving
  // "&amp;amp;".
  const std::string plain =
      "<code class=\"language-cobol\" data-lang=\"cobol\">MOVE A &lt;TO&gt; B &amp;amp;</code>";
  EXPECT_THAT(body("[source,cobol]\n----\nMOVE A <TO> B &amp;\n----\n"), HasSubstr(plain));
  std::string off = body(":source-highlighter!:\n\n[source,go]\n----\nx := 1 < 2\n----\n");
  // Turning highlighting off removes the runs but keeps the language attributes on the code tag.
  EXPECT_THAT(off, HasSubstr("data-lang=\"go\">x := 1 &lt; 2</code>"));
}

TEST(HighlightedListing, SpecialCharactersEscapedOnce) {
  std::string html = body("[source,go]\n----\ns := \"<b>&amp;</b>\" // a < b\n----\n");
  // The ampersand of "&amp;" is escaped by the substitution, restored for the highlighter and
  // escaped again in its output, so one added level remains.
  EXPECT_THAT(html, HasSubstr("&lt;b&gt;&amp;amp;&lt;/b&gt;"));
  EXPECT_THAT(html, HasSubstr("a &lt; b"));
  EXPECT_THAT(html, Not(HasSubstr("<b>")));
  // This sequence would appear if the highlighter were given the escaped text, turning "&lt;" into
  // "&amp;lt;".
  EXPECT_THAT(html, Not(HasSubstr("&amp;lt;")));
}

}  // namespace
}  // namespace scrivel
