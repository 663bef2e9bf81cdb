/*
 * Turns the descriptors announced in LISTEN_PID and LISTEN_FDS into owned listeners. Listeners
 * first checks that the variables are meant for this process, then walks the descriptors upwards
 * from 3, marks each close-on-exec and passes it to fileListener, which verifies the socket and
 * duplicates it. The first failure ends the walk with an error that names the step, and the
 * duplicates made so far are closed as their Listener objects are destroyed.
 */
#include "lib/systemd/systemd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "platform/fmt/quote.hpp"

namespace lib::systemd {
namespace {

using platform::Error;
using platform::fail;
using platform::wrap;

constexpr std::string_view kOp = "Listeners";

// A decimal integer, optionally signed, that fits in 64 bits.
platform::Result<std::int64_t> parseDecimal(std::string_view s) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail("parsing " + platform::quote(s) + ": invalid syntax");
  // The negative range reaches one further than the positive one: 2^63 against 2^63 - 1.
  const std::uint64_t limit = neg ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("parsing " + platform::quote(s) + ": invalid syntax");
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d > limit without computing it, as the product could wrap. For a positive
    // number with v = 922337203685477580, d = 7 still fits and d = 8 overflows. The loop goes on
    // after an overflow so that a later bad character is still reported as invalid syntax.
    if (v > (limit - d) / 10) overflow = true;
    if (!overflow) v = v * 10 + d;
  }
  if (overflow) return fail("parsing " + platform::quote(s) + ": value out of range");
  // Negating while unsigned also works for 2^63, whose positive value has no signed 64-bit form.
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// Gives an owned copy, which stays valid once the variable is unset; an absent variable and an
// empty one look the same to the caller.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// Takes a duplicate of an inherited descriptor as a listener, after
// checking that it is a listening stream socket of a known family.
platform::Result<Listener> fileListener(int fd) {
  const std::string op = fmt::format("FileListener fd {}", fd);
  int type = 0;
  socklen_t len = sizeof type;
  // Also the test for being a socket at all: on any other kind of descriptor the call fails with
  // ENOTSOCK.
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
    return fail(wrap(op, platform::syscallError("getsockopt", errno)));
  }
  if (type != SOCK_STREAM) return fail(wrap(op, Error("not a stream socket")));
  sockaddr_storage addr{};
  socklen_t alen = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0) {
    return fail(wrap(op, platform::syscallError("getsockname", errno)));
  }
  if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6 && addr.ss_family != AF_UNIX) {
    return fail(wrap(op, Error("unsupported address family")));
  }
  int accepting = 0;
  len = sizeof accepting;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0) {
    return fail(wrap(op, platform::syscallError("getsockopt", errno)));
  }
  if (accepting == 0) return fail(wrap(op, Error("socket is not listening")));
  // Takes the lowest free number from 3 up, so a listener cannot land on standard input, output or
  // error. The inherited descriptor stays open, and the Listener owns just the duplicate.
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (dup < 0) return fail(wrap(op, platform::syscallError("dup", errno)));
  return Listener(dup);
}

}  // namespace

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

Listener& Listener::operator=(Listener&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int Listener::release() {
  int fd = fd_;
  // With -1 stored, the destructor has nothing left to close, which is what makes moves and
  // hand-overs close the descriptor once.
  fd_ = -1;
  return fd;
}

std::string Listener::LocalAddress() const {
  if (fd_ < 0) return "";
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char host[INET6_ADDRSTRLEN] = {};
  switch (addr.ss_family) {
    case AF_INET: {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
      return fmt::format("{}:{}", host, ntohs(in->sin_port));
    }
    case AF_INET6: {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
      if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
        // An IPv4 address carried in IPv6 is written in its IPv4 form.
        ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], host, sizeof host);
        return fmt::format("{}:{}", host, ntohs(in6->sin6_port));
      }
      ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
      std::string h = host;
      // A scoped address needs its interface to be usable, as in "[fe80::1%eth0]:80". If the
      // interface has no name any more, its number is written instead.
      if (in6->sin6_scope_id != 0) {
        char ifname[IF_NAMESIZE] = {};
        if (::if_indextoname(in6->sin6_scope_id, ifname) != nullptr) {
          h += "%" + std::string(ifname);
        } else {
          h += "%" + std::to_string(in6->sin6_scope_id);
        }
      }
      return fmt::format("[{}]:{}", h, ntohs(in6->sin6_port));
    }
    case AF_UNIX: {
      const auto* un = reinterpret_cast<const sockaddr_un*>(&addr);
      // The length of the name is known only from the len the kernel returned; an unnamed socket
      // has nothing after the family, so n is 0.
      std::size_t n = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
      if (n == 0) return "";
      if (un->sun_path[0] == '\0') return "@" + std::string(un->sun_path + 1, n - 1);  // abstract name
      // The returned length may count the terminating null, so the path ends at the first null or
      // after n bytes.
      return std::string(un->sun_path, ::strnlen(un->sun_path, n));
    }
    default:
      return "";
  }
}

platform::Result<std::vector<Listener>> Listeners(bool unsetEnv) {
  // Children must not inherit the variables, whatever the outcome.
  struct Unset {
    // False leaves the variables in place on every path.
    bool on;
    ~Unset() {
      if (on) {
        ::unsetenv("LISTEN_PID");
        ::unsetenv("LISTEN_FDS");
      }
    }
  } unset{unsetEnv};

  const std::string pidText = envValue("LISTEN_PID");
  if (pidText.empty()) return std::vector<Listener>{};
  auto pid = parseDecimal(pidText);
  if (!pid) return fail(wrap(kOp, pid.error()));
  // The variables can reach a process they were not meant for, whose descriptors 3 and up are then
  // something else. That is an error rather than an empty list, and it is found before LISTEN_FDS
  // is looked at.
  if (*pid != ::getpid()) {
    return fail(fmt::format("{}: mismatch PID, got {}, want {}", kOp, *pid, static_cast<long long>(::getpid())));
  }

  const std::string fdsText = envValue("LISTEN_FDS");
  if (fdsText.empty()) return std::vector<Listener>{};
  auto count = parseDecimal(fdsText);
  if (!count) {
    return fail(wrap(fmt::format("{}: invalid LISTEN_FDS value {}", kOp, fdsText), count.error()));
  }
  // The upper bound keeps 3 + n below from overflowing 64 bits.
  if (*count < 0 || *count > std::numeric_limits<std::int64_t>::max() - 3) {
    return fail(fmt::format("{}: invalid LISTEN_FDS value {}", kOp, *count));
  }

  std::vector<Listener> out;
  for (std::int64_t n = 0; n < *count; ++n) {
    std::int64_t fd64 = 3 + n;
    // The count may exceed what an int holds: n = 2147483645 would give 2147483648. No descriptor
    // can have such a number, so it is reported like one that is not open.
    if (fd64 > std::numeric_limits<int>::max()) {
      return fail(wrap(kOp, platform::syscallError("fcntl", EBADF)));
    }
    int fd = static_cast<int>(fd64);
    // Fails with EBADF when nothing is open at this number, so a count that is too high is an
    // error and not a shorter list.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) return fail(wrap(kOp, platform::syscallError("fcntl", errno)));
    // Set on the inherited descriptor itself, since the duplicate's own flag does not cover it;
    // otherwise programs started later would inherit the socket.
    if ((flags & FD_CLOEXEC) == 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
      return fail(wrap(kOp, platform::syscallError("fcntl", errno)));
    }
    auto l = fileListener(fd);
    if (!l) return fail(wrap(kOp, l.error()));
    out.push_back(std::move(*l));
  }
  return out;
}

}  // namespace lib::systemd
