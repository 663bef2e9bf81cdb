// Random text drawn from the system's cryptographically secure source.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace lib::ascii {

// n characters drawn uniformly and independently from letters (which must not
// be empty), using getrandom(2). Fails with "Random: <cause>".
platform::Result<std::string> Random(std::string_view letters, std::size_t n);

}  // namespace lib::ascii
