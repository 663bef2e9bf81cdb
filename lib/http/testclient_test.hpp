// Test helpers: a blocking HTTP/1.1 client over loopback, a recording
// response writer, a temporary directory, and a server running on a free
// port of 127.0.0.1 for the length of a test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lib/http/server.hpp"

namespace lib::http::testing {

struct Response {
  int status = 0;
  Headers header;
  std::string body;
  bool ok = false;  // a whole response was read
};

// One connection to 127.0.0.1:port; every read waits at most 5 s.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one response; head: the request was HEAD (no body follows).
  Response read(bool head = false) {
    Response r;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return r;
    }
    std::string headText = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    std::size_t eol = headText.find("\r\n");
    std::string line = headText.substr(0, eol);
    if (line.size() < 12) return r;
    r.status = std::stoi(line.substr(9, 3));
    std::size_t pos = eol == std::string::npos ? headText.size() : eol + 2;
    while (pos < headText.size()) {
      std::size_t e = headText.find("\r\n", pos);
      if (e == std::string::npos) e = headText.size();
      std::string f = headText.substr(pos, e - pos);
      std::size_t c = f.find(':');
      std::string v = f.substr(c + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.header.Add(f.substr(0, c), v);
      pos = e + 2;
    }
    if (head || r.status == 204 || r.status == 304 || r.status < 200) {
      r.ok = true;
      return r;
    }
    if (r.header.Has("Content-Length")) {
      std::size_t n = std::stoul(std::string(r.header.Get("Content-Length")));
      while (buf_.size() < n) {
        if (!fill()) return r;
      }
      r.body = buf_.substr(0, n);
      buf_.erase(0, n);
    } else {
      while (fill()) {
      }
      r.body = std::move(buf_);
      buf_.clear();
    }
    r.ok = true;
    return r;
  }

  // True when the server closed the connection (within 5 s).
  bool closedByPeer() {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  std::string& buffered() { return buf_; }
  int fd() const { return fd_; }

  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

// A server-sent event stream read from a GET on its own connection.
class EventStream {
 public:
  struct Event {
    std::string name, data;
  };
  EventStream(int port, std::string_view target) : c_(port) {
    c_.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
    while ((c_.buffered().find("\r\n\r\n")) == std::string::npos) {
      if (!c_.fill()) return;
    }
    const std::string& b = c_.buffered();
    ok_ = b.starts_with("HTTP/1.1 200");
    c_.buffered().erase(0, b.find("\r\n\r\n") + 4);
    // The stream's first block (its retry time) is written once the
    // server listens for events: nothing published later is missed.
    while (ok_ && c_.buffered().find("\n\n") == std::string::npos) {
      if (!c_.fill()) ok_ = false;
    }
  }
  bool ok() const { return ok_; }
  // The next event (comments and retry lines skipped); nullopt when the
  // stream ends or nothing comes within the socket's 5 s.
  std::optional<Event> next() {
    for (;;) {
      std::string& b = c_.buffered();
      std::size_t end = b.find("\n\n");
      if (end == std::string::npos) {
        if (!c_.fill()) return std::nullopt;
        continue;
      }
      std::string block = b.substr(0, end + 1);
      b.erase(0, end + 2);
      Event ev;
      for (std::size_t pos = 0; pos < block.size();) {
        std::size_t nl = block.find('\n', pos);
        std::string line = block.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.starts_with("event:")) ev.name = line.substr(6);
        if (line.starts_with("data:")) ev.data += (ev.data.empty() ? "" : "\n") + line.substr(5);
      }
      if (!ev.name.empty() || !ev.data.empty()) return ev;
    }
  }
  // The next event named name, skipping others; nullopt as for next.
  std::optional<Event> next(std::string_view name) {
    while (auto ev = next()) {
      if (ev->name == name) return ev;
    }
    return std::nullopt;
  }
  Client& client() { return c_; }

 private:
  Client c_;
  bool ok_ = false;
};

// GET (or another method) on a fresh connection.
inline Response request(int port, std::string_view method, std::string_view target, std::string_view extra = "",
                        std::string_view body = "") {
  Client c(port);
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" +
                    std::string(extra);
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  c.send(req);
  return c.read(method == "HEAD");
}

// Records what a handler answers, for calls without a connection.
class Recorder final : public ResponseWriter {
 public:
  Headers& Header() override { return header; }
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  Result<std::size_t> Write(std::string_view d) override {
    if (status == 0) status = 200;
    body.append(d);
    return d.size();
  }
  Result<void> WriteShared(std::shared_ptr<const void>, std::string_view d) override {
    (void)Write(d);
    return {};
  }
  Result<std::unique_ptr<Conn>> Hijack() override { return platform::fail("Recorder cannot hand over"); }

  int status = 0;
  Headers header;
  std::string body;
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/http-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  // Writes a file (parents created); sec >= 0 sets its modification time.
  std::string file(const std::string& rel, const std::string& content, long sec = -1) const {
    std::string p = root_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    if (sec >= 0) {
      timespec ts[2] = {{sec, 0}, {sec, 0}};
      ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
    }
    return p;
  }
  void dir(const std::string& rel) const { std::filesystem::create_directories(root_ + "/" + rel); }

 private:
  std::string root_;
};

// A transport with few threads and the given time-outs.
inline std::shared_ptr<HTTPServer> testConn(Duration readTimeout = std::chrono::seconds(5),
                                            Duration writeTimeout = std::chrono::seconds(5)) {
  auto c = std::make_shared<HTTPServer>();
  c->ReadTimeout = readTimeout;
  c->WriteTimeout = writeTimeout;
  c->MaxHeaderBytes = 1048576;
  c->Threads = 2;
  return c;
}

// A Server on a free port of 127.0.0.1, started on construction (after
// setup registered its routes) and stopped on destruction.
class Running {
 public:
  explicit Running(ServerOptions opts, const std::function<void(Server&)>& setup = {}) {
    auto l = Listener::Listen("127.0.0.1:0");
    EXPECT_TRUE(l.has_value());
    port = l->Port();
    opts.Listener = std::move(*l);
    if (!opts.Conn) opts.Conn = testConn();
    auto s = Server::NewServer(std::move(opts));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    srv = std::move(*s);
    if (setup) setup(*srv);
    thread = std::thread([this] { result = srv->Start(); });
  }
  ~Running() { stop(); }
  void stop() {
    if (!thread.joinable()) return;
    (void)srv->Stop(Duration(0));
    thread.join();
  }

  int port = 0;
  std::unique_ptr<Server> srv;
  std::thread thread;
  Result<void> result;
};

}  // namespace lib::http::testing
