#include "lib/search/words.hpp"

#include <gtest/gtest.h>

using lib::search::Indexes;
using lib::search::WordIndexes;
using V = std::vector<std::size_t>;

TEST(Bytes, IndexesNeverOverlap) {
  EXPECT_EQ(Indexes("aaaa", "aa"), (V{0, 2}));
  EXPECT_EQ(Indexes("abcabc", "c"), (V{2, 5}));
  EXPECT_EQ(Indexes("", "a"), V{});
  EXPECT_EQ(Indexes("a", ""), V{});
  EXPECT_EQ(Indexes("ab", "abc"), V{});
}

TEST(Bytes, WordIndexesNeedWhiteSpaceBoundaries) {
  EXPECT_EQ(WordIndexes("hello, world", "world"), (V{7}));
  EXPECT_EQ(WordIndexes("hello, world", "hello"), V{});  // the comma is no boundary
  EXPECT_EQ(WordIndexes("(word word\tword\nword", "word"), (V{6, 11, 16}));
  EXPECT_EQ(WordIndexes("word", "word"), (V{0}));
  EXPECT_EQ(WordIndexes("a\xc2\xa0word", "word"), (V{3}));  // 0xA0 byte counts as white space
  EXPECT_EQ(WordIndexes("swords", "word"), V{});
}

TEST(Bytes, ToLowerUnicode) {
  EXPECT_EQ(lib::search::ToLower("Hello WORLD"), "hello world");
  EXPECT_EQ(lib::search::ToLower("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");          // ÉTÉ
  EXPECT_EQ(lib::search::ToLower("\xd0\x9f\xd0\xa0\xd0\x98"), "\xd0\xbf\xd1\x80\xd0\xb8");  // ПРИ
  EXPECT_EQ(lib::search::ToLower("\xce\xa3"), "\xcf\x83");                               // Σ
  EXPECT_EQ(lib::search::ToLower("a\xff" "b"), "a\xef\xbf\xbd" "b");                      // invalid byte
}
