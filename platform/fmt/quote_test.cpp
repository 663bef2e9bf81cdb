/*
 * Checks quote against expected literals, and decodeRune for both the code point and the length it
 * reports.
 */
#include "platform/fmt/quote.hpp"

#include <gtest/gtest.h>

TEST(Quote, GoForms) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\t\r", R"("l1\nl2\t\r")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xff" "a", R"("\xffa")"},
      {"h\xc3\xa9llo", "\"h\xc3\xa9llo\""},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {std::string("\0", 1), R"("\x00")"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::quote(c.in), c.want) << c.in;
}

TEST(Quote, DecodeRuneRejectsInvalid) {
  std::size_t len = 0;
  EXPECT_EQ(platform::decodeRune("\xc3\xa9", len), U'\u00e9');
  EXPECT_EQ(len, 2u);
  // The lead byte promises a second one that is missing, so the length falls back to 1.
  EXPECT_EQ(platform::decodeRune("\xc3", len), 0xFFFDu);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(platform::decodeRune("\xed\xa0\x80", len), 0xFFFDu);  // surrogate
  EXPECT_EQ(len, 1u);
}
