/*
 * Splits a listening address at its port colon, checks the port and then the host, and returns
 * both as text; nothing is resolved or bound here. A bracketed host has to parse as IPv6, while
 * other hosts only have their bytes checked.
 */
#include "lib/http/address.hpp"

#include <arpa/inet.h>

namespace lib::http {

namespace {

bool isHostNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

platform::Result<void> checkPort(std::string_view port) {
  if (port.empty()) return {};
  unsigned long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return platform::fail("port " + std::string(port) + " is not a number");
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Stopping at the first value above 65535 keeps long digit strings from overflowing:
    // 99999999999999999999 stops at 99999.
    if (value > 65535) break;
  }
  if (value > 65535) return platform::fail("port " + std::string(port) + " is out of range (0 to 65535)");
  return {};
}

}  // namespace

platform::Result<HostPort> SplitHostPort(std::string_view address) {
  std::size_t colon = address.rfind(':');
  if (address.starts_with('[')) {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) return platform::fail("missing ']' in address");
    // In "[::1]" the last colon belongs to the address, so after a bracket only a colon right
    // behind ']' separates the port.
    colon = close + 1 < address.size() && address[close + 1] == ':' ? close + 1 : std::string_view::npos;
  }
  if (colon == std::string_view::npos) return platform::fail("missing port in address");
  HostPort hp{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
  if (auto r = checkPort(hp.port); !r) return platform::fail(r.error());
  if (hp.port.empty()) hp.port = "0";

  std::string& host = hp.host;
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return platform::fail("missing ']' in address");
    host = host.substr(1, host.size() - 2);
    in6_addr a6{};
    if (::inet_pton(AF_INET6, host.c_str(), &a6) != 1) {
      return platform::fail("invalid IPv6 address " + host);
    }
    return hp;
  }
  // Unbracketed "::1" was split at its last colon into host ":" and port "1"; the colon left in
  // the host gives it away.
  if (host.find(':') != std::string::npos) {
    return platform::fail("an IPv6 address must be written in brackets, as [::1]:80");
  }
  for (char c : host) {
    if (!isHostNameByte(c)) return platform::fail("invalid host " + host);
  }
  return hp;
}

}  // namespace lib::http
