// Server-sent events: a stream of events over a connection taken over from
// the transport, the endpoint that feeds it, and the set of streams a
// server runs (each on a thread of its own, with keep-alive comments).
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "lib/http/types.hpp"

namespace lib::http {

// Streams never send keep-alive comments more often than this.
inline constexpr auto minKeepAlive = std::chrono::seconds(5);

// A stream of server-sent events over a connection taken over from the
// transport.
class SSEConn {
 public:
  SSEConn() = default;
  // A stream over a connection already past its handshake.
  explicit SSEConn(std::unique_ptr<lib::http::Conn> c) : conn(std::move(c)) {}

  Request HTTPRequest;

  // "event:<name>", one "data:" line per data line, "id:<id>" when given,
  // then an empty line. Empty data writes nothing.
  Result<void> WriteEvent(std::string_view event, std::string_view data,
                          std::optional<std::string_view> id = std::nullopt);
  // Writes the bytes as they are.
  Result<void> WriteRaw(std::string_view data);
  // "retry:<milliseconds>" and an empty line.
  Result<void> WriteRetry(Duration d);

  // Ends the stream: later writes fail.
  void Close();

 private:
  std::unique_ptr<lib::http::Conn> conn;
  std::mutex bufrwMtx;  // serialises every write on conn
};

struct SSEEndpoint {
  std::function<void(SSEConn&)> Call;  // required; the stream closes when it returns
  std::string Path;
  Duration KeepAliveInterval{};  // at least 5 s
};

// The event streams of a server. Each runs its endpoint's Call on a thread
// of its own, so that the transport's event loop stays free, with a
// keep-alive thread writing comments beside it.
class SSEStreams {
 public:
  SSEStreams() = default;
  SSEStreams(const SSEStreams&) = delete;
  SSEStreams& operator=(const SSEStreams&) = delete;
  ~SSEStreams() { CloseAndWait(); }

  // Takes over a connection whose request has been accepted: writes the
  // event-stream answer head and starts the endpoint's Call on r.
  void Start(std::unique_ptr<lib::http::Conn> conn, const Request& r, const SSEEndpoint& ep);
  // Closes every stream's connection: their writes fail from now on.
  void CloseAll();
  // Closes every stream and waits for their threads to end.
  void CloseAndWait();

 private:
  struct stream {
    std::shared_ptr<SSEConn> conn;
    std::thread thread;
    bool done = false;  // guarded by mu
  };
  // Joins and drops the streams that have ended; mu held.
  void reap();

  std::mutex mu;  // guards streams and each stream's done flag
  std::list<stream> streams;
};

}  // namespace lib::http
