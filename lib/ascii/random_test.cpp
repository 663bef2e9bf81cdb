/*
 * Judges Random by its results alone: the length, membership in the letter set, a rough count per
 * letter, and failure on an empty set.
 */
#include "lib/ascii/random.hpp"

#include <gtest/gtest.h>

#include <map>

namespace lib::ascii {
namespace {

TEST(Random, DrawsOnlyFromTheSetAndCoversIt) {
  const std::string_view letters = "0123456789abcedf";
  auto s = Random(letters, 4000);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->size(), 4000u);
  std::map<char, int> count;
  for (char c : *s) {
    ASSERT_NE(letters.find(c), std::string_view::npos) << c;
    ++count[c];
  }
  // 250 expected per letter; a uniform source falls below 120 with
  // negligible probability.
  ASSERT_EQ(count.size(), letters.size());
  for (auto [c, n] : count) EXPECT_GT(n, 120) << c;
  // Sixteen draws from 16 letters give 2^64 equally likely strings, so a chance match with the
  // earlier prefix is negligible.
  auto again = Random(letters, 16);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, s->substr(0, 16));
}

TEST(Random, RejectsEmptySet) { EXPECT_FALSE(Random("", 3).has_value()); }

}  // namespace
}  // namespace lib::ascii
