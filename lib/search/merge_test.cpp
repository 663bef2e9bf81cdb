/*
 * Checks the thinning of joined lists at its distance limit, and the in-place sort in both
 * directions, on part of a list and with or without a companion.
 */
#include "lib/search/merge.hpp"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

using lib::search::InplaceMergesort;
using lib::search::MergeByDistance;
using V = std::vector<std::int64_t>;

TEST(Slices, MergeByDistanceKeepsDistantValues) {
  EXPECT_EQ(MergeByDistance({}, {}, 60), V{});
  EXPECT_EQ(MergeByDistance({50, 0}, {}, 60), (V{0}));
  // 61 stays because it exceeds 0 + 60; exactly 60 would be dropped.
  EXPECT_EQ(MergeByDistance({0}, {61}, 60), (V{0, 61}));
  // Dropped values do not move the comparison point.
  EXPECT_EQ(MergeByDistance({0, 40, 80, 121}, {}, 60), (V{0, 80}));
  EXPECT_EQ(MergeByDistance({0, 40, 80, 141}, {}, 60), (V{0, 80, 141}));
}

TEST(Slices, InplaceMergesortSortsRangesBothWaysWithCompanion) {
  std::mt19937 rng(7);
  // 7, 8 and 9 straddle the length at which the sort starts splitting ranges.
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 100u, 1000u}) {
    V d(n);
    for (auto& x : d) x = static_cast<std::int64_t>(rng() % 50);
    V companion(n);
    for (std::size_t i = 0; i < n; ++i) companion[i] = d[i] * 1000;  // follows its value
    V want = d;
    std::sort(want.begin(), want.end());
    InplaceMergesort(d, companion, 0, n, true);
    EXPECT_EQ(d, want);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(companion[i], d[i] * 1000);
    // Starts from the ascending result, so the input is fully reversed apart from duplicates.
    InplaceMergesort(d, companion, 0, n, false);
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(d, want);
  }
  V part{5, 4, 3, 2, 1};
  V none;
  // The end is exclusive: positions 0 and 4 keep their values, and the empty companion is left
  // alone.
  InplaceMergesort(part, none, 1, 4, true);
  EXPECT_EQ(part, (V{5, 2, 3, 4, 1}));
}
