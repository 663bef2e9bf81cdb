// The standard logger: every message becomes one line on standard error,
// prefixed with the local date and time as "YYYY/MM/DD HH:MM:SS ". Lines
// written from several threads never interleave: each line is written with
// one call under a lock.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace platform::log {

// Writes one line: the prefix, the message and a newline (no second
// newline when the message already ends with one).
void Print(std::string_view message);

template <class... A>
void Printf(fmt::format_string<A...> format, A&&... args) {
  Print(fmt::format(format, std::forward<A>(args)...));
}

// Print, then end the process with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

template <class... A>
[[noreturn]] void Fatalf(fmt::format_string<A...> format, A&&... args) {
  Fatal(fmt::format(format, std::forward<A>(args)...));
}

// The prefix for the current local time, "2026/01/31 14:05:09 ".
std::string prefix();

// Sends whole lines (prefix and newline included) to a stream instead of
// standard error; nullptr restores standard error. Returns the previous one.
std::FILE* setOutput(std::FILE* out);

// Sends whole lines to a function instead of a stream (tests capture lines
// this way); an empty function restores the stream output. The function is
// called under the logger's lock, so calls never overlap.
using Sink = std::function<void(std::string_view line)>;
void setSink(Sink sink);

}  // namespace platform::log
