/*
 * Checks the two HTML escapers, the tables behind them and the scan that finds the next byte to
 * replace. Tables of cases cover the wording of the output, and generated strings move one special
 * or non-ASCII byte through every position, because the scan works in blocks of eight with a
 * byte-wise tail. The last tests use the table and the scan directly, without the escapers around
 * them.
 */
#include "platform/fmt/html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::ByteEscapes;

struct Case {
  std::string in;
  std::string want;
};

std::string escaped(std::string_view s, const ByteEscapes& t) {
  std::string out = "pre:";  // appends, never overwrites
  platform::appendEscaped(out, s, t);
  // Drops the four bytes of "pre:". Had appendEscaped cleared out, this would cut into the result
  // or throw, and the test would fail.
  return out.substr(4);
}

TEST(HTMLEscape, TextEscapesOnlyTheMarkupCharacters) {
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a<b>&c", "a&lt;b&gt;&amp;c"},
      {"&amp;", "&amp;amp;"},
      {R"(say "hi" it's)", R"(say "hi" it's)"},
      {"<<>>", "&lt;&lt;&gt;&gt;"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"caf\xc3\xa9 <\xe2\x80\x94>", "caf\xc3\xa9 &lt;\xe2\x80\x94&gt;"},
      {"\xff\xfe<", "\xff\xfe&lt;"},
  };
  // The function that returns a string and the one that appends must agree on each case.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::escapeHTMLText(c.in), c.want) << c.in;
    EXPECT_EQ(escaped(c.in, platform::htmlTextEscapes), c.want) << c.in;
  }
}

TEST(HTMLEscape, AttrAlsoEscapesQuotesAsNumericReferences) {
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {R"(a"b'c)", "a&#34;b&#39;c"},
      {R"(<a href="x">)", "&lt;a href=&#34;x&#34;&gt;"},
      {"&#39;", "&amp;#39;"},
      {"tab\tand\nline=`+", "tab\tand\nline=`+"},
      {"\xc3\xa9'\xc3\xa9", "\xc3\xa9&#39;\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::escapeHTML(c.in), c.want) << c.in;
    // Starts non-empty to show that appendHTML keeps what is already there.
    std::string out = "x";
    platform::appendHTML(out, c.in);
    EXPECT_EQ(out, "x" + c.want) << c.in;
  }
}

// The scan skips eight bytes per step: a special byte must be found at
// every position of runs shorter than, equal to and longer than one step,
// and at the tail that is looked at one byte at a time.
TEST(HTMLEscape, EverySpecialPositionAroundTheEightByteStep) {
  // With len 9 and at 8 the block step passes eight bytes and the tail loop finds the special one.
  // With len 8 and at 3 the block step stays put and the tail loop walks to 3.
  for (std::size_t len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u}) {
    for (std::size_t at = 0; at < len; ++at) {
      for (char special : {'<', '>', '&', '"', '\''}) {
        std::string in(len, 'x');
        in[at] = special;
        std::string want = in.substr(0, at) + (special == '<'    ? "&lt;"
                                               : special == '>'  ? "&gt;"
                                               : special == '&'  ? "&amp;"
                                               : special == '"'  ? "&#34;"
                                                                 : "&#39;") +
                           in.substr(at + 1);
        EXPECT_EQ(platform::escapeHTML(in), want) << "len " << len << " at " << at;
        // The text table has no entry for either quote, so such input must come back unchanged.
        std::string wantText = special == '"' || special == '\'' ? in : want;
        EXPECT_EQ(platform::escapeHTMLText(in), wantText) << "len " << len << " at " << at;
      }
    }
  }
}

TEST(HTMLEscape, NonASCIIBytesPassAtEveryPosition) {
  // Bytes 0x80..0xFF pass through untouched whether or not they form UTF-8.
  for (std::size_t len : {1u, 8u, 9u, 17u}) {
    for (std::size_t at = 0; at < len; ++at) {
      for (unsigned b : {0x80u, 0xC3u, 0xFFu}) {
        std::string in(len, 'y');
        in[at] = static_cast<char>(b);
        EXPECT_EQ(platform::escapeHTML(in), in) << "len " << len << " at " << at;
        // The added "<" shows that the scan goes on past the non-ASCII byte and still stops where
        // it has to.
        EXPECT_EQ(platform::escapeHTMLText(in + "<"), in + "&lt;") << "len " << len << " at " << at;
      }
    }
  }
}

TEST(ByteEscapes, SetAndClearDecideWhatStops) {
  ByteEscapes t{{'a', "[A]"}};
  EXPECT_TRUE(t.stopASCII['a']);
  EXPECT_FALSE(t.stopASCII[0xC3]);
  EXPECT_TRUE(t.stopAll[0xC3]);  // rune scans stop at every non-ASCII byte
  EXPECT_FALSE(t.stopAll['b']);
  EXPECT_EQ(escaped("banana", t), "b[A]n[A]n[A]");
  t.set('a', nullptr);
  // Clearing the flag matters as much as clearing the replacement: a scan that still stopped here
  // would append a null pointer.
  EXPECT_FALSE(t.stopASCII['a']);
  EXPECT_EQ(escaped("banana", t), "banana");
  // A zero byte is a table index like any other. The explicit length 4 keeps both zeros in the
  // input.
  t.set('\0', "0");
  EXPECT_EQ(escaped(std::string("a\0\0b", 4), t), "a00b");
}

TEST(SkipPlain, FindsTheFirstStopOrTheEnd) {
  const auto& stop = platform::htmlTextEscapes.stopASCII;
  const std::string s = "0123456789abcdef<" "0123456&";
  EXPECT_EQ(platform::skipPlain(s, 0, stop.data()), 16u);
  EXPECT_EQ(platform::skipPlain(s, 16, stop.data()), 16u);
  // The stops sit at 16 and 24 and the size is 25. Bytes 17 to 24 fill one block that contains the
  // "&", so the tail loop walks up to it.
  EXPECT_EQ(platform::skipPlain(s, 17, stop.data()), 24u);
  EXPECT_EQ(platform::skipPlain(s, 25, stop.data()), s.size());
  EXPECT_EQ(platform::skipPlain("", 0, stop.data()), 0u);
}

}  // namespace
