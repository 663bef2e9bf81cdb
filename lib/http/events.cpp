/*
 * Carries events from publishers to clients over long-lived connections. EventHub::Publish copies
 * an event into the queue of each matching Subscription, and Next hands it to the thread waiting
 * there; SSEConn formats events as text and writes them out. SSEStreams gives each connection one
 * thread for the endpoint's Call and another for keep-alive comments. Close and drop hooks run
 * after the locks of these classes are released, because they may call back into them.
 */
#include "lib/http/events.hpp"

#include <algorithm>
#include <condition_variable>

#include <fmt/format.h>

#include "lib/http/internal.hpp"
#include "platform/fmt/ascii.hpp"

namespace lib::http {

Result<void> SSEConn::WriteRaw(std::string_view data) {
  // The error is kept until bufrwMtx is released, since markClosed runs a hook that may itself use
  // this stream.
  std::optional<platform::Error> failed;
  {
    std::lock_guard lock(bufrwMtx);
    if (!conn || closed_.load()) return platform::fail("WriteRaw: connection closed");
    if (auto r = conn->Write(data); !r) failed = r.error();
  }
  if (failed) {
    markClosed();
    return platform::fail(platform::wrap("WriteRaw", *failed));
  }
  return {};
}

// Swapping the hook out under hookMu lets it run once, even when a failed write is followed by
// Close. closed_ is set under the same lock, so OnClose either stores its hook before the swap or
// sees the flag and runs the hook itself.
void SSEConn::markClosed() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hookMu);
    closed_.store(true);
    hook.swap(onClose_);
  }
  if (hook) hook();
}

void SSEConn::OnClose(std::function<void()> hook) {
  {
    std::lock_guard lock(hookMu);
    if (!closed_.load()) {
      onClose_ = std::move(hook);
      return;
    }
  }
  hook();
}

// Event "msg" with data "a\nb" and id "7" gives the lines event:msg, data:a, data:b, id:7 and an
// empty one. They go out in a single WriteRaw, so a keep-alive comment from the other thread
// cannot land between them.
Result<void> SSEConn::WriteEvent(std::string_view event, std::string_view data, std::optional<std::string_view> id) {
  event = platform::trimSpace(event);
  if (data.empty()) return {};
  std::string out;
  out.reserve(data.size() + 32);
  if (!event.empty()) {
    out += "event:";
    out += event;
    out += "\n";
  }
  while (true) {
    std::size_t nl = data.find('\n');
    out += "data:";
    out += data.substr(0, nl);
    out += "\n";
    if (nl == std::string_view::npos) break;
    data = data.substr(nl + 1);
  }
  if (id) {
    out += "id:";
    out += *id;
    out += "\n";
  }
  out += "\n";
  auto r = WriteRaw(out);
  if (!r) return platform::fail(platform::wrap("WriteEvent", r.error()));
  return {};
}

Result<void> SSEConn::WriteRetry(Duration d) {
  std::lock_guard lock(bufrwMtx);
  if (!conn) return platform::fail("WriteRetry: connection closed");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  auto r = conn->Write(fmt::format("retry:{}\n\n", ms));
  if (!r) return platform::fail(platform::wrap("WriteRetry", r.error()));
  return {};
}

void SSEConn::Close() {
  // Shutting the socket down needs no lock and is safe while another thread
  // writes: the write fails, and the descriptor stays valid until the stream
  // is destroyed.
  if (conn) conn->Close();
  markClosed();
}

std::optional<Event> Subscription::Next() {
  std::unique_lock lock(mu);
  ready.wait(lock, [&] { return closed || dropped || !queue.empty(); });
  // Ending wins over pending events: whatever is still queued is not delivered.
  if (closed || dropped) return std::nullopt;
  Event ev = std::move(queue.front());
  queue.pop_front();
  return ev;
}

void Subscription::Close() {
  {
    std::lock_guard lock(mu);
    closed = true;
  }
  ready.notify_all();
}

bool Subscription::Dropped() const {
  std::lock_guard lock(mu);
  return dropped;
}

bool Subscription::push(const Event& ev, std::size_t bound) {
  bool kept;
  {
    std::lock_guard lock(mu);
    // A closed subscription is not an overflow: true keeps the hub from running its drop hook, and
    // the entry stays until Unsubscribe or CloseAll.
    if (closed) return true;
    // With a bound of 256, the event that finds 256 waiting ends the subscription. Clearing the
    // queue frees its memory at once, without waiting for the slow reader.
    if (queue.size() >= bound) {
      dropped = true;
      queue.clear();
    } else if (!dropped) {
      queue.push_back(ev);
    }
    kept = !dropped;
  }
  ready.notify_all();
  return kept;
}

std::shared_ptr<Subscription> EventHub::Subscribe(std::vector<std::string> topics, std::function<void()> onDrop) {
  auto sub = std::make_shared<Subscription>(std::move(topics));
  std::lock_guard lock(mu);
  subs.push_back({sub, std::move(onDrop)});
  return sub;
}

// A Publish that has already taken the drop hook may still run it after this returns, so whatever
// the hook uses must live on until then.
void EventHub::Unsubscribe(const std::shared_ptr<Subscription>& sub) {
  std::lock_guard lock(mu);
  std::erase_if(subs, [&](const entry& e) { return e.sub == sub; });
}

void EventHub::Publish(std::string_view topic, const Event& ev) {
  std::vector<std::function<void()>> drops;
  {
    std::lock_guard lock(mu);
    for (auto it = subs.begin(); it != subs.end();) {
      const auto& topics = it->sub->Topics();
      const bool wanted = topic.empty() || std::find(topics.begin(), topics.end(), topic) != topics.end();
      // push locks the subscription while the hub's lock is held, so code holding a subscription's
      // lock must not call the hub.
      if (wanted && !it->sub->push(ev, bound_)) {
        if (it->onDrop) drops.push_back(std::move(it->onDrop));
        it = subs.erase(it);
        continue;
      }
      ++it;
    }
  }
  // Closing a dropped stream happens outside the lock: it may take the
  // stream's own locks.
  for (auto& drop : drops) drop();
}

void EventHub::CloseAll() {
  // Taking the list out first lets the subscriptions be closed without the hub's lock; their drop
  // hooks do not run.
  std::vector<entry> all;
  {
    std::lock_guard lock(mu);
    all.swap(subs);
  }
  for (auto& e : all) e.sub->Close();
}

std::size_t EventHub::Count() const {
  std::lock_guard lock(mu);
  return subs.size();
}

void SSEStreams::Start(std::unique_ptr<lib::http::Conn> conn, const Request& r, const SSEEndpoint& ep) {
  // If writing the head fails, the stream is already closed when Call starts: its event writes
  // fail, and a hook it passes to OnClose runs at once.
  auto sc = std::make_shared<SSEConn>(std::move(conn));
  sc->HTTPRequest = r;
  (void)sc->WriteRaw(
      "HTTP/1.1 200 OK\r\n"
      "content-type: text/event-stream\r\n"
      "cache-control: no-cache\r\n"
      "\r\n");
  Duration interval = ep.KeepAliveInterval;
  if (interval < minKeepAlive) interval = minKeepAlive;
  std::function<void(SSEConn&)> callback = ep.Call;

  // Held until st.thread is assigned, so the new thread cannot report done before its handle is
  // stored.
  std::lock_guard lock(mu);
  reap();
  streams.emplace_back();
  stream& st = streams.back();
  st.conn = sc;
  // The list never moves its elements, even when spliced, so stp stays valid until the stream is
  // erased, after its thread was joined.
  st.thread = std::thread([this, sc, interval, callback, stp = &st] {
    std::mutex endMu;
    std::condition_variable endCv;
    bool ended = false;  // guarded by endMu
    std::thread keepAlive([&] {
      std::unique_lock lock(endMu);
      for (;;) {
        if (endCv.wait_for(lock, interval, [&] { return ended; })) return;
        // Writing without endMu lets the stream's thread set ended even while this write is
        // blocked.
        lock.unlock();
        // A failed comment also reveals a client that has gone: WriteRaw then runs the close hook,
        // which can wake a Call waiting for events.
        bool ok = sc->WriteRaw(":\n\n").has_value();
        lock.lock();
        if (!ok) return;
      }
    });
    callback(*sc);
    // Closing before the join makes a blocked keep-alive write fail; the join is needed because
    // that thread uses the locals above.
    sc->Close();
    {
      std::lock_guard lock(endMu);
      ended = true;
    }
    endCv.notify_all();
    keepAlive.join();
    std::lock_guard lock(mu);
    stp->done = true;
  });
}

// A thread cannot join itself, so ended ones wait for the next Start or for CloseAndWait. Joining
// under mu does not deadlock, since setting done was the last thing the thread needed the lock
// for.
void SSEStreams::reap() {
  for (auto it = streams.begin(); it != streams.end();) {
    if (it->done) {
      it->thread.join();
      it = streams.erase(it);
    } else {
      ++it;
    }
  }
}

void SSEStreams::CloseAll() {
  std::lock_guard lock(mu);
  for (auto& st : streams) st.conn->Close();
}

void SSEStreams::CloseAndWait() {
  std::list<stream> all;
  {
    std::lock_guard lock(mu);
    for (auto& st : streams) st.conn->Close();
    // The joins must happen without mu, because each ending thread takes it to set its done flag.
    all.splice(all.end(), streams);
  }
  for (auto& st : all) {
    if (st.thread.joinable()) st.thread.join();
  }
}

}  // namespace lib::http
