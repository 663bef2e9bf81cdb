// HTTPServer: the HTTP/1.1 transport under the framework. It listens on an
// address or serves an already-open listening socket, runs handlers on a
// pool of threads (one event loop per three hardware threads), keeps connections
// alive and answers pipelined requests in order, bounds reads and writes by
// time-outs, header and body size, and shuts down gracefully.
//
// Handlers run on the pool's threads; a handler that blocks holds up the
// other connections of its thread, so long-lived work (event streams) takes
// the connection over (ResponseWriter::Hijack) and continues elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/types.hpp"

namespace lib::http {

// An owned listening socket. Empty (fd -1) means "open one on the address".
class Listener {
 public:
  Listener() = default;
  // Adopts an already listening socket descriptor (socket activation).
  explicit Listener(int fd) : fd_(fd) {}
  Listener(Listener&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Listener& operator=(Listener&& o) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Binds and listens on "host:port" (":80" for every interface, "[::1]:0"
  // for a free port on ::1). "listen tcp <addr>: <cause>" on failure.
  static Result<Listener> Listen(std::string_view address);

  int fd() const { return fd_; }
  bool empty() const { return fd_ < 0; }
  // Gives up ownership.
  int release() { return std::exchange(fd_, -1); }
  // The bound address as "host:port" ("127.0.0.1:34567", "[::1]:80").
  std::string Addr() const;
  // The bound port, 0 when unknown.
  int Port() const;

 private:
  int fd_ = -1;
};

// Serve and ListenAndServe return this after Shutdown or Close.
inline constexpr std::string_view ErrServerClosed = "http: Server closed";
bool IsServerClosed(const Error& err);

class HTTPServer {
 public:
  HTTPServer();
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Set before serving.
  std::string Addr;                  // for ListenAndServe
  HandlerFunc Handler;               // required
  Duration ReadTimeout{};            // whole request (header and body); 0: none
  Duration WriteTimeout{};           // whole response; 0: none
  std::size_t MaxHeaderBytes = 0;    // request line and header; 0: 1 MiB
  std::uint64_t MaxBodyBytes = 0;    // 0: 64 MiB
  unsigned Threads = 0;              // 0: a third of the hardware threads, at least 1
  // How long an event loop that has run out of work keeps polling for more
  // before it sleeps; 0: it sleeps at once.
  Duration IdlePoll = std::chrono::microseconds(50);
  // Connections open at once; one more is closed as soon as it is
  // accepted. 0: the process's limit of open files less head-room for the
  // files the handlers open.
  std::size_t MaxConnections = 0;
  // Asked once a request's header is in, when it announces a body: false
  // has the request refused with 413 before any of the body is read.
  // null: every request may have one (up to MaxBodyBytes).
  std::function<bool(const Request&)> AcceptsBody;
  // The server's own error messages (accept failures); null: standard log.
  std::function<void(std::string_view)> ErrorLog;

  // Listens on Addr and serves until Shutdown or Close.
  Result<void> ListenAndServe();
  // Serves the listener (taking ownership) until Shutdown or Close, which
  // make it return ErrServerClosed.
  Result<void> Serve(Listener listener);
  // Stops accepting, closes idle connections, lets requests in progress
  // finish (their connections then close) and returns when none is left, or
  // closes what is left after limit with "context deadline exceeded".
  Result<void> Shutdown(Duration limit);
  // Closes the listener and every connection at once.
  Result<void> Close();
  // Called (each on its own thread) when Shutdown starts.
  void RegisterOnShutdown(std::function<void()> f);
  void SetKeepAlivesEnabled(bool on);
  // The bound address once serving ("127.0.0.1:34567"), else "".
  std::string ListenAddr() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace lib::http
