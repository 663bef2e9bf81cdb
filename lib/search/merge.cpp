/*
 * Sorts integer lists in place and thins a joined pair of lists to values spaced apart. The sort
 * halves its range recursively, hands short ranges to a pairwise exchange sort and merges sorted
 * halves by adjacent swaps. Values move only through one swap helper, which keeps a companion list
 * in step.
 */
#include "lib/search/merge.hpp"

#include <utility>

namespace lib::search {

namespace {

// A companion shorter than d is allowed: a swap reaching past its end changes d alone.
void exchange(std::vector<std::int64_t>& d, std::vector<std::int64_t>& companion, std::size_t x, std::size_t y) {
  std::swap(d[x], d[y]);
  if (companion.size() > 1 && x < companion.size() && y < companion.size()) std::swap(companion[x], companion[y]);
}

// Equal values count as in order in both directions, so they cause no swaps themselves.
bool outOfOrder(std::int64_t a, std::int64_t b, bool asc) { return asc ? a > b : a < b; }

// Small ranges: compare each position with every later one.
void exchangeSort(std::vector<std::int64_t>& d, std::vector<std::int64_t>& companion, std::size_t start,
                  std::size_t end, bool asc) {
  for (std::size_t x = start; x < end; ++x) {
    for (std::size_t y = x + 1; y < end; ++y) {
      if (outOfOrder(d[x], d[y], asc)) exchange(d, companion, x, y);
    }
  }
}

// Merges the sorted runs [start, mid) and [mid, end) by moving each value of
// the second run down to its place with adjacent exchanges.
void mergeInPlace(std::vector<std::int64_t>& d, std::vector<std::int64_t>& companion, std::size_t start,
                  std::size_t mid, std::size_t end, bool asc) {
  std::size_t i = start;
  std::size_t j = mid;
  while (i < j && j < end) {
    if (!outOfOrder(d[i], d[j], asc)) {
      ++i;
      continue;
    }
    // Shifts the first run's remainder up by one, so both indexes advance: ascending, 1 4 6 | 2 5
    // becomes 1 2 4 6 | 5.
    for (std::size_t k = j; k > i; --k) exchange(d, companion, k - 1, k);
    ++i;
    ++j;
  }
}

}  // namespace

void InplaceMergesort(std::vector<std::int64_t>& d, std::vector<std::int64_t>& companion, std::size_t start,
                      std::size_t end, bool asc) {
  if (end > d.size()) end = d.size();
  if (start >= end) return;
  if (end - start < 8) {
    exchangeSort(d, companion, start, end, asc);
    return;
  }
  // With at least 8 values both halves are non-empty, so mid - 1 and mid are valid positions
  // below.
  std::size_t mid = (start + end + 1) / 2;
  InplaceMergesort(d, companion, start, mid, asc);
  InplaceMergesort(d, companion, mid, end, asc);
  if (!outOfOrder(d[mid - 1], d[mid], asc)) return;
  mergeInPlace(d, companion, start, mid, end, asc);
}

std::vector<std::int64_t> MergeByDistance(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b,
                                          std::int64_t distance) {
  std::vector<std::int64_t> all;
  all.reserve(a.size() + b.size());
  all.insert(all.end(), a.begin(), a.end());
  all.insert(all.end(), b.begin(), b.end());
  if (all.empty()) return all;
  // Needed only as the companion argument; its contents are never read.
  std::vector<std::int64_t> scratch(all.size());
  InplaceMergesort(all, scratch, 0, all.size(), true);
  std::vector<std::int64_t> kept{all.front()};
  for (std::size_t i = 1; i < all.size(); ++i) {
    // Compares with the last kept value, not the previous one, so close values cannot chain.
    if (all[i] > kept.back() + distance) kept.push_back(all[i]);
  }
  return kept;
}

}  // namespace lib::search
