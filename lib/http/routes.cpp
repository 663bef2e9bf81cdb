/*
 * Registers endpoints, event streams and plain handlers, and dispatches requests to them.
 * Registration turns a path into a route and appends it to the list of its method; the handlers
 * walk that list and run the first route whose path matches. Ordinary endpoints go through call
 * and event streams through sseCall, and both run the shared evaluators before the endpoint's own
 * work. GET and HEAD fall back to the file system when no route matches, other methods answer 404.
 * No lock is taken here around the lists or evaluators, so registration must not overlap with
 * dispatch unless the caller orders them.
 */
#include "lib/http/routes.hpp"

#include <set>

#include <fmt/format.h>

#include "lib/errors/errors.hpp"
#include "lib/http/internal.hpp"
#include "lib/http/server.hpp"
#include "lib/mlog/mlog.hpp"
#include "platform/fmt/ascii.hpp"
#include "platform/fmt/quote.hpp"

namespace lib::http {

namespace {

// Changes ASCII letters only, whatever the locale; other bytes pass through.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The form values of a request, created when absent.
Values& formOf(Request& r) {
  if (!r.Form) r.Form.emplace();
  return *r.Form;
}

// Runs after form parsing, so path values are set on top of the parsed ones. An empty path value
// is skipped and leaves a form value of that name as it was.
void copyPathValues(Request& r, const std::map<std::string, std::string>* vals) {
  if (vals == nullptr) return;
  for (const auto& [k, v] : *vals) {
    if (k.empty() || v.empty()) continue;
    formOf(r).Set(k, v);
  }
}

}  // namespace

std::string_view RequestTypeString(std::string_view t) {
  if (t == RequestTypeForm) return "application/x-www-form-urlencoded";
  if (t == RequestTypeMultipartForm) return "multipart/form-data";
  if (t == RequestTypeJSON) return "application/json";
  if (t == RequestTypeXML) return "text/xml; charset=utf-8";
  if (t == RequestTypeHTML) return "text/html; charset=utf-8";
  return "";
}

// An unknown type gives "", which call and handleHead take as "set no Content-Type".
std::string_view ResponseTypeString(std::string_view t) {
  if (t == ResponseTypeXML) return "text/xml; charset=utf-8";
  if (t == ResponseTypeHTML) return "text/html; charset=utf-8";
  if (t == ResponseTypeJSON) return "application/json";
  if (t == ResponseTypePlain) return "text/plain; charset=utf-8";
  if (t == ResponseTypeBinary) return "application/octet-stream";
  return "";
}

// An error that carries a lib::errors::E is answered with its own code and fields. Any other error
// is logged with the request and wrapped as a 500, so the answer always has a record to marshal.
void DefaultErrorHandler(EndpointRequest& req) {
  lib::errors::E rec;
  const platform::Error err = req.Error ? *req.Error : platform::Error("unknown error");
  if (const lib::errors::E* e = lib::errors::As(err)) {
    rec = *e;
    // Codes that are not HTTP statuses (including 1 to 99) answer 500.
    if (rec.Code < 100 || rec.Code > 511) rec.Code = 500;
  } else {
    lib::mlog::Errf("{}: {} {}: {}", "DefaultErrorHandler", req.HTTPRequest->Method, req.HTTPRequest->Path,
                    err.message());
    rec = lib::errors::Wrap(err, 500, "ERR_INTERNAL", "internal server error");
  }
  ResponseWriter& w = *req.HTTPWriter;
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(rec.Code);
  auto wr = w.Write(rec.MarshalJSON());
  if (!wr) lib::mlog::Errf("{}: Write: {}", "DefaultErrorHandler", wr.error().message());
}

void Server::handleGet(ResponseWriter& w, Request& r) {
  for (const route& rt : routeGets) {
    auto m = rt.path.Parse(r.Path);
    if (!m.ok) continue;
    // Points into m, so m has to outlive the call below.
    const auto* vals = m.vals ? &*m.vals : nullptr;
    if (rt.kind == 0) {
      call(rt, w, r, vals);
    } else {
      sseCall(rt, w, r, vals);
    }
    return;
  }
  HandleFS(w, r);
}

// Answers from the route's registration alone: neither the evaluators nor the endpoint run, so a
// HEAD can give 200 where the GET would fail. An endpoint without a response type gives 204.
void Server::handleHead(ResponseWriter& w, Request& r) {
  for (const route& rt : routeGets) {
    if (!rt.path.Parse(r.Path).ok) continue;
    if (rt.kind == 1) {
      w.Header().Set("Content-Type", "text/event-stream");
      w.WriteHeader(200);
      return;
    }
    const std::string& t = rt.endpoint->ResponseType;
    if (t.empty()) {
      w.WriteHeader(204);
      return;
    }
    std::string_view ct = ResponseTypeString(t);
    if (!ct.empty()) w.Header().Set("Content-Type", ct);
    w.WriteHeader(200);
    return;
  }
  HandleFS(w, r);
}

void Server::handleMethod(std::vector<route>& list, ResponseWriter& w, Request& r) {
  for (const route& rt : list) {
    auto m = rt.path.Parse(r.Path);
    if (!m.ok) continue;
    call(rt, w, r, m.vals ? &*m.vals : nullptr);
    return;
  }
  w.WriteHeader(404);
}

// Runs one request in a fixed order: parse, path values, shared evaluators, the endpoint's
// evaluator, Call, response. The first failure ends it; a parse failure answers 400 directly,
// later ones go to the endpoint's ErrorHandler, which registerRoute has made sure is set.
void Server::call(const route& rt, ResponseWriter& w, Request& r, const std::map<std::string, std::string>* vals) {
  const Endpoint& ep = *rt.endpoint;
  EndpointRequest req;
  req.HTTPWriter = &w;
  req.Endpoint = &ep;
  req.HTTPRequest = &r;
  // The transport has read the whole body; it stays re-readable in r.Body.
  req.RequestBody = r.Body;
  // Starts out as success, so request types not named below skip parsing and go on.
  Result<void> parsed;
  const std::string& t = ep.RequestType;
  if (t == RequestTypeQuery || t == RequestTypeForm || t == RequestTypeJSON) {
    parsed = r.ParseForm();
  } else if (t == RequestTypeMultipartForm) {
    parsed = r.ParseMultipartForm(0);
  }
  if (!parsed) {
    lib::mlog::Errf("{}: {} {}: request parse: {}", "Endpoint.call", r.Method, r.Path, parsed.error().message());
    w.WriteHeader(400);
    return;
  }
  copyPathValues(r, vals);
  for (const Evaluator& eval : evals) {
    if (auto e = eval(r, req.RequestBody); !e) {
      req.Error = e.error();
      ep.ErrorHandler(req);
      return;
    }
  }
  if (ep.Eval) {
    if (auto e = ep.Eval(r, req.RequestBody); !e) {
      req.Error = e.error();
      ep.ErrorHandler(req);
      return;
    }
  }
  auto res = ep.Call(req);
  // Tested before the result, so that nothing, not even an error, is written once the endpoint has
  // taken over the response.
  if (req.TakenOver) return;
  if (!res) {
    req.Error = res.error();
    ep.ErrorHandler(req);
    return;
  }
  // The returned string is dropped here. Handlers from RegisterHandleFunc end this way, having
  // written their own answer.
  if (ep.ResponseType.empty()) return;
  std::string_view ct = ResponseTypeString(ep.ResponseType);
  if (!ct.empty()) w.Header().Set("Content-Type", ct);
  auto wr = w.Write(*res);
  if (!wr) lib::mlog::Errf("{}: {} {}: response write: {}", "Endpoint.call", r.Method, r.Path, wr.error().message());
}

void Server::sseCall(const route& rt, ResponseWriter& w, Request& r, const std::map<std::string, std::string>* vals) {
  if (auto p = r.ParseForm(); !p) {
    WriteError(w, p.error().message(), 400);
    return;
  }
  copyPathValues(r, vals);
  for (const Evaluator& eval : evals) {
    if (auto e = eval(r, {}); !e) {
      // 422 stands for an error without a record. A record's code is kept from 100 to 999, a wider
      // range than DefaultErrorHandler allows, and a code such as 0 becomes 500.
      int status = 422;
      if (const lib::errors::E* rec = lib::errors::As(e.error())) {
        status = rec->Code >= 100 && rec->Code <= 999 ? rec->Code : 500;
      }
      WriteError(w, e.error().message(), status);
      return;
    }
  }
  // Comes after every check, because refusals are still written through w as ordinary answers. On
  // success the connection moves to streams, and nothing more is written here.
  auto conn = w.Hijack();
  if (!conn) {
    WriteError(w, conn.error().message(), 500);
    return;
  }
  streams.Start(std::move(*conn), r, *rt.sse);
}

Result<void> Server::registerRoute(std::vector<route>& list, const std::shared_ptr<Endpoint>& ep) {
  for (const route& rt : list) {
    // The new path is matched as if it were a request. If an earlier route already catches it,
    // that route would win every lookup, so the new one is refused.
    if (rt.path.Parse(ep->Path).ok) return platform::fail("ambigous endpoint");
  }
  if (!ep->ErrorHandler) ep->ErrorHandler = DefaultErrorHandler;
  auto p = lib::path::Route::NewRoute(ep->Path);
  if (!p) return std::unexpected(p.error());
  // Reached only once the path has parsed, so a failed registration leaves the list unchanged. The
  // last field is the kind: 0 for an endpoint, 1 for an event stream.
  list.push_back(route{std::move(*p), ep, nullptr, 0});
  return {};
}

Result<void> Server::RegisterEndpoint(Endpoint endpoint) {
  if (!endpoint.Call) return platform::fail("RegisterEndpoint: empty Call field");
  auto ep = std::make_shared<Endpoint>(std::move(endpoint));
  if (ep->Method.empty()) ep->Method = "GET";
  const std::string& m = ep->Method;
  Result<void> r;
  if (m == "GET") {
    // Replaces whatever request type the caller set, as for DELETE below, so call reads these
    // requests with ParseForm.
    ep->RequestType = RequestTypeQuery;
    r = registerRoute(routeGets, ep);
  } else if (m == "DELETE") {
    ep->RequestType = RequestTypeQuery;
    r = registerRoute(routeDeletes, ep);
  } else if (m == "POST") {
    r = registerRoute(routePosts, ep);
  } else if (m == "PUT") {
    r = registerRoute(routePuts, ep);
  } else if (m == "PATCH") {
    r = registerRoute(routePatches, ep);
  } else if (m == "TRACE") {
    return platform::fail("RegisterEndpoint: can't handle TRACE method yet");
  } else if (m == "CONNECT") {
    return platform::fail("RegisterEndpoint: can't handle CONNECT method yet");
  } else {
    return {};  // HEAD, OPTIONS and unknown methods register nothing
  }
  if (!r) return platform::fail(platform::wrap("RegisterEndpoint", r.error()));
  return {};
}

void Server::RegisterEvaluator(Evaluator eval) { evals.push_back(std::move(eval)); }

Result<void> Server::RegisterHandleFunc(std::string_view pattern, HandlerFunc handler) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  auto space = [](char c) { return platform::isASCIISpace(static_cast<unsigned char>(c)); };
  // Splits the pattern at white space. "post /a b" gives method "POST" and path "/a", and the
  // third word is ignored; a single word is the path, and RegisterEndpoint then fills in GET.
  while (i < pattern.size()) {
    while (i < pattern.size() && space(pattern[i])) ++i;
    std::size_t start = i;
    while (i < pattern.size() && !space(pattern[i])) ++i;
    if (i > start) words.push_back(pattern.substr(start, i - start));
  }
  Endpoint ep;
  if (words.size() == 1) {
    ep.Path = std::string(words[0]);
  } else if (words.size() >= 2) {
    ep.Method = upper(words[0]);
    ep.Path = std::string(words[1]);
  }
  ep.Call = [handler](EndpointRequest& req) -> Result<std::string> {
    handler(*req.HTTPWriter, *req.HTTPRequest);
    return std::string();
  };
  // Copied for the error message, since ep is moved from in the next step.
  std::string path = ep.Path;
  if (auto r = RegisterEndpoint(std::move(ep)); !r) {
    return platform::fail(fmt::format("{}: {} {}", "RegisterHandleFunc", r.error().message(), platform::quote(path)));
  }
  return {};
}

Result<void> Server::RegisterSSE(SSEEndpoint endpoint) {
  if (!endpoint.Call) return platform::fail("RegisterSSE: Call field not set");
  // Streams share the GET list with endpoints, so a path may clash with either kind.
  for (const route& rt : routeGets) {
    if (rt.path.Parse(endpoint.Path).ok) return platform::fail("RegisterSSE: ambigous endpoint");
  }
  auto p = lib::path::Route::NewRoute(endpoint.Path);
  if (!p) return std::unexpected(p.error());
  // Raised here once rather than by every request, so that concurrent
  // streams never write the endpoint.
  if (endpoint.KeepAliveInterval < minKeepAlive) endpoint.KeepAliveInterval = minKeepAlive;
  routeGets.push_back(route{std::move(*p), nullptr, std::make_shared<SSEEndpoint>(std::move(endpoint)), 1});
  return {};
}

void Server::handleOptions(ResponseWriter& w, Request& r) {
  // A set, so GET appears once even when both a file and a route offer it, and the names come out
  // sorted: a file plus a POST route gives "GET, HEAD, OPTIONS, POST".
  std::set<std::string> methods;
  fsLookup found = getFSNode(r);
  if (found.node || found.redirect) {
    methods.insert("GET");
    methods.insert("HEAD");
  }
  struct {
    const char* name;
    std::vector<route>* list;
  } lists[] = {{"DELETE", &routeDeletes}, {"GET", &routeGets}, {"PATCH", &routePatches},
               {"POST", &routePosts},     {"PUT", &routePuts}};
  for (auto& l : lists) {
    for (const route& rt : *l.list) {
      if (rt.path.Parse(r.Path).ok) {
        methods.insert(l.name);
        // One matching route is enough to list the method.
        break;
      }
    }
  }
  if (methods.empty()) return notFound(w);
  methods.insert("OPTIONS");
  std::string allow;
  for (const auto& m : methods) {
    if (!allow.empty()) allow += ", ";
    allow += m;
  }
  w.Header().Set("Allow", allow);
  // Called before WriteHeader, while response headers can still be added.
  Options.CORS.handle(w, r);
  w.WriteHeader(200);
}

}  // namespace lib::http
