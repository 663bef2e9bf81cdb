// Server-sent events: a stream of events over a connection taken over from
// the transport, the endpoint that feeds it, and the set of streams a
// server runs (each on a thread of its own, with keep-alive comments).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

  // Ends the stream: later writes fail, and the close hook runs.
  void Close();
  // True once the stream was closed or a write on it failed.
  bool Closed() const { return closed_.load(); }
  // Runs hook once when the stream closes or a write fails (at once when
  // that has happened already), so that whoever waits to feed the stream
  // wakes up.
  void OnClose(std::function<void()> hook);

 private:
  void markClosed();

  std::unique_ptr<lib::http::Conn> conn;
  std::mutex bufrwMtx;  // serialises every write on conn
  std::atomic<bool> closed_{false};
  std::mutex hookMu;  // guards onClose_
  std::function<void()> onClose_;
};

// One event for the subscribers of an EventHub.
struct Event {
  std::string name;
  std::string data;
};

// A subscriber's pending events. The hub appends, the subscriber's own
// stream takes them in order; a subscriber more than the hub's bound
// behind is dropped (Dropped), so that a client that never reads costs a
// bounded amount of memory and never holds up the others.
class Subscription {
 public:
  explicit Subscription(std::vector<std::string> topics) : topics_(std::move(topics)) {}

  // The next event, waiting until one comes or the subscription ends
  // (closed or dropped: nullopt).
  std::optional<Event> Next();
  // Ends the subscription: Next returns nullopt from now on.
  void Close();
  bool Dropped() const;
  // The topics this subscriber receives besides those sent to everyone.
  const std::vector<std::string>& Topics() const { return topics_; }

 private:
  friend class EventHub;
  // Appends ev unless the queue holds bound events already; false (and
  // the subscription dropped) then.
  bool push(const Event& ev, std::size_t bound);

  const std::vector<std::string> topics_;
  mutable std::mutex mu;  // guards queue, closed and dropped
  std::condition_variable ready;
  std::deque<Event> queue;
  bool closed = false;
  bool dropped = false;
};

// Publishes events to subscribers by topic. Publish never blocks on a
// subscriber: each has a queue of at most `bound` events, and one that
// overflows is dropped (its onDrop hook closes its stream).
class EventHub {
 public:
  explicit EventHub(std::size_t bound = 256) : bound_(bound) {}
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // A subscriber of the given topics; onDrop runs when it overflows.
  std::shared_ptr<Subscription> Subscribe(std::vector<std::string> topics, std::function<void()> onDrop = {});
  void Unsubscribe(const std::shared_ptr<Subscription>& sub);
  // Sends ev to the subscribers of topic, or to every one for an empty topic.
  void Publish(std::string_view topic, const Event& ev);
  // Ends every subscription (their streams then end).
  void CloseAll();
  std::size_t Count() const;

 private:
  struct entry {
    std::shared_ptr<Subscription> sub;
    std::function<void()> onDrop;
  };
  const std::size_t bound_;
  mutable std::mutex mu;  // guards subs
  std::vector<entry> subs;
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
