// Range header parsing: positions kept, merged or dropped, and their
// Content-Range text. Answers to range requests are tested over file
// serving (fs_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/http/ranges.hpp"

namespace lib::http {
namespace {

TEST(Range, ParseRange) {
  // Positions hold what Add accepted, in request order. In "1-2-3,5-6" the second "-" makes the
  // parser skip to the comma, which drops that position whole. After the open-ended "0-" nothing
  // more is accepted, and "0-9" after "20-29" is refused because 0 is not past 29. Without "=" the
  // parser returns before a unit is set.
  struct Case {
    std::string value;
    std::string unit;
    std::vector<std::string> positions;
  } cases[] = {
      {"bytes=0-9,20-29", "bytes", {"0-9", "20-29"}},
      {" Bytes = 0 - 9 ", "bytes", {"0-9"}},
      {"bytes=-100", "bytes", {"-100"}},
      {"bytes=900-", "bytes", {"900-"}},
      {"bytes=abc", "bytes", {}},
      {"0-9", "", {}},
      {"bytes=-0", "bytes", {}},
      {"bytes=1-2-3,5-6", "bytes", {"5-6"}},
      {"bytes=10-5", "bytes", {}},
      {"bytes=0-,5-9", "bytes", {"0-"}},
      {"bytes=-5,0-3", "bytes", {"-5", "0-3"}},
      {"bytes=0-3,-5,-6", "bytes", {"0-3", "-5"}},
      {"bytes=20-29,0-9", "bytes", {"20-29"}},
      {"bytes=0-9,5-14,20-29", "bytes", {"0-9", "20-29"}},
      {"bytes=,0-1", "bytes", {"0-1"}},
      {"bytes=5,0-1", "bytes", {"0-1"}},
      {"bytes=99999999999999999999-", "bytes", {}},
      {"items=0-9", "items", {"0-9"}},
  };
  for (const auto& c : cases) {
    Range r = ParseRange(c.value);
    EXPECT_EQ(r.unit, c.unit) << c.value;
    std::vector<std::string> got;
    for (const auto& p : r.positions) got.push_back(p.String());
    EXPECT_EQ(got, c.positions) << c.value;
  }
  // With neither start nor end set, String falls through to "*".
  RangePosition p;
  EXPECT_EQ(p.String(), "*");
  p.start = 0;
  p.end = 9;
  // The size only changes the text after the slash; the positions are not checked against it.
  EXPECT_EQ(p.ContentRange("bytes", 0), "bytes 0-9/*");
  EXPECT_EQ(p.ContentRange("bytes", 20), "bytes 0-9/20");
}

}  // namespace
}  // namespace lib::http
