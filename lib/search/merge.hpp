// Integer-list helpers for search snippets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lib::search {

// Joins a and b, sorts them ascending and keeps the first value and every
// later value that is greater than the last kept value plus distance.
std::vector<std::int64_t> MergeByDistance(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b,
                                          std::int64_t distance);

// Sorts d[start, end) in place (ascending when asc, else descending) with a
// merge sort that needs no second buffer, applying every exchange to the
// same positions of companion when both positions lie within it.
void InplaceMergesort(std::vector<std::int64_t>& d, std::vector<std::int64_t>& companion, std::size_t start,
                      std::size_t end, bool asc);

}  // namespace lib::search
