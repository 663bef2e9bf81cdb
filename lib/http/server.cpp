/*
 * Turns the options into a ready transport, filters and dispatches incoming requests, and runs
 * serving until Stop or idleness ends it. NewServer hands the transport two callbacks: takesBody,
 * which decides from the routes whether a body is wanted, and ServeHTTP, which wraps serveHTTP in
 * the idle timer when one is set. serveHTTP checks the host and path, strips the base path and
 * picks the handler by method. Start, Stop and the requests meet in idleTimer, whose mutex guards
 * its flags and request count.
 */
#include "lib/http/server.hpp"

#include <thread>

#include "lib/http/body_files.hpp"
#include "lib/http/internal.hpp"
#include "lib/memfs/memfs.hpp"

namespace lib::http {

namespace {

constexpr auto defaultConnTimeout = std::chrono::seconds(30);
constexpr std::size_t defaultHeaderLimit = 1048576;
constexpr auto minShutdownWait = std::chrono::seconds(5);

}  // namespace

void ServerOptions::init() {
  if (Address.empty()) Address = ":80";
  while (!BasePath.empty() && BasePath.back() == '/') BasePath.pop_back();
  // A transport passed in keeps its own ErrorLog; ErrorWriter reaches just the one created here.
  if (!Conn) {
    Conn = std::make_shared<HTTPServer>();
    Conn->ReadTimeout = defaultConnTimeout;
    Conn->WriteTimeout = defaultConnTimeout;
    Conn->MaxHeaderBytes = defaultHeaderLimit;
    if (ErrorWriter) Conn->ErrorLog = ErrorWriter;
  }
  CORS.init();
}

bool Server::idleTimer::begin() {
  std::lock_guard lock(mu);
  if (!armed) return false;
  ++inFlight;
  return true;
}

// With overlapping requests the last one to end sets the deadline; the notify makes Start
// recompute its wait.
void Server::idleTimer::done(Duration d) {
  std::lock_guard lock(mu);
  --inFlight;
  deadline = std::chrono::steady_clock::now() + d;
  cv.notify_all();
}

bool Server::idleTimer::stop() {
  std::lock_guard lock(mu);
  bool was = armed;
  armed = false;
  cv.notify_all();
  return was;
}

Result<std::unique_ptr<Server>> Server::NewServer(ServerOptions options) {
  std::unique_ptr<Server> s(new Server());
  s->bodyFiles_ = std::make_shared<BodyFiles>();
  s->Options = std::move(options);
  s->Options.init();
  HTTPServer& conn = *s->Options.Conn;
  conn.Addr = s->Options.Address;
  // The callbacks hold a plain pointer, which stays valid while the unique_ptr is moved around,
  // but the Server must outlive their use.
  Server* self = s.get();
  conn.Handler = [self](ResponseWriter& w, Request& r) { self->ServeHTTP(w, r); };
  conn.AcceptsBody = [self](const Request& r) { return self->takesBody(r); };
  if (conn.ReadTimeout.count() == 0) conn.ReadTimeout = defaultConnTimeout;
  if (conn.WriteTimeout.count() == 0) conn.WriteTimeout = defaultConnTimeout;
  if (s->Options.Memfs) {
    if (auto r = s->Options.Memfs->Init(); !r) return platform::fail(platform::wrap("NewServer", r.error()));
  }
  return s;
}

Server::~Server() { streams.CloseAndWait(); }

Result<void> Server::serve() {
  Result<void> r;
  if (!Options.Listener.empty()) {
    r = Options.Conn->Serve(std::move(Options.Listener));
  } else {
    r = Options.Conn->ListenAndServe();
  }
  if (!r && IsServerClosed(r.error())) return {};
  return r;
}

Result<void> Server::Start() {
  if (Options.ShutdownIdleDuration.count() <= 0) return serve();
  shutdownIdleTimer = std::make_unique<idleTimer>();
  idleTimer& t = *shutdownIdleTimer;
  {
    // Armed before the serving thread exists, since begin refuses requests while armed is false.
    std::lock_guard lock(t.mu);
    t.armed = true;
    t.deadline = std::chrono::steady_clock::now() + Options.ShutdownIdleDuration;
  }
  Result<void> served;
  std::thread serving([&] {
    Result<void> r = serve();
    std::lock_guard lock(t.mu);
    served = std::move(r);
    t.servingEnded = true;
    t.cv.notify_all();
  });
  bool fired = false;
  {
    std::unique_lock lock(t.mu);
    for (;;) {
      if (t.servingEnded) break;
      // Disarming under the same lock that showed no request in flight makes a later begin fail,
      // so no request slips in between expiry and shutdown.
      if (t.armed && t.inFlight == 0 && std::chrono::steady_clock::now() >= t.deadline) {
        t.armed = false;
        t.fired = fired = true;
        break;
      }
      // With a request in flight, or after Stop disarmed the timer, there is no deadline to wait
      // for; done or the end of serving wakes the loop.
      if (t.armed && t.inFlight == 0) {
        t.cv.wait_until(lock, t.deadline);
      } else {
        t.cv.wait(lock);
      }
    }
  }
  if (fired) {
    // Called without t.mu, which ending requests need in done. The join must precede the return
    // because the serving thread writes to the local served.
    Result<void> r = Options.Conn->Shutdown(minShutdownWait);
    serving.join();
    return r;
  }
  serving.join();
  return served;
}

Result<void> Server::Stop(Duration wait) {
  if (shutdownIdleTimer && !shutdownIdleTimer->stop()) return {};
  streams.CloseAll();
  // Stop(0s) allows 5 s and Stop(20s) allows 20 s.
  Duration limit = wait <= Duration(minShutdownWait) ? Duration(minShutdownWait) : wait;
  return Options.Conn->Shutdown(limit);
}

void Server::ServeHTTP(ResponseWriter& w, Request& r) {
  if (!shutdownIdleTimer) return serveHTTP(w, r);
  if (!shutdownIdleTimer->begin()) {
    // The idle period ran out and the server is shutting down.
    WriteError(w, "server is shutting down", 503);
    return;
  }
  // The destructor runs on every way out of serveHTTP, exceptions included, so inFlight drops once
  // for each successful begin.
  struct End {
    Server& s;
    ~End() { s.shutdownIdleTimer->done(s.Options.ShutdownIdleDuration); }
  } end{*this};
  serveHTTP(w, r);
}

bool Server::takesBody(const Request& r) const {
  const std::vector<route>* list = r.Method == "POST"    ? &routePosts
                                   : r.Method == "PUT"   ? &routePuts
                                   : r.Method == "PATCH" ? &routePatches
                                   : r.Method == "DELETE" ? &routeDeletes
                                                          : nullptr;
  if (list == nullptr || !r.PathInRoot) return false;
  // Works on a copy, with the same stripping that serveHTTP does later on the request itself: with
  // base "/doc", "/doc/x" is matched as "/x".
  std::string path = r.Path;
  const std::string& base = Options.BasePath;
  if (!base.empty() && path.compare(0, base.size(), base) == 0) path.erase(0, base.size());
  if (path.empty()) path = "/";
  for (const route& rt : *list) {
    if (rt.path.Parse(path).ok) return true;
  }
  return false;
}

void Server::refuseHost(ResponseWriter& w, const Request& r) const {
  std::string text = "421 misdirected request: this server does not answer for host \"" + HostName(r.Host) + "\"";
  if (!Options.HostRefusedHint.empty()) text += "; " + Options.HostRefusedHint;
  WriteError(w, text, 421);
}

void Server::serveHTTP(ResponseWriter& w, Request& r) {
  if (!Options.AllowedHosts.Allows(r.Host)) return refuseHost(w, r);
  // A path that leaves the root is never routed nor served.
  if (!r.PathInRoot) return notFound(w);
  const std::string& base = Options.BasePath;
  if (!base.empty() && r.Path.compare(0, base.size(), base) == 0) {
    r.Path.erase(0, base.size());
    if (r.Path.empty()) r.Path = "/";
  }
  const std::string& m = r.Method;
  if (m == "GET") {
    // CORS headers are set before the handler runs, since it may send the header section. PUT,
    // PATCH and DELETE get none.
    Options.CORS.handle(w, r);
    handleGet(w, r);
  } else if (m == "HEAD") {
    Options.CORS.handle(w, r);
    handleHead(w, r);
  } else if (m == "POST") {
    Options.CORS.handle(w, r);
    handleMethod(routePosts, w, r);
  } else if (m == "PUT") {
    handleMethod(routePuts, w, r);
  } else if (m == "PATCH") {
    handleMethod(routePatches, w, r);
  } else if (m == "DELETE") {
    handleMethod(routeDeletes, w, r);
  } else if (m == "OPTIONS") {
    handleOptions(w, r);
  } else {
    w.WriteHeader(501);
  }
}

void Server::RedirectTemp(ResponseWriter& w, std::string_view path) {
  if (path.empty()) path = "/";
  std::string loc = joinPath(Options.BasePath, path);
  // Restores a trailing slash missing after the join: base "/doc" and path "sub/" give
  // "/doc/sub/".
  if (path.back() == '/' && (loc.empty() || loc.back() != '/')) loc.push_back('/');
  w.Header().Set("Location", loc);
  w.WriteHeader(307);
}

}  // namespace lib::http
