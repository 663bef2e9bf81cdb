// Snippets read from a page's resume points give the text a read from the
// page's start gives, whatever the markup between the points.
#include "lib/search/page_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "lib/memfs/testutil.hpp"

namespace lib::search {
namespace {

PageFacts indexed(const PageSource& src) {
  Shard shard;
  PageScratch scratch;
  return indexPage(src, shard, 1, scratch);
}

std::string shown(const std::vector<Snippet>& snippets) {
  std::string out;
  for (const auto& s : snippets) {
    out += s.fromStart ? "<" : "";
    std::size_t at = 0;
    for (const Mark& m : s.marks) {
      out += s.text.substr(at, m.begin - at) + "[" + s.text.substr(m.begin, m.end - m.begin) + "]";
      at = m.end;
    }
    out += s.text.substr(at) + (s.toEnd ? ">" : "") + "\n";
  }
  return out;
}

// A paragraph far longer than the spacing of resume points, in long runs of
// text with white space of every kind and joiners next to it, and now and
// then a reference or an inline tag.
std::string longParagraph(const std::string& n) {
  std::string p = "<p>";
  for (int w = 0; w < 150; ++w) {
    const std::string k = n + "x" + std::to_string(w);
    switch (w % 40 == 39 ? 4 : w % 40 == 19 ? 3 : w % 3) {
      case 0: p += "long" + k + "  \n\t "; break;
      case 1: p += "3." + k + "\v "; break;
      case 2: p += "don' t" + k + "\r\n"; break;
      case 3: p += "caf&eacute;" + k + "\f "; break;
      default: p += "<i>it</i>al" + k + " "; break;
    }
  }
  return p + "</p>\n";
}

// A body of many blocks with the markup that changes what is text: inline
// tags inside words, references, left-out elements, comments, nesting of
// the content element's own tag, several scripts, long paragraphs.
std::string body(int blocks) {
  std::string b;
  for (int i = 0; i < blocks; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 7) {
      case 0: b += "<p>par" + n + " caf&eacute; un<b>br</b>oken w&#x6f;rd n" + n + "</p>\n"; break;
      case 1: b += "<div><div>nested" + n + "</div> tail" + n + "<br>after" + n + "</div>"; break;
      case 2: b += "<ul><li>item" + n + "<li>item" + n + "b</ul><script>if (a < b) x()</script>"; break;
      case 3: b += "<p hidden>gone" + n + "</p><!-- <p>comment</p> --><h2>Head " + n + "</h2>"; break;
      case 4: b += "<p>\xc3\xa9t\xc3\xa9 " + n + " 3.14 don't</p><template><p>tpl</p></template>"; break;
      case 5: b += "<table><tr><td>cell" + n + "<td>cell" + n + "x</table>"; break;
      default: b += longParagraph(n); break;
    }
  }
  return b;
}

TEST(PageText, SnippetsFromResumePointsMatchAReadFromTheStart) {
  const std::string marked = "<html><head><title>T</title><style>p{}</style></head><body><nav>menu</nav>"
                             "<div class=\"page\" data-velmo-content><div>" +
                             body(120) + "</div></div><footer>foot</footer></body></html>";
  const std::string unmarked = "<html><head><title>T</title></head><body><nav>menu</nav><main>" + body(120) +
                               "</main><footer>foot</footer></body></html>";
  // The content is marked after text that is then dropped.
  const std::string late = "<html><body><p>" + body(20) + "</p><section data-velmo-content>" + body(120) +
                           "</section><p>after</p></body></html>";
  lib::memfs::testing::TempTree t;
  t.file("host.html", marked);
  for (const auto& [name, src] : {std::pair{"marked", PageSource{lib::memfs::Bytes(marked), ""}},
                                  std::pair{"unmarked", PageSource{lib::memfs::Bytes(unmarked), ""}},
                                  std::pair{"late", PageSource{lib::memfs::Bytes(late), ""}},
                                  std::pair{"host file", PageSource{{}, t.path("host.html")}}}) {
    const PageFacts facts = indexed(src);
    ASSERT_GT(facts.resume.size(), 4u) << name;

    PageFacts fromStart = facts;
    fromStart.resume.clear();
    for (std::uint32_t from = 0; from < facts.bodyWords + 5; from += 7) {
      // Three spans: near each other, and one far on.
      const std::vector<Span> spans = {{from, from + 3, {from + 1}},
                                       {from + 5, from + 9, {from + 9}},
                                       {from + 150, from + 160, {from + 150, from + 151}}};
      EXPECT_EQ(shown(pageSnippets(src, facts, spans)), shown(pageSnippets(src, fromStart, spans)))
          << name << " from word " << from;
    }
  }
}

}  // namespace
}  // namespace lib::search
