// Listening addresses written "host:port": an empty host for every
// interface, an IPv4 address, a host name, or an IPv6 address in brackets;
// a port from 0 (the system chooses) to 65535.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace lib::http {

struct HostPort {
  std::string host;  // without brackets; empty for every interface
  std::string port;  // decimal digits; "0" when the address gives none
};

// Splits and checks an address. Errors name the fault, such as
// "port 99999 is out of range (0 to 65535)" or "an IPv6 address must be
// written in brackets, as [::1]:80".
platform::Result<HostPort> SplitHostPort(std::string_view address);

}  // namespace lib::http
