// Formatting time points with a reference-time layout: the layout is an
// example of how the reference time Mon Jan 2 15:04:05 MST 2006 would be
// written, e.g. "2006/01/02 15:04:05" or "2006-01-02 15:04:05 MST".
//
// Recognised elements: 2006 06 (year), 01 1 Jan January (month), 02 2 _2
// (day), Mon Monday (weekday), 15 03 3 (hour), 04 4 (minute), 05 5 (second),
// PM pm, .000/.999 and ,000/,999 fractions (any count of digits), MST (zone
// abbreviation), -0700 -07:00 -07 Z0700 Z07:00 Z07 (zone offset). Anything
// else is copied.
#pragma once

#include <string>
#include <string_view>

#include "platform/os/os.hpp"

namespace platform::time {

enum class Zone { Local, UTC };

std::string Format(platform::os::Time t, std::string_view layout, Zone zone = Zone::Local);

// The current time.
platform::os::Time Now();

}  // namespace platform::time
