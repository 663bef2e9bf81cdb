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
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/http/transport.hpp"
#include "lib/http/types.hpp"
#include "lib/path/route.hpp"

namespace lib::memfs {
class MemFS;
class Node;
}  // namespace lib::memfs

namespace lib::http {

// Request types: how call parses the parameters.
inline constexpr std::string_view RequestTypeNone = "";
inline constexpr std::string_view RequestTypeQuery = "query";
inline constexpr std::string_view RequestTypeForm = "form-urlencoded";
inline constexpr std::string_view RequestTypeMultipartForm = "form-data";
inline constexpr std::string_view RequestTypeJSON = "json";
inline constexpr std::string_view RequestTypeXML = "xml";
inline constexpr std::string_view RequestTypeHTML = "html";
// Response types: the Content-Type of the result.
inline constexpr std::string_view ResponseTypeNone = "";
inline constexpr std::string_view ResponseTypeXML = "xml";
inline constexpr std::string_view ResponseTypeHTML = "html";
inline constexpr std::string_view ResponseTypeJSON = "json";
inline constexpr std::string_view ResponseTypePlain = "plain";
inline constexpr std::string_view ResponseTypeBinary = "binary";

// The MIME type of a request or response type ("" when it has none).
std::string_view RequestTypeString(std::string_view t);
std::string_view ResponseTypeString(std::string_view t);

struct CORSOptions {
  std::string exposeHeaders;  // ExposeHeaders joined by ","
  std::string maxAge;         // MaxAge in decimal when above 0
  std::vector<std::string> AllowOrigins;
  std::vector<std::string> AllowHeaders;
  std::vector<std::string> ExposeHeaders;
  int MaxAge = 0;  // seconds
  bool AllowCredentials = false;
  bool allowHeadersAll = false;
  bool allowOriginsAll = false;

  void init();
  // Sets the cross-origin response headers for a request with an Origin.
  void handle(ResponseWriter& w, const Request& r) const;
  void handleRequestHeaders(ResponseWriter& w, const Request& r) const;
};

// Validation callback: the request and its whole body; a failure stops the
// request.
using Evaluator = std::function<Result<void>(Request& r, std::string_view body)>;

struct Endpoint;

struct EndpointRequest {
  ResponseWriter* HTTPWriter = nullptr;
  const lib::http::Endpoint* Endpoint = nullptr;
  Request* HTTPRequest = nullptr;
  std::string_view RequestBody;
  std::optional<platform::Error> Error;  // the failure being handled
};

struct Endpoint {
  std::function<void(EndpointRequest&)> ErrorHandler;  // default DefaultErrorHandler
  Evaluator Eval;                                       // optional
  std::function<Result<std::string>(EndpointRequest&)> Call;  // required
  std::string Method;  // "GET" (default), "POST", "PUT", "PATCH" or "DELETE"
  std::string Path;    // route pattern
  std::string RequestType;
  std::string ResponseType;
};

// Writes the JSON error record of the failure: its E (code outside 1..511,
// or below 100, answered as 500), else a logged 500 "internal server error".
void DefaultErrorHandler(EndpointRequest& req);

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
  friend class Server;
  std::unique_ptr<lib::http::Conn> conn;
  std::mutex bufrwMtx;  // serialises every write on conn
};

struct SSEEndpoint {
  std::function<void(SSEConn&)> Call;  // required; the stream closes when it returns
  std::string Path;
  Duration KeepAliveInterval{};  // at least 5 s
};

// File-serving hook: sees the node found (possibly null) before anything is
// written; returns the node to serve and a status, non-zero when the hook
// has answered the request itself.
struct FSHandlerResult {
  std::shared_ptr<lib::memfs::Node> node;
  int status = 0;
};
using FSHandler =
    std::function<FSHandlerResult(std::shared_ptr<lib::memfs::Node> node, ResponseWriter& w, Request& r)>;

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
  Duration ShutdownIdleDuration{};
  bool EnableIndexHTML = false;

  void init();
};

// One requested range: start-end, start- (to the end) or -N (last N bytes).
struct RangePosition {
  std::string unit;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;  // inclusive
  std::optional<std::int64_t> length;
  std::string content;

  const std::string& Content() const { return content; }
  // "0-99", "900-", "-100" or "*".
  std::string String() const;
  // "bytes 0-99/1000"; "bytes 0-99/*" for a size of 0.
  std::string ContentRange(std::string_view unit, std::int64_t size) const;
};

struct Range {
  std::string unit;  // lower case
  std::vector<RangePosition> positions;

  // Appends a position when it keeps the list ascending and
  // non-overlapping; false when refused.
  bool Add(std::optional<std::int64_t> start, std::optional<std::int64_t> end);
};

// Parses a Range header value; what does not parse is dropped.
Range ParseRange(std::string_view value);

// A body that can be measured and read at any offset: bytes in memory or a
// host file.
class SeekBody {
 public:
  virtual ~SeekBody() = default;
  virtual Result<std::int64_t> Size() = 0;
  // Up to n bytes from off; fewer at the end.
  virtual Result<std::string_view> ReadAt(std::int64_t off, std::size_t n) = 0;
  // Sends bytes [off, off+n) through w (without copying when possible).
  virtual Result<void> WriteTo(ResponseWriter& w, std::int64_t off, std::size_t n) = 0;
};

// Answers a Range request from body (content type "" : sniffed).
void handleRange(ResponseWriter& w, const Request& r, SeekBody& body, std::string contentType,
                 std::string_view value);
// The sniffed type of the first 512 bytes; "application/octet-stream" when
// nothing can be read.
std::string rangeContentType(SeekBody& body);
// Writes the whole body with status 200.
void responseWrite(std::string_view name, ResponseWriter& w, const Request& r, SeekBody& body);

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
  // "METHOD /path" or "/path"; a failure aborts the program.
  void RegisterHandleFunc(std::string_view pattern, HandlerFunc handler);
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
    // Re-arms; false (and nothing changed) once it is no longer armed.
    bool reset(Duration d);
    // Disarms; false when it was no longer armed.
    bool stop();
  };
  struct stream {
    std::shared_ptr<SSEConn> conn;
    std::thread thread;
    bool done = false;  // guarded by streamsMu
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

  std::unique_ptr<idleTimer> shutdownIdleTimer;
  std::vector<Evaluator> evals;
  std::vector<route> routeDeletes, routeGets, routePatches, routePosts, routePuts;

  std::mutex streamsMu;  // guards streams and each stream's done flag
  std::list<stream> streams;

 public:
  // In-memory bodies above a size are also kept in anonymous memory files so
  // that they can be sent without copying (sendfile); bounded, least
  // recently used first out.
  struct bodyFiles;

 private:
  std::shared_ptr<bodyFiles> bodyFiles_;
};

}  // namespace lib::http
