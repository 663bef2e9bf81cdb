// Requests as the transport reads them: the bytes go through the request
// parser in pieces of varying size (as they arrive from a socket), then the
// target, the Host field, the form and the byte ranges are read as the
// server reads them. Nothing may crash, hang or read out of bounds, and
// what is accepted must be consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/http/hosts.hpp"
#include "lib/http/ranges.hpp"
#include "lib/http/request_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  lib::http::RequestParser p;
  p.header_limit(16384);
  p.body_limit(65536);
  p.eager(true);
  // The first byte sets the size of the pieces fed to the parser.
  const std::size_t piece = in.empty() ? 1 : 1 + static_cast<unsigned char>(in.front()) % 64;
  boost::system::error_code ec;
  std::string_view rest = in;
  std::string pending;
  while (!rest.empty() && !p.is_done() && !ec) {
    std::size_t n = std::min(piece, rest.size());
    pending.append(rest.substr(0, n));
    rest.remove_prefix(n);
    std::size_t used = p.put(boost::asio::buffer(pending), ec);
    if (ec == boost::beast::http::error::need_more) ec = {};
    pending.erase(0, used);
  }
  if (!ec && !p.is_done()) p.put_eof(ec);
  if (ec || !p.is_done()) return 0;

  lib::http::Request& r = p.req;
  if (!r.setTarget(p.target)) return 0;
  if (r.PathInRoot && (r.Path.empty() || (r.Path != "*" && r.Path.front() != '/'))) std::abort();
  for (std::string_view host : r.Header.Values("Host")) {
    if (lib::http::ValidHost(host)) (void)lib::http::HostAllowList::Loopback({"docs.test"}).Allows(host);
  }
  (void)r.ParseForm();
  lib::http::Range rng = lib::http::ParseRange(r.Header.Get("Range"));
  for (const auto& pos : rng.positions) {
    if (!pos.start && !pos.end) std::abort();
    if (pos.start && pos.end && *pos.end < *pos.start) std::abort();
  }
  return 0;
}
