#include "lib/ascii/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace lib::ascii {
namespace {

platform::Result<void> fill(unsigned char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return platform::fail(platform::wrap("Random", platform::syscallError("getrandom", errno)));
    }
    got += static_cast<std::size_t>(r);
  }
  return {};
}

}  // namespace

platform::Result<std::string> Random(std::string_view letters, std::size_t n) {
  if (letters.empty() || letters.size() > 256) return platform::fail("Random: invalid letter set");
  // Bytes at or above the largest multiple of the set size are rejected so
  // that every letter is equally likely.
  const unsigned limit = 256 - 256 % static_cast<unsigned>(letters.size());
  std::string out;
  out.reserve(n);
  unsigned char buf[64];
  while (out.size() < n) {
    if (auto r = fill(buf, sizeof buf); !r) return std::unexpected(r.error());
    for (unsigned char b : buf) {
      if (b >= limit) continue;
      out.push_back(letters[b % letters.size()]);
      if (out.size() == n) break;
    }
  }
  return out;
}

}  // namespace lib::ascii
