// Server: a small framework in front of the HTTP transport. Per method it
// keeps an ordered list of routes bound to endpoints; it parses parameters
// as the endpoint declares, runs evaluators, calls the endpoint and writes
// its result with the declared content type. Failures go to the endpoint's
// error handler (by default a JSON error record). GET and HEAD requests that
// match no route are served from an in-memory file system, with entity
// tags, conditional and byte-range requests. CORS headers, event-stream
// endpoints and a shutdown after a period without requests complete it.
//
// Registration happens before Start: the route lists and evaluators are
// read without a lock while serving.
//
// This header holds the server object; its parts have their own: routes
// and endpoints (routes.hpp), file serving (files.hpp), byte ranges
// (ranges.hpp), CORS (cors.hpp) and event streams (events.hpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/cors.hpp"
#include "lib/http/events.hpp"
#include "lib/http/files.hpp"
#include "lib/http/hosts.hpp"
#include "lib/http/ranges.hpp"
#include "lib/http/routes.hpp"
#include "lib/http/transport.hpp"
#include "lib/http/types.hpp"
#include "lib/path/route.hpp"

namespace lib::memfs {
class MemFS;
class Node;
}  // namespace lib::memfs

namespace lib::http {

struct ServerOptions {
  // An already-open listening socket to serve on (socket activation).
  lib::http::Listener Listener;
  std::shared_ptr<lib::memfs::MemFS> Memfs;
  FSHandler HandleFS;
  std::string Address;   // default ":80"
  std::string BasePath;  // trailing "/" removed
  // The transport; created when null with read and write time-outs of 30 s
  // and a header limit of 1 MiB.
  std::shared_ptr<HTTPServer> Conn;
  // Receives the transport's own error messages when it is created here.
  std::function<void(std::string_view)> ErrorWriter;
  CORSOptions CORS;
  // The Host names answered; others get 421 with a line of explanation
  // ending in HostRefusedHint. Any host by default.
  HostAllowList AllowedHosts;
  std::string HostRefusedHint;
  Duration ShutdownIdleDuration{};
  bool EnableIndexHTML = false;
  // Inserted before "</body>" (at the end without one) of every HTML
  // file served; the validators and the length describe the bytes sent.
  std::string InjectHTML;

  void init();
};

// The in-memory bodies kept in memory files for sending without copying.
class BodyFiles;

class Server {
 public:
  // Copies the options (taking the listener) and prepares the transport;
  // the file system is initialised ("NewServer: ..." on failure).
  static Result<std::unique_ptr<Server>> NewServer(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until Stop or the idle time-out; a closed server is success.
  Result<void> Start();
  // Graceful shutdown, waiting at least 5 s for requests in progress.
  Result<void> Stop(Duration wait);

  void ServeHTTP(ResponseWriter& w, Request& r);

  Result<void> RegisterEndpoint(Endpoint ep);
  void RegisterEvaluator(Evaluator eval);
  // "METHOD /path" or "/path"; fails with
  // "RegisterHandleFunc: <cause> <quoted path>".
  Result<void> RegisterHandleFunc(std::string_view pattern, HandlerFunc handler);
  Result<void> RegisterSSE(SSEEndpoint ep);

  void HandleFS(ResponseWriter& w, Request& r);
  void RedirectTemp(ResponseWriter& w, std::string_view path);

  // The transport, and its operations.
  HTTPServer& Conn() { return *Options.Conn; }
  Result<void> Close() { return Options.Conn->Close(); }
  Result<void> ListenAndServe() { return Options.Conn->ListenAndServe(); }
  Result<void> Serve(lib::http::Listener l) { return Options.Conn->Serve(std::move(l)); }
  Result<void> Shutdown(Duration limit) { return Options.Conn->Shutdown(limit); }
  void RegisterOnShutdown(std::function<void()> f) { Options.Conn->RegisterOnShutdown(std::move(f)); }
  void SetKeepAlivesEnabled(bool on) { Options.Conn->SetKeepAlivesEnabled(on); }

  ServerOptions Options;

 private:
  struct route {
    lib::path::Route path;
    std::shared_ptr<lib::http::Endpoint> endpoint;
    std::shared_ptr<SSEEndpoint> sse;
    int kind = 0;  // 0 endpoint, 1 event stream
  };
  // A one-shot timer re-armed by requests and awaited by Start.
  struct idleTimer {
    std::mutex mu;  // guards the fields below
    std::condition_variable cv;
    std::chrono::steady_clock::time_point deadline;
    bool armed = false;
    bool fired = false;
    bool servingEnded = false;
    int inFlight = 0;  // requests being answered: no idle period runs out meanwhile
    // A request starts; false (and nothing changed) once the timer is no
    // longer armed.
    bool begin();
    // Disarms; false when it was no longer armed.
    bool stop();
    // A request ends: the idle period starts again from now.
    void done(Duration d);
  };
  struct fsLookup {
    std::shared_ptr<lib::memfs::Node> node;
    std::optional<std::string> redirect;  // path, with the query
  };

  Server() = default;
  Result<void> serve();
  Result<void> registerRoute(std::vector<route>& list, const std::shared_ptr<lib::http::Endpoint>& ep);
  void call(const route& rt, ResponseWriter& w, Request& r, const std::map<std::string, std::string>* vals);
  void sseCall(const route& rt, ResponseWriter& w, Request& r, const std::map<std::string, std::string>* vals);
  void handleGet(ResponseWriter& w, Request& r);
  void handleHead(ResponseWriter& w, Request& r);
  void handleMethod(std::vector<route>& list, ResponseWriter& w, Request& r);
  void handleOptions(ResponseWriter& w, Request& r);
  fsLookup getFSNode(const Request& r);
  // Whether a route takes the request's body (asked before it is read).
  bool takesBody(const Request& r) const;
  void refuseHost(ResponseWriter& w, const Request& r) const;
  void serveHTTP(ResponseWriter& w, Request& r);

  std::unique_ptr<idleTimer> shutdownIdleTimer;
  std::vector<Evaluator> evals;
  std::vector<route> routeDeletes, routeGets, routePatches, routePosts, routePuts;
  SSEStreams streams;
  std::shared_ptr<BodyFiles> bodyFiles_;
};

}  // namespace lib::http
