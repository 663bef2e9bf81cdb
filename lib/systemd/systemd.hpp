// Socket activation: listening sockets opened by a service manager and
// inherited as descriptors 3, 4, ... with LISTEN_PID naming the process they
// are meant for and LISTEN_FDS their count.
#pragma once

#include <string>
#include <vector>

#include "platform/errors/errors.hpp"

namespace lib::systemd {

// Owns one listening socket descriptor (its own duplicate of the inherited
// one) and closes it unless released.
class Listener {
 public:
  Listener() = default;
  explicit Listener(int fd) : fd_(fd) {}
  ~Listener();
  Listener(Listener&& other) noexcept : fd_(other.release()) {}
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_; }
  // Gives up ownership: the caller closes the descriptor.
  int release();

  // The local address as "host:port": "127.0.0.1:6320", "[::1]:80",
  // "0.0.0.0:6320"; for a Unix socket its path. Empty when unknown.
  std::string LocalAddress() const;

 private:
  int fd_ = -1;
};

// The inherited listeners, in descriptor order; none when LISTEN_PID or
// LISTEN_FDS is absent or empty. With unsetEnv, LISTEN_PID and LISTEN_FDS are
// removed from the environment before returning, on every path.
platform::Result<std::vector<Listener>> Listeners(bool unsetEnv);

}  // namespace lib::systemd
