/*
 * Takes one textList through growth, copy, move, assignment and clear; later checks rely on the
 * entries added first.
 */
#include "scrivel/text_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace scrivel {
namespace {

TEST(TextList, AddCopyMoveCompare) {
  textList l;
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.begin(), l.end());
  // Capacity doubles from 1 to 64 here, so the entries move to a new block six times.
  for (int i = 0; i < 40; ++i) l.emplace_back("entry number " + std::to_string(i));
  l.emplace_back(l[3]);  // an entry of the list itself, while the list grows
  ASSERT_EQ(l.size(), 41u);
  EXPECT_EQ(l[0], "entry number 0");
  EXPECT_EQ(l.back(), "entry number 3");
  int n = 0;
  for (const auto& e : l) n += e.starts_with("entry") ? 1 : 0;
  EXPECT_EQ(n, 41);

  textList copy = l;
  EXPECT_EQ(copy, l);
  // The copy has its own block, so this must leave l unchanged.
  copy[0] = "changed";
  EXPECT_FALSE(copy == l);
  textList moved = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT: moved-from is empty
  EXPECT_EQ(moved[0], "changed");
  moved = l;
  EXPECT_EQ(moved, l);
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ((textList{"a", "b"}), (textList{"a", "b"}));
  EXPECT_FALSE((textList{"a"}) == (textList{"a", "b"}));
}

}  // namespace
}  // namespace scrivel
