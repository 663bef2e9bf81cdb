/*
 * Reads a range-like header and an empty text token by token, checking trimming, the reported
 * delimiter and the behaviour at the end of input.
 */
#include "lib/strings/parser.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lib::strings {
namespace {

TEST(Parser, ReadNoSpaceSplitsAndTrims) {
  Parser p(" Bytes = 0 - 9 ,\n5-", "=");
  auto t = p.ReadNoSpace();
  EXPECT_EQ(t.text, "Bytes");
  EXPECT_EQ(t.delim, '=');
  // The position is kept: reading goes on after "=" with the new delimiters.
  p.SetDelimiters("-,");
  std::vector<std::pair<std::string, int>> got;
  for (;;) {
    t = p.ReadNoSpace();
    got.emplace_back(std::string(t.text), t.delim);
    if (t.delim == -1) break;
  }
  // The line feed is not a blank, so it stays in "\n5". The last "-" is itself a delimiter, so one
  // more empty token follows with -1.
  std::vector<std::pair<std::string, int>> want = {{"0", '-'}, {"9", ','}, {"\n5", '-'}, {"", -1}};
  EXPECT_EQ(got, want);
}

TEST(Parser, EmptyInput) {
  Parser p("", "=");
  auto t = p.ReadNoSpace();
  EXPECT_EQ(t.text, "");
  EXPECT_EQ(t.delim, -1);
  t = p.ReadNoSpace();
  EXPECT_EQ(t.delim, -1);
}

}  // namespace
}  // namespace lib::strings
