// The dictionary of a shard: numbers in the order words are first added,
// kept as the table grows, and words that differ in one byte anywhere
// (the compare reads words in pieces of eight and four bytes) told apart.
#include "lib/search/dictionary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lib::search {
namespace {

TEST(Dictionary, NumbersAndLookUpsAcrossGrowth) {
  // Words of 1 to 40 bytes, and for each a sibling that differs only in
  // its last byte, and one that differs only in its middle byte.
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (int n = i; w.size() < static_cast<std::size_t>(1 + i % 40); n = n / 7 + 13) w.push_back(static_cast<char>('a' + n % 26));
    words.push_back(w + std::to_string(i));
  }
  Dictionary d;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    EXPECT_EQ(d.add(w, Dictionary::hash(w)), i) << w;
    EXPECT_EQ(d.add(w, Dictionary::hash(w)), i) << w;  // added once
  }
  ASSERT_EQ(d.size(), words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    EXPECT_EQ(d.find(w, Dictionary::hash(w)), i) << w;
    EXPECT_EQ(d.word(static_cast<std::uint32_t>(i)), w);
    std::string last = w, middle = w;
    last.back() = '~';
    middle[middle.size() / 2] = '~';
    EXPECT_EQ(d.find(last, Dictionary::hash(last)), Dictionary::none) << last;
    EXPECT_EQ(d.find(middle, Dictionary::hash(middle)), Dictionary::none) << middle;
    EXPECT_EQ(d.find(w + "x", Dictionary::hash(w + "x")), Dictionary::none) << w;
  }
  EXPECT_EQ(Dictionary().find("a", Dictionary::hash("a")), Dictionary::none);
}

}  // namespace
}  // namespace lib::search
