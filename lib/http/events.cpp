#include "lib/http/events.hpp"

#include <condition_variable>

#include <fmt/format.h>

#include "lib/http/internal.hpp"
#include "platform/fmt/ascii.hpp"

namespace lib::http {

Result<void> SSEConn::WriteRaw(std::string_view data) {
  std::lock_guard lock(bufrwMtx);
  if (!conn) return platform::fail("WriteRaw: connection closed");
  auto r = conn->Write(data);
  if (!r) return platform::fail(platform::wrap("WriteRaw", r.error()));
  return {};
}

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
}

void SSEStreams::Start(std::unique_ptr<lib::http::Conn> conn, const Request& r, const SSEEndpoint& ep) {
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

  std::lock_guard lock(mu);
  reap();
  streams.emplace_back();
  stream& st = streams.back();
  st.conn = sc;
  st.thread = std::thread([this, sc, interval, callback, stp = &st] {
    std::mutex endMu;
    std::condition_variable endCv;
    bool ended = false;  // guarded by endMu
    std::thread keepAlive([&] {
      std::unique_lock lock(endMu);
      for (;;) {
        if (endCv.wait_for(lock, interval, [&] { return ended; })) return;
        lock.unlock();
        bool ok = sc->WriteRaw(":\n\n").has_value();
        lock.lock();
        if (!ok) return;
      }
    });
    callback(*sc);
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
    all.splice(all.end(), streams);
  }
  for (auto& st : all) {
    if (st.thread.joinable()) st.thread.join();
  }
}

}  // namespace lib::http
