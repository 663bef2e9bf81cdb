#include "lib/http/transport.hpp"

#include "lib/http/address.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "lib/http/hosts.hpp"
#include "lib/http/request_parser.hpp"
#include "platform/log/log.hpp"

namespace lib::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t defaultMaxHeaderBytes = 1 << 20;
constexpr std::uint64_t defaultMaxBodyBytes = 64ull << 20;
// How long a closing connection keeps reading (and discarding) what the
// client still sends, so that the final answer is not lost to a reset.
constexpr auto lingerTime = std::chrono::milliseconds(500);

// Connections allowed at once by default: the limit of open files less a
// quarter (at least 64) kept for the files, pipes and watches the program
// itself opens.
std::size_t defaultMaxConnections() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 65536;
  const auto limit = static_cast<std::size_t>(rl.rlim_cur);
  const std::size_t reserve = std::max<std::size_t>(64, limit / 4);
  return limit > reserve + 16 ? limit - reserve : 16;
}

std::string sockaddrText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(a->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(a->sin6_port));
  }
  return "";
}

// "Date" header value for the current second, cached per thread.
std::string_view httpDate() {
  thread_local std::time_t last = 0;
  thread_local char buf[64];
  thread_local std::size_t len = 0;
  std::time_t now = std::time(nullptr);
  if (now != last || len == 0) {
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    len = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    last = now;
  }
  return {buf, len};
}

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c >= 0x7f || c == ':') return false;
  }
  return true;
}

// Appends a header value with line breaks and NULs turned into blanks, so
// that no value can start a new header line.
void appendValue(std::string& out, std::string_view v) {
  for (char c : v) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
}

}  // namespace

// Listener

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Listener> Listener::Listen(std::string_view address) {
  auto failWith = [&](int err) {
    return platform::fail(platform::wrap(fmt::format("listen tcp {}", address), platform::syscallError("bind", err)));
  };
  auto split = SplitHostPort(address);
  if (!split) return platform::fail(fmt::format("listen tcp {}: address {}: {}", address, address, split.error().message()));
  std::string host = std::move(split->host);
  std::string port = std::move(split->port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const bool any = host.empty();
  if (any) hints.ai_family = AF_INET6;
  int rc = ::getaddrinfo(any ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0 && any) {
    hints.ai_family = AF_INET;
    rc = ::getaddrinfo(nullptr, port.c_str(), &hints, &res);
  }
  if (rc != 0) return platform::fail(fmt::format("listen tcp {}: lookup {}: {}", address, host, ::gai_strerror(rc)));
  int lastErr = EADDRNOTAVAIL;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ai->ai_family == AF_INET6 && any) {
      int zero = 0;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    }
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      ::freeaddrinfo(res);
      return Listener(fd);
    }
    lastErr = errno;
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return failWith(lastErr);
}

std::string Listener::Addr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return sockaddrText(ss);
}

int Listener::Port() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

bool IsServerClosed(const Error& err) { return err.message() == ErrServerClosed; }

namespace {

// Runs an event loop until it is stopped or has no work left. A loop that
// runs out of work keeps polling (without blocking) for up to poll before
// it sleeps: putting a thread to sleep and waking it when the next request
// arrives costs more CPU than serving a small file, above all in a virtual
// machine, and under load that request usually comes within microseconds.
void runLoop(asio::io_context& ctx, Duration poll) {
  if (poll.count() <= 0) {
    ctx.run();
    return;
  }
  using clock = std::chrono::steady_clock;
  auto lastWork = clock::now();
  for (;;) {
    if (ctx.poll() > 0) {
      lastWork = clock::now();
      continue;
    }
    if (ctx.stopped()) return;
    if (clock::now() - lastWork < poll) continue;
    if (ctx.run_one() == 0) return;
    lastWork = clock::now();
  }
}

}  // namespace

// The server

namespace {
struct Session;
}

struct HTTPServer::Impl : std::enable_shared_from_this<HTTPServer::Impl> {
  // Settings copied from the HTTPServer when serving starts.
  HandlerFunc handler;
  Duration readTimeout{}, writeTimeout{};
  std::size_t maxHeader = defaultMaxHeaderBytes;
  std::uint64_t maxBody = defaultMaxBodyBytes;
  std::function<void(std::string_view)> errorLog;
  std::function<bool(const Request&)> acceptsBody;
  std::size_t maxConns = 0;
  // When a refused connection was last logged (ctxs[0] thread only).
  std::chrono::steady_clock::time_point refusedLogged{};
  std::uint64_t refusedSince = 0;  // refused connections not yet logged
  std::atomic<bool> keepAlives{true};
  std::atomic<bool> shuttingDown{false};

  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  bool serving = false;
  bool closed = false;         // Shutdown or Close was called
  bool stopRequested = false;  // Serve is to tear down its event loops
  std::vector<std::unique_ptr<asio::io_context>> ctxs;
  std::unique_ptr<tcp::acceptor> acceptor;  // used on ctxs[0] only
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::vector<std::function<void()>> onShutdown;
  std::string listenAddr;
  std::size_t nextCtx = 0;  // round robin for accepted connections (ctxs[0] thread only)

  void logf(std::string_view msg) {
    if (errorLog) {
      errorLog(std::string(msg) + "\n");
    } else {
      platform::log::Print(msg);
    }
  }

  void startAccept();
  // Notes a connection closed for being one too many, logging at most once
  // a second how many were.
  void logRefused();
  void unregister(Session* s) {
    std::lock_guard lock(mu);
    sessions.erase(s);
    if (sessions.empty()) cv.notify_all();
  }
  template <class F>
  void eachSession(F f);
  void requestStop() {
    std::lock_guard lock(mu);
    stopRequested = true;
    cv.notify_all();
  }
};

namespace {

// A response body piece: bytes owned here, or bytes kept alive by keep.
struct Piece {
  std::string own;
  std::shared_ptr<const void> keep;
  std::string_view ext;
  bool isExt = false;
  int fd = -1;  // a file range: fd, from off, ext.size() bytes long (ext.data() unused)
  std::int64_t off = 0;
  std::size_t fileLen = 0;
  std::string_view view() const { return isExt ? ext : std::string_view(own); }
};

struct Session;

class ResponseImpl final : public ResponseWriter {
 public:
  ResponseImpl(Session& s, bool head) : s_(s), head_(head) {}

  Headers& Header() override {
    if (status_ == 0) return hdr_;
    // Changes after the head was written are not sent.
    if (!late_) late_ = hdr_;
    return *late_;
  }
  void WriteHeader(int status) override {
    if (status_ != 0 || hijacked_) return;
    if (status < 100 || status > 999) status = 500;
    status_ = status;
  }
  Result<std::size_t> Write(std::string_view data) override {
    if (hijacked_) return platform::fail("http: connection has been hijacked");
    if (status_ == 0) WriteHeader(200);
    if (!bodyAllowed() || data.empty()) return data.size();
    if (pieces_.empty() || pieces_.back().isExt) pieces_.emplace_back();
    pieces_.back().own.append(data);
    bodyLen_ += data.size();
    return data.size();
  }
  Result<void> WriteShared(std::shared_ptr<const void> keep, std::string_view data) override {
    if (hijacked_) return platform::fail("http: connection has been hijacked");
    if (status_ == 0) WriteHeader(200);
    if (!bodyAllowed() || data.empty()) return {};
    Piece p;
    p.keep = std::move(keep);
    p.ext = data;
    p.isExt = true;
    pieces_.push_back(std::move(p));
    bodyLen_ += data.size();
    return {};
  }
  Result<void> WriteFile(std::shared_ptr<const void> keep, int fd, std::int64_t off, std::size_t n) override {
    if (hijacked_) return platform::fail("http: connection has been hijacked");
    if (status_ == 0) WriteHeader(200);
    if (!bodyAllowed() || n == 0) return {};
    Piece p;
    p.keep = std::move(keep);
    p.isExt = true;
    p.fd = fd;
    p.off = off;
    p.fileLen = n;
    pieces_.push_back(std::move(p));
    bodyLen_ += n;
    return {};
  }
  Result<std::unique_ptr<Conn>> Hijack() override;

  bool bodyAllowed() const { return !(status_ < 200 || status_ == 204 || status_ == 304); }

  Session& s_;
  bool head_;
  Headers hdr_;
  std::optional<Headers> late_;
  int status_ = 0;
  bool hijacked_ = false;
  std::vector<Piece> pieces_;
  std::size_t bodyLen_ = 0;
};

struct Session : std::enable_shared_from_this<Session> {
  using clock = std::chrono::steady_clock;

  Session(std::shared_ptr<HTTPServer::Impl> srv, tcp::socket s) : srv(std::move(srv)), sock(std::move(s)) {
    error_code ec;
    // sendfile and the direct sends must never block the event loop.
    sock.native_non_blocking(true, ec);
    auto ep = sock.remote_endpoint(ec);
    if (!ec) remote = ep.address().is_v6() ? fmt::format("[{}]:{}", ep.address().to_string(), ep.port())
                                           : fmt::format("{}:{}", ep.address().to_string(), ep.port());
  }
  ~Session() { srv->unregister(this); }

  std::shared_ptr<HTTPServer::Impl> srv;
  tcp::socket sock;
  beast::flat_buffer buf;
  std::optional<RequestParser> parser;
  std::string remote;
  bool reading = false;  // an async read of a request is pending
  bool keepAlive = true;
  std::string head;
  std::vector<Piece> pieces;
  std::vector<asio::const_buffer> bufs;
  Piece file;  // a file range to send after bufs
  std::array<char, 4096> drain{};

  // The connection closes when the current phase (reading a request,
  // writing an answer, lingering) outlasts its deadline. Moving the
  // deadline is a plain store: the one timer is re-armed only when it
  // fires before the deadline it must enforce, or when a nearer deadline
  // is set, so a busy connection costs no timer work per request.
  clock::time_point deadline = clock::time_point::max();  // max: none
  clock::time_point timerAt = clock::time_point::max();   // end of the armed wait; max: none armed
  asio::steady_timer deadlineTimer{sock.get_executor()};

  void setDeadline(Duration d) {
    if (d.count() <= 0) {
      deadline = clock::time_point::max();
      return;
    }
    deadline = clock::now() + d;
    if (deadline < timerAt) armTimer();
  }
  void armTimer() {
    timerAt = deadline;
    deadlineTimer.expires_at(deadline);  // a later wait still pending ends as cancelled
    deadlineTimer.async_wait([w = weak_from_this(), at = deadline](error_code ec) {
      if (ec) return;
      if (auto self = w.lock()) self->onTimer(at);
    });
  }
  void onTimer(clock::time_point at) {
    if (at != timerAt) return;  // a wait that ended just before it was re-armed
    timerAt = clock::time_point::max();
    if (deadline == clock::time_point::max()) return;
    if (clock::now() >= deadline) return closeNow();
    armTimer();
  }

  void read() {
    if (srv->shuttingDown) return closeNow();
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(srv->maxHeader, UINT32_MAX)));
    parser->body_limit(srv->maxBody);
    setDeadline(srv->readTimeout);
    reading = true;
    bhttp::async_read_header(sock, buf, *parser,
                             [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
  }

  // The header is in: a client that waits for "100 Continue" before sending
  // its body gets it; then the body is read within the same deadline.
  void onHeader(error_code ec) {
    // A request body's length is known only from Content-Length or a final
    // chunked coding; anything else could be read two ways.
    if (!ec && parser->req.Header.Has("Transfer-Encoding") && !parser->chunked()) {
      reading = false;
      return writeError(400);
    }
    if (ec || parser->is_done()) return onRead(ec);
    // A body the route does not take is refused unread: reading (and
    // buffering) it first would let any client fill the memory.
    if (srv->acceptsBody) {
      Request& req = parser->req;
      if (req.setTarget(parser->target) && !srv->acceptsBody(req)) {
        reading = false;
        return writeError(413);
      }
    }
    if (parser->version >= 11 && equalFold(parser->req.Header.Get("Expect"), "100-continue")) {
      static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(sock, asio::buffer(cont.data(), cont.size()),
                        [self = shared_from_this()](error_code wec, std::size_t) {
                          if (wec) return self->onRead(wec);
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    bhttp::async_read(sock, buf, *parser,
                      [self = shared_from_this()](error_code ec, std::size_t) { self->onRead(ec); });
  }

  void closeNow() {
    error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }

  // Stops sending, then discards what the client still sends for a moment
  // before closing, so that the last answer reaches it.
  void lingerClose() {
    error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    setDeadline(lingerTime);
    drainSome();
  }
  void drainSome() {
    sock.async_read_some(asio::buffer(drain), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->closeNow();
      self->drainSome();
    });
  }

  void closeIfIdle() {
    if (reading && buf.size() == 0 && parser && !parser->got_some()) closeNow();
  }

  void writeError(int status) {
    std::string_view text = StatusText(status);
    head = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{} {}", status,
        text, status, text);
    keepAlive = false;
    startWrite({asio::buffer(head)});
  }

  void onRead(error_code ec) {
    reading = false;
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        // Over the limit before the request line was complete: the target
        // is too long; otherwise the header fields are.
        return writeError(parser->gotRequestLine ? 431 : 414);
      }
      if (ec == bhttp::error::body_limit) return writeError(413);
      if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() && ec != bhttp::error::end_of_stream &&
          ec != bhttp::error::partial_message && ec != bhttp::error::need_more) {
        return writeError(400);
      }
      return closeNow();
    }
    // The request ends (its temporary files are removed) before the answer
    // is sent.
    std::optional<Request> reqHolder(std::move(parser->req));
    Request& req = *reqHolder;
    const unsigned version = parser->version;
    req.Proto = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
    if (!req.setTarget(parser->target)) return writeError(400);
    // One Host field, well formed (empty is allowed when the target has no
    // host), and required from HTTP/1.1 on.
    const auto hosts = req.Header.Values("Host");
    if (hosts.size() > 1 || (hosts.size() == 1 && !hosts[0].empty() && !ValidHost(hosts[0]))) {
      return writeError(400);
    }
    if (req.Host.empty()) {
      if (version >= 11 && hosts.empty()) return writeError(400);
      req.Host = std::string(req.Header.Get("Host"));
    }
    req.RemoteAddr = remote;
    keepAlive = parser->keep_alive();
    ResponseImpl w(*this, req.Method == "HEAD");
    try {
      srv->handler(w, req);
    } catch (const std::exception& e) {
      srv->logf(fmt::format("http: panic serving {}: {}", remote, e.what()));
      if (w.hijacked_) return;
      return closeNow();
    }
    if (w.hijacked_) return;
    reqHolder.reset();
    respond(w, version);
  }

  void respond(ResponseImpl& w, unsigned version) {
    int status = w.status_ != 0 ? w.status_ : 200;
    if (w.status_ == 0) w.status_ = 200;
    head.clear();
    head.reserve(256);
    head += "HTTP/1.1 ";
    head += std::to_string(status);
    head.push_back(' ');
    std::string_view reason = StatusText(status);
    if (reason.empty()) {
      head += "status code ";
      head += std::to_string(status);
    } else {
      head += reason;
    }
    head += "\r\n";
    bool hasDate = false, hasLength = false;
    const bool bodyAllowed = w.bodyAllowed();
    for (const auto& [name, value] : w.hdr_.Fields()) {
      if (!validHeaderName(name)) continue;
      if (equalFold(name, "Connection")) {
        if (equalFold(value, "close")) keepAlive = false;
        continue;
      }
      if (equalFold(name, "Transfer-Encoding")) continue;
      if (equalFold(name, "Content-Length")) {
        // The length written is the length of the body sent, so that the
        // connection stays in step whatever the handler declared; a HEAD
        // answer keeps the declared one.
        if (!w.head_ || !bodyAllowed) continue;
        hasLength = true;
      }
      if (equalFold(name, "Date")) hasDate = true;
      head += name;
      head += ": ";
      appendValue(head, value);
      head += "\r\n";
    }
    if (bodyAllowed && !hasLength && !(w.head_ && w.bodyLen_ == 0)) {
      head += "Content-Length: ";
      head += std::to_string(w.bodyLen_);
      head += "\r\n";
    }
    if (!hasDate) {
      head += "Date: ";
      head += httpDate();
      head += "\r\n";
    }
    if (!srv->keepAlives || srv->shuttingDown) keepAlive = false;
    if (!keepAlive) {
      head += "Connection: close\r\n";
    } else if (version == 10) {
      head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    pieces = std::move(w.pieces_);
    if (!bodyAllowed || w.head_) pieces.clear();
    // A file range is sent with sendfile after what precedes it; one that
    // is not last is read into memory so that order is kept.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      if (pieces[i].fd >= 0 && !inlineFile(pieces[i])) return closeNow();
    }
    if (!pieces.empty() && pieces.back().fd >= 0) {
      file = std::move(pieces.back());
      pieces.pop_back();
    }
    std::vector<asio::const_buffer> out;
    out.reserve(1 + pieces.size());
    out.emplace_back(head.data(), head.size());
    for (const auto& p : pieces) {
      auto v = p.view();
      out.emplace_back(v.data(), v.size());
    }
    startWrite(std::move(out));
  }

  static bool inlineFile(Piece& p) {
    p.own.resize(p.fileLen);
    std::size_t got = 0;
    while (got < p.fileLen) {
      ssize_t r = ::pread(p.fd, p.own.data() + got, p.fileLen - got, static_cast<off_t>(p.off + static_cast<std::int64_t>(got)));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    p.fd = -1;
    p.isExt = false;
    return true;
  }

  // Sends the pending file range straight from the file, waiting for the
  // socket when its buffer is full; the write deadline still applies.
  void sendFile() {
    const int fd = sock.native_handle();
    while (file.fileLen > 0) {
      off_t off = static_cast<off_t>(file.off);
      ssize_t n = ::sendfile(fd, file.fd, &off, std::min<std::size_t>(file.fileLen, 1 << 22));
      if (n > 0) {
        file.off += n;
        file.fileLen -= static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The write deadline closes the socket, which ends this wait.
        if (clock::now() >= deadline) return closeNow();
        sock.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
          if (ec) return self->closeNow();
          self->sendFile();
        });
        return;
      }
      return closeNow();  // the file shrank or the connection failed
    }
    file = Piece{};
    afterWrite(error_code{});
  }

  void afterWrite(error_code ec) {
    pieces.clear();
    bufs.clear();
    if (ec) return closeNow();
    if (!keepAlive || srv->shuttingDown) return lingerClose();
    read();
  }

  // Sends what the socket takes at once, without waiting: true when all of
  // bufs went out; otherwise bufs keeps the rest for an asynchronous write,
  // which also reports a failure. Answering in the same turn of the event
  // loop spares a round through its queue per request.
  bool sendNow() {
    std::size_t first = 0;
    while (first < bufs.size()) {
      std::array<iovec, 64> iov;
      std::size_t n = 0;
      for (std::size_t i = first; i < bufs.size() && n < iov.size(); ++i) {
        if (bufs[i].size() == 0) continue;
        iov[n].iov_base = const_cast<void*>(bufs[i].data());
        iov[n].iov_len = bufs[i].size();
        ++n;
      }
      if (n == 0) break;
      msghdr msg{};
      msg.msg_iov = iov.data();
      msg.msg_iovlen = n;
      ssize_t sent = ::sendmsg(sock.native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) break;
      auto left = static_cast<std::size_t>(sent);
      while (first < bufs.size() && left >= bufs[first].size()) {
        left -= bufs[first].size();
        ++first;
      }
      if (left > 0) bufs[first] += left;
    }
    bufs.erase(bufs.begin(), bufs.begin() + static_cast<std::ptrdiff_t>(first));
    for (const auto& b : bufs) {
      if (b.size() != 0) return false;
    }
    return true;
  }

  void startWrite(std::vector<asio::const_buffer> out) {
    bufs = std::move(out);
    setDeadline(srv->writeTimeout);
    if (file.fd >= 0) {
      // Head first, held back by MSG_MORE so that it leaves with the file's
      // first bytes; what does not fit goes the asynchronous way.
      std::size_t total = 0;
      for (const auto& b : bufs) total += b.size();
      if (bufs.size() == 1) {
        ssize_t n = ::send(sock.native_handle(), bufs[0].data(), bufs[0].size(), MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(total)) return sendFile();
        if (n > 0) bufs[0] += static_cast<std::size_t>(n);
      }
    } else if (sendNow()) {
      return afterWrite(error_code{});
    }
    asio::async_write(sock, bufs, [self = shared_from_this()](error_code ec, std::size_t) {
      if (!ec && self->file.fd >= 0) return self->sendFile();
      self->file = Piece{};
      self->afterWrite(ec);
    });
  }
};

Result<std::unique_ptr<Conn>> ResponseImpl::Hijack() {
  if (hijacked_) return platform::fail("http: connection has been hijacked");
  int fd = ::fcntl(s_.sock.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return platform::fail(platform::syscallError("hijack", errno));
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto conn = std::make_unique<Conn>(fd, s_.srv->writeTimeout);
  conn->Buffered = beast::buffers_to_string(s_.buf.data());
  s_.buf.consume(s_.buf.size());
  error_code ec;
  s_.sock.close(ec);
  hijacked_ = true;
  return conn;
}

}  // namespace

template <class F>
void HTTPServer::Impl::eachSession(F f) {
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mu);
    for (auto& [p, w] : sessions) {
      if (auto s = w.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) {
    asio::post(s->sock.get_executor(), [s, f] { f(*s); });
  }
}

void HTTPServer::Impl::logRefused() {
  ++refusedSince;
  auto now = std::chrono::steady_clock::now();
  if (now - refusedLogged < std::chrono::seconds(1)) return;
  refusedLogged = now;
  logf(fmt::format("http: {} connection(s) closed at once: {} are open, the most allowed",
                   std::exchange(refusedSince, 0), maxConns));
}

void HTTPServer::Impl::startAccept() {
  if (!acceptor || !acceptor->is_open()) return;
  asio::io_context& ctx = *ctxs[nextCtx++ % ctxs.size()];
  acceptor->async_accept(ctx, [self = shared_from_this(), &ctx](error_code ec, tcp::socket sock) {
    if (ec == asio::error::operation_aborted || !self->acceptor || !self->acceptor->is_open()) return;
    if (ec) {
      self->logf(fmt::format("http: Accept error: {}; retrying in 10ms", ec.message()));
      auto timer = std::make_shared<asio::steady_timer>(*self->ctxs[0], std::chrono::milliseconds(10));
      timer->async_wait([self, timer](error_code) { self->startAccept(); });
      return;
    }
    if (self->shuttingDown) {
      error_code ignore;
      sock.close(ignore);
      return;
    }
    error_code ignore;
    bool full = false;
    {
      std::lock_guard lock(self->mu);
      full = self->sessions.size() >= self->maxConns;
    }
    if (full) {
      sock.close(ignore);
      self->logRefused();
      return self->startAccept();
    }
    sock.set_option(tcp::no_delay(true), ignore);
    auto s = std::make_shared<Session>(self, std::move(sock));
    {
      std::lock_guard lock(self->mu);
      self->sessions.emplace(s.get(), s);
    }
    asio::post(ctx, [s] { s->read(); });
    self->startAccept();
  });
}

HTTPServer::HTTPServer() : impl_(std::make_shared<Impl>()) {}

HTTPServer::~HTTPServer() {
  (void)Close();
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return !impl_->serving; });
}

Result<void> HTTPServer::ListenAndServe() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return platform::fail(std::string(ErrServerClosed));
  }
  auto l = Listener::Listen(Addr.empty() ? ":80" : Addr);
  if (!l) return std::unexpected(l.error());
  return Serve(std::move(*l));
}

Result<void> HTTPServer::Serve(Listener listener) {
  Impl& s = *impl_;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return platform::fail(platform::syscallError("getsockname", errno));
  }
  if (ss.ss_family != AF_INET && ss.ss_family != AF_INET6) {
    return platform::fail("http: Serve: the listener is not a TCP socket");
  }
  // By default one loop per three hardware threads: a loop that holds more
  // connections finds work waiting more often, while one that sleeps between
  // most requests pays a thread wake-up for each, which costs more than
  // serving a small file.
  const unsigned n = Threads != 0 ? Threads : std::max(1u, std::thread::hardware_concurrency() / 3);
  std::vector<std::thread> threads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  {
    std::lock_guard lock(s.mu);
    if (s.closed) return platform::fail(std::string(ErrServerClosed));
    if (s.serving) return platform::fail("http: Serve called twice");
    s.handler = Handler;
    s.readTimeout = ReadTimeout;
    s.writeTimeout = WriteTimeout;
    s.maxHeader = MaxHeaderBytes != 0 ? MaxHeaderBytes : defaultMaxHeaderBytes;
    s.maxBody = MaxBodyBytes != 0 ? MaxBodyBytes : defaultMaxBodyBytes;
    s.errorLog = ErrorLog;
    s.acceptsBody = AcceptsBody;
    s.maxConns = MaxConnections != 0 ? MaxConnections : defaultMaxConnections();
    s.ctxs.clear();
    for (unsigned i = 0; i < n; ++i) s.ctxs.push_back(std::make_unique<asio::io_context>(1));
    error_code ec;
    s.acceptor = std::make_unique<tcp::acceptor>(*s.ctxs[0]);
    s.acceptor->assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listener.fd(), ec);
    if (ec) {
      s.acceptor.reset();
      s.ctxs.clear();
      return platform::fail(fmt::format("http: Serve: {}", ec.message()));
    }
    listener.release();
    s.listenAddr = sockaddrText(ss);
    s.serving = true;
    s.stopRequested = false;
  }
  for (auto& c : s.ctxs) guards.push_back(asio::make_work_guard(*c));
  asio::post(*s.ctxs[0], [&s] { s.startAccept(); });
  for (auto& c : s.ctxs) {
    threads.emplace_back([ctx = c.get(), poll = IdlePoll] {
      // sendfile has no MSG_NOSIGNAL: a peer gone away must give EPIPE on
      // this thread, not end the process.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      for (;;) {
        try {
          runLoop(*ctx, poll);
          return;
        } catch (const std::exception&) {
          // A throwing completion handler must not end the loop.
        }
      }
    });
  }
  {
    std::unique_lock lock(s.mu);
    s.cv.wait(lock, [&] { return s.stopRequested; });
  }
  asio::post(*s.ctxs[0], [&s] {
    error_code ec;
    if (s.acceptor) s.acceptor->close(ec);
  });
  guards.clear();
  for (auto& c : s.ctxs) c->stop();
  for (auto& t : threads) t.join();
  // Destroying the loops destroys the connections still parked in them;
  // their destructors take the lock, so it is not held here.
  std::vector<std::unique_ptr<asio::io_context>> ctxs;
  std::unique_ptr<tcp::acceptor> acc;
  {
    std::lock_guard lock(s.mu);
    acc = std::move(s.acceptor);
    ctxs = std::move(s.ctxs);
  }
  acc.reset();
  ctxs.clear();
  {
    std::lock_guard lock(s.mu);
    s.serving = false;
    s.listenAddr.clear();
    s.cv.notify_all();
  }
  return platform::fail(std::string(ErrServerClosed));
}

Result<void> HTTPServer::Shutdown(Duration limit) {
  Impl& s = *impl_;
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(s.mu);
    s.closed = true;
    s.shuttingDown = true;
    if (!s.serving) return {};
    callbacks = s.onShutdown;
    asio::post(*s.ctxs[0], [&s] {
      error_code ec;
      if (s.acceptor) s.acceptor->close(ec);
    });
  }
  for (auto& f : callbacks) f();
  s.eachSession([](Session& c) { c.closeIfIdle(); });
  auto deadline = std::chrono::steady_clock::now() + limit;
  Result<void> result;
  {
    std::unique_lock lock(s.mu);
    if (!s.cv.wait_until(lock, deadline, [&] { return s.sessions.empty() || !s.serving; })) {
      result = platform::fail("context deadline exceeded");
    }
  }
  if (!result) s.eachSession([](Session& c) { c.closeNow(); });
  s.requestStop();
  return result;
}

Result<void> HTTPServer::Close() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    s.closed = true;
    s.shuttingDown = true;
    if (!s.serving) return {};
  }
  s.eachSession([](Session& c) { c.closeNow(); });
  s.requestStop();
  return {};
}

void HTTPServer::RegisterOnShutdown(std::function<void()> f) {
  std::lock_guard lock(impl_->mu);
  impl_->onShutdown.push_back(std::move(f));
}

void HTTPServer::SetKeepAlivesEnabled(bool on) { impl_->keepAlives = on; }

std::string HTTPServer::ListenAddr() const {
  std::lock_guard lock(impl_->mu);
  return impl_->listenAddr;
}

}  // namespace lib::http
