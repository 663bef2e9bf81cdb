/*
 * Exercises the circular list through pushes, wrap-around and reset, reading it back with Slice.
 */
#include "lib/clise/clise.hpp"

#include <string>

#include <gtest/gtest.h>

TEST(Clise, KeepsTheNewestValues) {
  lib::clise::Clise<int> c(3);
  EXPECT_TRUE(c.Slice().empty());
  c.Push({1, 2});
  EXPECT_EQ(c.Slice(), (std::vector<int>{1, 2}));
  // With 1 and 2 held, 3 fills the last slot, then 4 and 5 overwrite 1 and 2, so Slice starts
  // reading at 3.
  c.Push({3, 4, 5});
  EXPECT_EQ(c.Slice(), (std::vector<int>{3, 4, 5}));
  c.Push(6);
  EXPECT_EQ(c.Slice(), (std::vector<int>{4, 5, 6}));
  c.Reset();
  EXPECT_TRUE(c.Slice().empty());
}

TEST(Clise, CapacityOneHoldsTheLastPush) {
  lib::clise::Clise<std::string> c(1);
  c.Push({"a", "b"});
  c.Push("c");
  EXPECT_EQ(c.Slice(), (std::vector<std::string>{"c"}));
}
