/*
 * Checks the duration parser and formatter with tables: text to nanosecond count, bad text to its
 * exact error message, and nanosecond count to text. The last test feeds formatted output back
 * through the parser and expects the same count. Parsing and formatting are both pinned at the two
 * ends of the 64-bit range.
 */
#include "platform/time/duration.hpp"

#include <gtest/gtest.h>

namespace platform::time {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, Accepts) {
  struct Case {
    std::string_view text;
    Duration want;
  };
  // The long fraction of an hour is worth a hair under 1200000000000ns and the row wants exactly
  // that round count, so truncating the exact product would fail it. The two spellings of 7µs
  // differ in bytes: micro sign and Greek mu.
  const Case cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"5s", 5s},
      {"90s", 90s},
      {"1h30m", 90min},
      {"1.5h", 90min},
      {"-1.5h", -90min},
      {"+2m", 2min},
      {"300ms", 300ms},
      {"10ns", 10ns},
      {"7us", 7us},
      {"7\xC2\xB5s", 7us},
      {"7\xCE\xBCs", 7us},
      {".5s", 500ms},
      {"1.s", 1s},
      {"1.000000001s", 1000000001ns},
      {"0.3333333333333333333h", 1199999999999ns + 1ns},
      {"2h45m30.5s", 2h + 45min + 30500ms},
      {"9223372036854775807ns", Duration::max()},
      {"-9223372036854775808ns", Duration::min()},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    // Stops the test here on an error, since the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

TEST(ParseDuration, RejectsWithTextNamed) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // A unit is only complained about once a number has been read: "5x" has an unknown unit, "x" is
  // invalid as a whole. 3000000h is 1.08e19ns, past the maximum of about 9.22e18.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"5x", R"(time: unknown unit "x" in duration "5x")"},
      {"5", R"(time: missing unit in duration "5")"},
      {"1h5", R"(time: missing unit in duration "1h5")"},
      {"x", R"(time: invalid duration "x")"},
      {"-", R"(time: invalid duration "-")"},
      {".s", R"(time: invalid duration ".s")"},
      {"3.", R"(time: missing unit in duration "3.")"},
      {"1s ", R"(time: unknown unit "s " in duration "1s ")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"1\"\\\n", R"(time: unknown unit "\"\\\x0a" in duration "1\"\\\x0a")"},
      {"5\xC2\xB5", R"(time: unknown unit "\xc2\xb5" in duration "5\xc2\xb5")"},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(FormatDuration, GoForms) {
  struct Case {
    Duration d;
    std::string_view want;
  };
  // Below a minute one unit carries a fraction; from a minute up the seconds are written even when
  // zero, as in "1h30m0s".
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1\xC2\xB5s"},
      {2200us, "2.2ms"},
      {1500ms, "1.5s"},
      {90min, "1h30m0s"},
      {-90min, "-1h30m0s"},
      {4010ms, "4.01s"},
      {61s, "1m1s"},
      {Duration::max(), "2562047h47m16.854775807s"},
      {Duration::min(), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(FormatDuration, RoundTrips) {
  for (Duration d : {Duration(1ns), Duration(999ns), Duration(1234567ns), Duration(59s), Duration(3601s), Duration(100h), Duration(-7ms)}) {
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back.has_value()) << FormatDuration(d);
    EXPECT_EQ(back->count(), d.count());
  }
}

}  // namespace
}  // namespace platform::time
