/*
 * Formats one fixed instant, first in UTC and then in a local zone chosen through TZ.
 */
#include "platform/time/layout.hpp"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace platform::time {
namespace {

using platform::os::timeFromUnix;

// 2026-01-31 14:05:09.012300 UTC, a Saturday.
const platform::os::Time kT = timeFromUnix(1769868309, 12300000);

TEST(Format, UTCElements) {
  struct Case {
    std::string_view layout;
    std::string_view want;
  };
  // The 1 in "100%" is read as the month and comes out unchanged only because the instant lies in
  // January.
  const Case cases[] = {
      {"2006/01/02 15:04:05", "2026/01/31 14:05:09"},
      {"2006-01-02 15:04:05 MST", "2026-01-31 14:05:09 UTC"},
      {"Mon Jan _2 3:4:5 PM 06", "Sat Jan 31 2:5:9 PM 26"},
      {"Monday January 2 1", "Saturday January 31 1"},
      {"15:04:05.000", "14:05:09.012"},
      {"15:04:05.999999999", "14:05:09.0123"},
      {"05,000000", "09,012300"},
      {"-0700 -07:00 Z07:00 Z0700 -07", "+0000 +00:00 Z Z +00"},
      {"pm at 03", "pm at 02"},
      {"no elements here", "no elements here"},
      {"100%", "100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(kT, c.layout, Zone::UTC), c.want) << c.layout;
}

TEST(Format, LocalZoneOffsetAndAbbreviation) {
  // The value is copied because setenv may invalidate the pointer from getenv; afterwards old only
  // tells whether TZ was set.
  const char* old = std::getenv("TZ");
  std::string saved = old != nullptr ? old : "";
  setenv("TZ", "EST5EDT", 1);
  tzset();
  EXPECT_EQ(Format(kT, "2006-01-02 15:04:05 MST -07:00 Z0700"), "2026-01-31 09:05:09 EST -05:00 -0500");
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the C library reread the restored TZ, so later tests see the original zone.
  tzset();
}

}  // namespace
}  // namespace platform::time
