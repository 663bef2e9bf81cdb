// Helpers shared by the memfs sources; not part of the public interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fmt/json.hpp"
#include "platform/os/os.hpp"

namespace lib::memfs {

// A JSON string: double-quoted; quote, backslash and control characters
// escaped, invalid UTF-8 written as U+FFFD, so the result always parses.
inline void appendJSONString(std::string& out, std::string_view s) { platform::appendJSONString(out, s); }
// Standard Base64 with "=" padding.
void appendBase64(std::string& out, std::string_view data);
// One line on standard error prefixed with the local "YYYY/MM/DD hh:mm:ss ".
void logLine(std::string_view text);

}  // namespace lib::memfs
