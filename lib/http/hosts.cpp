#include "lib/http/hosts.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "platform/fmt/ascii.hpp"

namespace lib::http {

namespace {

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A host name (letters, digits, "-", "_", "." as registered names have)
// or a dotted IPv4 address, which has the same characters.
bool validName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

bool validIPv6(std::string_view s) {
  std::string text(s);
  in6_addr addr{};
  return ::inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

// Splits "host:port" or "[v6]:port" into the host (brackets kept) and the
// port text (without ":"); the port is "" when absent.
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view v) {
  if (!v.empty() && v.front() == '[') {
    std::size_t close = v.find(']');
    if (close == std::string_view::npos) return {v, {}};
    std::string_view rest = v.substr(close + 1);
    if (rest.starts_with(':')) return {v.substr(0, close + 1), rest.substr(1)};
    return {v.substr(0, close + 1), rest};
  }
  std::size_t colon = v.rfind(':');
  if (colon == std::string_view::npos) return {v, {}};
  return {v.substr(0, colon), v.substr(colon + 1)};
}

bool isLoopbackName(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  std::string text(host);
  return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

bool ValidHost(std::string_view value) {
  auto [host, port] = splitHostPort(value);
  const bool hasColon = host.size() < value.size();
  if (hasColon && !isDigits(port)) return false;
  if (host.starts_with('[')) return host.size() > 2 && host.back() == ']' && validIPv6(host.substr(1, host.size() - 2));
  return validName(host);
}

std::string HostName(std::string_view value) {
  std::string_view host = splitHostPort(value).first;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return platform::asciiLower(host);
}

bool IsLoopbackAddress(std::string_view address) { return isLoopbackName(HostName(address)); }

HostAllowList HostAllowList::Loopback(const std::vector<std::string>& extra) {
  HostAllowList l;
  l.any_ = false;
  for (const std::string& name : extra) {
    if (name == "*") l.any_ = true;
    l.names_.push_back(HostName(name));
  }
  return l;
}

bool HostAllowList::Allows(std::string_view hostValue) const {
  // No Host at all (HTTP/1.0) names no other site; browsers always send one.
  if (any_ || hostValue.empty()) return true;
  std::string host = HostName(hostValue);
  return isLoopbackName(host) || std::find(names_.begin(), names_.end(), host) != names_.end();
}

}  // namespace lib::http
