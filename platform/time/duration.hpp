// Durations as text: "90s", "1h30m", "-1.5h", "300ms", "2µs", "0".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace platform::time {

using Duration = std::chrono::nanoseconds;

// Parses a possibly signed sequence of decimal numbers, each with an
// optional fraction and a unit ("ns", "us", "µs", "μs", "ms", "s", "m", "h").
// A bare "0" needs no unit. Errors name the text:
//   time: invalid duration "5x"
//   time: missing unit in duration "5"
//   time: unknown unit "x" in duration "5x"
Result<Duration> ParseDuration(std::string_view text);

// The shortest form that parses back to d: "1h30m0s", "1.5s", "2ms",
// "1µs", "0s".
std::string FormatDuration(Duration d);

}  // namespace platform::time
