// Inline trees as the HTML writer writes them.
#include <gtest/gtest.h>

#include <string>

#include "scrivel/document.hpp"
#include "scrivel/html_writer.hpp"

namespace scrivel {
namespace {

std::string html(Document& doc, std::string_view text) {
  std::string out;
  toHTML(parseInlineMarkup(doc, text), doc, out);
  return out;
}

TEST(InlineHTML, Cases) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"a *b* c", "a <strong>b</strong> c"},
      {"*a _b* c_", "<strong>a <em>b</em></strong><em> c</em>"},
      // The passthrough takes the bold's partner: the bold stays open and is
      // written as the characters typed.
      {"*a +b*+ c", "*a b* c"},
      {"see https://x.org[X^] now", "see <a href=\"https://x.org\" target=\"_blank\" rel=\"noopener\">X</a> now"},
      {"go https://x.org.", "go <a href=\"https://x.org\" class=\"bare\">https://x.org</a>."},
      {"image:a.png[Alt,20]", "<span class=\"image\"><img src=\"a.png\" alt=\"Alt\" width=\"20\"></span>"},
      {"[[top,Top]]Here <<top>>", "<a id=\"top\"></a>Here <a href=\"#top\">Top</a>"},
      {"<<nowhere>>", "<a href=\"#nowhere\">nowhere</a>"},
      {"x footnote:[n]",
       "x <sup class=\"footnote\">[<a id=\"_footnoteref_1\" class=\"footnote\" href=\"#_footnotedef_1\" "
       "title=\"View footnote.\">1</a>]</sup>"},
      {"pass:q[*b*] pass:[<u>]", "<strong>b</strong> <u>"},
      {"\"`a`\" and '`b`'", "&#8220;a&#8221; and &#8216;b&#8217;"},
      {"[#s]#t# u", "<span id=\"s\">t</span> u"},
      {"H~2~O x^2^", "H<sub>2</sub>O x<sup>2</sup>"},
      // An address written in quotes keeps the closing quote (addresses end
      // at white space) but cannot end the attribute.
      {"\"https://x.org\" b", "\"<a href=\"https://x.org&quot;\" class=\"bare\">https://x.org\"</a> b"},
      {"a < b -- c...", "a &lt; b&#8201;&#8212;&#8201;c&#8230;&#8203;"},
  };
  for (const auto& c : cases) {
    Document doc;
    EXPECT_EQ(html(doc, c.in), c.want) << c.in;
  }
}

// Twenty ID spans open at once, with a bold run open above them that each
// closing "#" must close and open again: the stack of open marks grows past
// the entries it keeps in place and shrinks back through them.
TEST(InlineHTML, DeeplyNestedSpansAroundAnOpenMark) {
  std::string in, want;
  for (int k = 0; k < 20; ++k) {
    in += "[#i" + std::to_string(k) + "]#";
    want += "<span id=\"i" + std::to_string(k) + "\">";
  }
  in += "*t ";
  want += "<strong>t ";
  for (int k = 0; k < 20; ++k) {
    in += std::to_string(k) + "#";
    want += std::to_string(k) + "</strong></span>" + (k < 19 ? "<strong>" : "");
  }
  in += " u*";
  want += "<strong> u</strong>";
  Document doc;
  EXPECT_EQ(html(doc, in), want);
}

TEST(InlineHTML, FootnoteDefinitionsListParsedText) {
  Document doc;
  std::string body = html(doc, "a footnote:n[*Bold* note] b footnote:n[]");
  EXPECT_NE(body.find("<sup class=\"footnoteref\">[<a class=\"footnote\" href=\"#_footnotedef_1\""), std::string::npos)
      << body;
  std::string defs;
  htmlWriteFootnoteDefs(doc, defs);
  EXPECT_NE(defs.find("<a href=\"#_footnoteref_1\">1</a>. <strong>Bold</strong> note"), std::string::npos) << defs;
  EXPECT_EQ(defs.find("_footnotedef_2"), std::string::npos) << defs;
}

}  // namespace
}  // namespace scrivel
