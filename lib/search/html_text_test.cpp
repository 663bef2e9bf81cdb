/*
 * Feeds small HTML strings through HTMLText and compares what its sink receives with the text a
 * reader would see. A recording sink folds the callbacks into one string, so the order of text,
 * breaks and restarts can be checked with plain equality. Two of the tests repeat each page in
 * several piece sizes, since the result must not depend on where the input is cut.
 */
#include "lib/search/html_text.hpp"

#include <gtest/gtest.h>

namespace lib::search {
namespace {

// What the reader reports, as text: body text with "|" for a break and
// "^" for a restart, and the title.
struct recorded : TextSink {
  std::string body, titleText;
  void bodyText(std::string_view t) override { body += t; }
  void bodyBreak() override { body += "|"; }
  // Assigns rather than appends: text reported before the marked element is discarded, and the "^"
  // left in front proves that a restart came.
  void restart() override { body = "^"; }
  void title(std::string_view t) override { titleText = t; }
};

// A piece of 0 means the whole page in one feed; it is replaced by a length past the end, as a
// step of 0 would never advance the loop.
recorded read(std::string_view html, std::size_t piece = 0) {
  recorded r;
  HTMLText h(r);
  if (piece == 0) piece = html.size() + 1;
  for (std::size_t i = 0; i < html.size(); i += piece) h.feed(html.substr(i, piece));
  h.finish();
  return r;
}

// Removes breaks and newlines but keeps spaces and "^", so cases need not spell out block
// boundaries.
std::string squeeze(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '|' || c == '\n') continue;
    out.push_back(c);
  }
  return out;
}

TEST(HTMLText, LeavesOutWhatAReaderDoesNotSee) {
  const struct {
    std::string_view html, body;
  } cases[] = {
      {"<style>p { display: block }</style><p>seen</p>", "seen"},
      {"<script>var x = '</p>';</script>a<SCRIPT type=x>b</script >c", "ac"},
      {"<p title=\"hidden words\" data-x='a>b'>shown</p>", "shown"},
      {"<!-- a comment --><!DOCTYPE html><?xml x?>text<!---->", "text"},
      {"<nav>menu</nav><header>top</header><main>body</main><footer>foot</footer>", "body"},
      {"<div role=banner>bar</div><div role=\"contentinfo\"><div>x</div>made</div>page", "page"},
      {"<div hidden>h</div><span aria-hidden=\"true\">i</span><template>t</template>v", "v"},
      {"<noscript>n</noscript><textarea>ta</textarea><iframe>f</iframe>ok", "ok"},
      {"a &lt;b&gt; &amp;amp; caf&eacute; &#233;&#xE9; &nosuch; &copy &hellip;",
       "a <b> &amp; caf\xc3\xa9 \xc3\xa9\xc3\xa9 &nosuch; \xc2\xa9 \xe2\x80\xa6"},
      {"x < y <3 a<b", "x < y <3 a"},  // "<b" starts a tag to the end
  };
  for (const auto& c : cases) {
    // Size 1 cuts inside every tag, comment and character reference.
    for (std::size_t piece : {0, 1, 2, 3, 7}) {
      EXPECT_EQ(squeeze(read(c.html, piece).body), c.body) << c.html << " in pieces of " << piece;
    }
  }
}

TEST(HTMLText, MarkedContentOnly) {
  const std::string page =
      "<html><head><title> The\n  Title &amp; more </title><style>.a{}</style></head><body>"
      "<div class=topbar>velmo Search</div>"
      "<div class=page data-velmo-content><div>one <nav>toc</nav></div>two</div>"
      "<div class=footer>Made with velmo</div><svg><title>icon</title></svg></body></html>";
  for (std::size_t piece : {0, 1, 5}) {
    recorded r = read(page, piece);
    // The svg's later title must not be reported, as the recorder would overwrite this one with
    // "icon".
    EXPECT_EQ(r.titleText, "The Title & more");
    // Everything before the marked element is dropped by the restart; the
    // frame inside it stays (it is part of the content).
    EXPECT_EQ(squeeze(r.body), "^one toctwo") << piece;
  }
}

TEST(HTMLText, BlocksBreakWordsInlineElementsDoNot) {
  // Unsqueezed: `</p><p>` gives two bars, one per tag, `<br>` one and `<em>` none.
  EXPECT_EQ(read("<p>a</p><p>b</p>un<em>believ</em>able<br>c").body, "|a||b|unbelievable|c");
}

}  // namespace
}  // namespace lib::search
