// Which Host values a server answers. A server on a loopback address is
// meant for the user of this machine only, yet a web page the user opens
// can point a name of its own at 127.0.0.1 and have the browser read from
// the server in that page's name (DNS rebinding). Answering only the
// names that mean this machine, and the ones the user allows, stops that.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lib::http {

// Whether value is a well-formed Host field: a host name or IPv4 address,
// or an IPv6 address in brackets, each with an optional ":port".
bool ValidHost(std::string_view value);

// The host part of a Host value, lower case, without the port and the
// brackets: "[::1]:80" gives "::1", "LocalHost:6320" gives "localhost".
std::string HostName(std::string_view value);

// Whether the host of a listening address ("127.0.0.1:6320", "[::1]:0",
// "localhost:80") is a loopback address; ":80" (every interface) is not.
bool IsLoopbackAddress(std::string_view address);

// The Host names a server answers.
class HostAllowList {
 public:
  // Any host.
  HostAllowList() = default;
  // The names of this machine (localhost, 127.0.0.0/8, ::1) and extra,
  // compared without case; "*" in extra allows any host.
  static HostAllowList Loopback(const std::vector<std::string>& extra);

  // Whether a Host value (possibly with a port) is answered; an absent
  // Host (HTTP/1.0) is.
  bool Allows(std::string_view hostValue) const;
  bool AllowsAny() const { return any_; }

 private:
  bool any_ = true;
  std::vector<std::string> names_;  // lower case
};

}  // namespace lib::http
