/*
 * Runs fixed texts through splitWords, WordSplitter, parseQuery and utf16Length and compares the
 * folded words, byte offsets, word indices or unit counts they give. Most cases use splitWords,
 * which feeds the whole text at once; one drives WordSplitter directly in two pieces, so that its
 * carried-over state is used.
 */
#include "lib/search/words.hpp"

#include <gtest/gtest.h>

#include "lib/search/query.hpp"

namespace lib::search {
namespace {

using V = std::vector<std::string>;

// Some literals are split, as in "\xff" "b", because a hex escape would otherwise take the
// following b or e as another digit.
TEST(Words, SplitAtUnicodeBoundariesFoldedAndWithoutAccents) {
  const struct {
    std::string_view text;
    V want;
  } cases[] = {
      {"Download the archive.", {"download", "the", "archive"}},
      {"here. (here) here,here", {"here", "here", "here", "here"}},
      {"display: block; color:var(--fg)", {"display", "block", "color", "var", "fg"}},
      {"Café CAFÉ cafe\xcc\x81", {"cafe", "cafe", "cafe"}},  // precomposed, capital, combining accent
      {"Stra\xc3\x9f" "e \xef\xac\x81le", {"strasse", "file"}},   // ß folds, the ligature decomposes
      {"don't don\xe2\x80\x99t 'quoted'", {"don't", "don't", "quoted"}},
      {"3.14 1,000 v2.0. a.b", {"3.14", "1,000", "v2.0", "a", "b"}},
      {"snake_case e-mail", {"snake_case", "e", "mail"}},
      {"\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2 \xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91",
       {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1"}},
      {"\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xaf", {"\xe6\x9d\xb1", "\xe4\xba\xac", "\xe3\x81\xaf"}},  // 東京は
      {"a\xff" "b", {"a", "b"}},  // an invalid byte separates
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitWords(c.text), c.want) << c.text;
}

// Every cut position is tried, both ends included, so one piece may be empty. A cut at 4 falls
// between the two bytes of é, and others fall next to the joiners in "3.14" and "don't".
TEST(Words, PiecesMayCutSequencesAndWords) {
  const std::string text = "Caf\xc3\xa9 au lait, 3.14 don't";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    std::vector<Word> got;
    std::vector<std::string> folded;
    WordSplitter s([&](const Word& w) {
      got.push_back(w);
      // Word::folded points into the splitter's buffer, which the next word overwrites, so the
      // text is copied here; the offsets in got stay valid.
      folded.emplace_back(w.folded);
    });
    s.feed(std::string_view(text).substr(0, cut));
    s.feed(std::string_view(text).substr(cut));
    s.finish();
    EXPECT_EQ(folded, (V{"cafe", "au", "lait", "3.14", "don't"})) << cut;
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(text.substr(got[0].begin, got[0].end - got[0].begin), "Caf\xc3\xa9");
    EXPECT_EQ(text.substr(got[4].begin, got[4].end - got[4].begin), "don't");
  }
}

// The folded word reaches 65 bytes with the Cyrillic letter, so "yyy" is no longer stored. Byte 64
// is that letter's second byte, so flush steps back to 63 and drops the whole letter; "yyy" does
// not start a second word.
TEST(Words, LongWordsAreCutAtACharacter) {
  // 63 bytes, then a two-byte letter that would end past the limit.
  auto got = splitWords(std::string(63, 'x') + "\xd0\xb6" + "yyy");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::string(63, 'x'));
}

// Each item lists indices into q.words. A word that splits, such as e-mail, becomes one item of
// two indices just like a quoted phrase, and an unclosed quote runs to the end.
TEST(Query, WordsPhrasesAndRepeats) {
  Query q = parseQuery(R"(Live "live preview" LIVE e-mail "unclosed phrase)");
  EXPECT_EQ(q.words, (V{"live", "preview", "e", "mail", "unclosed", "phrase"}));
  ASSERT_EQ(q.items.size(), 4u);  // "live" counts once
  EXPECT_EQ(q.items[0], (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(q.items[1], (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(q.items[2], (std::vector<std::uint8_t>{2, 3}));
  EXPECT_EQ(q.items[3], (std::vector<std::uint8_t>{4, 5}));
  EXPECT_TRUE(parseQuery(R"(  "" ... ;)").empty());
}

TEST(Words, UTF16Length) {
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("\xc3\xa9\xe2\x82\xac"), 2u);  // é €
  EXPECT_EQ(utf16Length("\xf0\x9f\x98\x80"), 2u);       // a surrogate pair
}

}  // namespace
}  // namespace lib::search
