// The serve operation: the preview server over the served directory, with
// conversion on request, the markup and template watchers, and search.
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "lib/errors/errors.hpp"
#include "lib/memfs/memfs.hpp"
#include "lib/search/query.hpp"
#include "lib/search/words.hpp"
#include "platform/fmt/quote.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "velmo/builtin.hpp"
#include "velmo/staticfs.hpp"
#include "velmo/live.hpp"
#include "velmo/markup.hpp"
#include "velmo/not_found.hpp"
#include "velmo/search_page.hpp"
#include "velmo/page_temporaries.hpp"
#include "velmo/search_runner.hpp"
#include "velmo/pages.hpp"
#include "velmo/velmo.hpp"
#include "velmo/watcher.hpp"

namespace velmo {

namespace http = lib::http;
namespace tmpl = platform::tmpl;
using platform::fail;
using platform::wrap;

namespace {

// The most bytes of the served tree's files held in memory at once.
constexpr std::int64_t previewHeldBytes = 256 << 20;

// The extension of a request path: from the last "." after the last "/".
std::string_view pathExt(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

}  // namespace

Velmo::Velmo() = default;
Velmo::~Velmo() {
  // The searches taken off the event loops and the watcher's tasks use the
  // converter and the file system: they end before anything else goes.
  // Then the event streams, which run on the server's threads, end before
  // the server goes.
  if (searches_) searches_->stop();
  if (watcher_) watcher_->stop();
  if (live_) live_->close();
  HTTPServer.reset();
}

Result<void> Velmo::InitHTTPServer(ServeOptions opts) {
  if (auto r = opts.init(); !r) return fail(wrap("InitHTTPServer", r.error()));
  if (opts.Address.empty()) opts.Address = ":8080";

  if (opts.Memfs) {
    opts.Memfs->Opts->TryDirect = opts.IsDevelopment;
  } else {
    if (auto r = checkRoot(opts.Root); !r) return fail(wrap("InitHTTPServer", r.error()));
    opts.IsDevelopment = true;
    lib::memfs::Options mopts;
    mopts.Root = opts.Root;
    mopts.Excludes = defaultExcludes();
    mopts.TryDirect = true;
    // A large tree is listed at start, not read: files are read as they
    // are asked for.
    mopts.OnDemandBytes = previewHeldBytes;
    auto mfs = lib::memfs::MemFS::New(std::move(mopts));
    if (!mfs) return fail(wrap("InitHTTPServer", mfs.error()));
    opts.Memfs = std::move(*mfs);
  }
  if (staticfs && staticfs->Opts) staticfs->Opts->TryDirect = opts.IsDevelopment;

  if (opts.HandleFS) {
    http::FSHandler user = std::move(opts.HandleFS);
    opts.HandleFS = [this, user](std::shared_ptr<lib::memfs::Node> node, http::ResponseWriter& w,
                                 http::Request& r) -> http::FSHandlerResult {
      http::FSHandlerResult res = user(node, w, r);
      if (res.status != 0) return res;
      return orNotFound(onGet(std::move(node), w, r), w, r);
    };
  } else {
    opts.HandleFS = [this](std::shared_ptr<lib::memfs::Node> node, http::ResponseWriter& w, http::Request& r) {
      return orNotFound(onGet(std::move(node), w, r), w, r);
    };
  }

  // The server takes the listener; everything else stays readable here.
  serveOpts_ = std::move(opts);
  http::ServerOptions sopts;
  sopts.Listener = std::move(serveOpts_.Listener);
  sopts.Memfs = serveOpts_.Memfs;
  sopts.HandleFS = serveOpts_.HandleFS;
  sopts.Address = serveOpts_.Address;
  sopts.BasePath = serveOpts_.BasePath;
  sopts.Conn = serveOpts_.Conn;
  sopts.ErrorWriter = serveOpts_.ErrorWriter;
  sopts.CORS = serveOpts_.CORS;
  sopts.ShutdownIdleDuration = serveOpts_.ShutdownIdleDuration;
  sopts.EnableIndexHTML = serveOpts_.EnableIndexHTML;
  sopts.AllowedHosts = allowedHosts(serveOpts_, sopts.Listener);
  sopts.HostRefusedHint = "start velmo serve with -allowed-hosts and that name to answer it";
  const bool live = serveOpts_.IsDevelopment && serveOpts_.LiveReload;
  if (live) sopts.InjectHTML = liveScriptTag(serveOpts_.BasePath);
  auto srv = http::Server::NewServer(std::move(sopts));
  if (!srv) return fail(wrap("InitHTTPServer", srv.error()));
  HTTPServer = std::move(*srv);
  if (live) live_ = std::make_shared<liveReload>(HTTPServer->Options.BasePath);

  // The search endpoints: the results page and its JSON form.
  searches_ = std::make_unique<searchRunner>(searchThreads, searchQueue);
  for (bool json : {false, true}) {
    http::Endpoint search;
    search.Method = "GET";
    search.Path = json ? "/_internal/search.json" : "/_internal/search";
    search.RequestType = http::RequestTypeQuery;
    search.ResponseType = json ? http::ResponseTypeJSON : http::ResponseTypeHTML;
    search.Call = [this, json](http::EndpointRequest& req) { return json ? onSearchJSON(req) : onSearch(req); };
    if (auto r = HTTPServer->RegisterEndpoint(std::move(search)); !r) return fail(wrap("InitHTTPServer", r.error()));
  }

  if (live) {
    if (auto r = registerLiveReload(); !r) return fail(wrap("InitHTTPServer", r.error()));
  }

  auto conv = NewConverter(serveOpts_.IsDevelopment ? std::string_view(serveOpts_.HTMLTemplate) : std::string_view());
  if (!conv) return fail(wrap("InitHTTPServer", conv.error()));
  converter_ = std::move(*conv);
  converter_->setJobs(serveOpts_.Jobs);
  converter_->setSiteRoot(serveOpts_.Root);
  pages_ = std::make_shared<pagePublisher>(converter_, serveOpts_.Memfs, search_, live_);

  if (!serveOpts_.IsDevelopment) {
    if (auto node = serveOpts_.Memfs->Get("_internal/.template")) {
      std::string text;
      {
        auto lock = serveOpts_.Memfs->RLock();
        text.assign((*node)->Content.view());
      }
      if (auto r = converter_->parseHTMLTemplate(text); !r) {
        return fail(platform::Error("InitHTTPServer: " + r.error().message()));
      }
    }
  } else {
    auto w = watcher::newWatcher(converter_, pages_, serveOpts_);
    if (!w) return fail(wrap("InitHTTPServer", w.error()));
    watcher_ = std::shared_ptr<watcher>(std::move(*w));
    sweepStalePages(watcher_->files());
    pages_->publishAll(watcher_->files(), false, "convertFileMarkups");
    // Each page written joins the tree as it is published (the publisher
    // looks it up), so that search finds it before anyone asks for it.
  }
  convertOpts_ = static_cast<const ConvertOptions&>(serveOpts_);
  // The search index is made before the first request, not by it.
  search_.Refresh(*serveOpts_.Memfs);
  return {};
}

Result<void> Velmo::Serve() {
  if (!HTTPServer) return fail(wrap("Serve", platform::Error("the HTTP server is not initialised")));
  if (serveOpts_.IsDevelopment && watcher_) {
    if (auto r = watcher_->start(); !r) return fail(wrap("Serve", r.error()));
  }
  platform::os::KeepFreedMemory(serveKeptMemory);
  std::string root;
  if (serveOpts_.Memfs && serveOpts_.Memfs->Opts) root = serveOpts_.Memfs->Opts->Root;
  // Listening before the start-up line lets it show the address the system
  // gave (the real port for ":0") and keeps it from announcing a server
  // that could not listen.
  http::Listener& listener = HTTPServer->Options.Listener;
  if (listener.empty()) {
    auto l = http::Listener::Listen(HTTPServer->Options.Address);
    if (!l) {
      if (serveOpts_.IsDevelopment && watcher_) watcher_->stop();
      return fail(wrap("Serve", l.error()));
    }
    listener = std::move(*l);
  }
  platform::log::Print("velmo: starting HTTP server at http://" + listener.Addr() + " for " + platform::quote(root));
  auto served = HTTPServer->Start();
  if (serveOpts_.IsDevelopment && watcher_) watcher_->stop();
  if (!served) return fail(wrap("Serve", served.error()));
  return {};
}

Result<void> Velmo::Stop(http::Duration wait) {
  if (!HTTPServer) return {};
  // Open event streams would hold a graceful shutdown for their whole wait.
  if (live_) live_->close();
  return HTTPServer->Stop(wait);
}

http::HostAllowList allowedHosts(const ServeOptions& opts, const http::Listener& listener) {
  const std::string addr = listener.empty() ? opts.Address : listener.Addr();
  if (!http::IsLoopbackAddress(addr) && opts.AllowedHostNames.empty()) return {};
  return http::HostAllowList::Loopback(opts.AllowedHostNames);
}

std::string Velmo::liveScriptTag(std::string_view basePath) {
  return "<script src=\"" + http::EscapePath(http::joinPath(basePath, liveScriptPath)) + "\" defer></script>";
}

Result<void> Velmo::registerLiveReload() {
  if (auto r = HTTPServer->RegisterSSE(live_->endpoint()); !r) return r;
  return HTTPServer->RegisterHandleFunc("GET " + std::string(liveScriptPath), [](http::ResponseWriter& w,
                                                                                 http::Request&) {
    auto script = lookupBuiltin("/live.js");
    if (!script) {
      http::WriteError(w, script.error().message(), 500);
      return;
    }
    w.Header().Set("Content-Type", "text/javascript; charset=utf-8");
    w.Header().Set("Cache-Control", "no-cache");
    (void)w.Write(script->content);
  });
}

http::FSHandlerResult Velmo::onGet(std::shared_ptr<lib::memfs::Node> node, http::ResponseWriter& w,
                                   http::Request& r) {
  std::string path = r.Path;
  if (!node) {
    std::string_view ext = pathExt(path);
    if (isMarkupExt(ext)) {
      std::string page = path.substr(0, path.size() - ext.size()) + ".html";
      r.Path = http::joinPath(HTTPServer->Options.BasePath, page);
      std::string url = http::EscapePath(r.Path);
      if (!r.RawQuery.empty()) url += "?" + r.RawQuery;
      http::Redirect(w, r, url, 303);
      return {nullptr, 303};
    }
  }
  if (!serveOpts_.IsDevelopment || !watcher_) return {std::move(node), 0};

  if (node) {
    bool dir;
    std::string treePath;
    {
      auto lock = serveOpts_.Memfs->RLock();
      dir = node->IsDir();
      treePath = node->Path;
    }
    if (dir) {
      path = http::joinPath(treePath, "index.html");
    } else if (treePath.size() >= path.size()) {
      path = treePath;
    }
  }
  if (!path.empty() && path.back() == '/') path += "index.html";

  auto found = watcher_->getFileMarkupByHTML(path);
  if (!found.markup) return {std::move(node), 0};
  if (found.isNew || converter_->shouldConvert(*found.markup, true)) {
    auto published = pages_->publish(*found.markup, "onGet");
    if (published && *published) return {std::move(*published), 0};
  }
  // The source watcher may have written the page since file serving
  // looked for it.
  if (!node) {
    if (auto again = serveOpts_.Memfs->Get(path)) return {std::move(*again), 0};
  }
  return {std::move(node), 0};
}

http::FSHandlerResult Velmo::orNotFound(http::FSHandlerResult res, http::ResponseWriter& w, const http::Request& r) {
  if (res.node || res.status != 0 || !converter_) return res;
  writeNotFound(w, r, *converter_, HTTPServer ? HTTPServer->Options.BasePath : std::string());
  return {nullptr, 404};
}

Result<void> checkSearchQuery(std::string_view query) {
  // Every word is matched against the text of every page: a query of
  // thousands of words (a few hundred KB) would hold an event loop for
  // seconds, so it is refused with a reason instead.
  if (query.size() > maxSearchQueryBytes) {
    return fail(lib::errors::New(400, "QUERY_TOO_LONG",
                                 fmt::format("search query is longer than {} bytes", maxSearchQueryBytes))
                    .err());
  }
  std::vector<std::string> words = lib::search::splitWords(query);
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  if (words.size() > lib::search::maxQueryWords) {
    return fail(lib::errors::New(400, "TOO_MANY_WORDS", fmt::format("search query has more than {} different words",
                                                                    lib::search::maxQueryWords))
                    .err());
  }
  return {};
}

Result<std::string> Velmo::onSearch(http::EndpointRequest& req) { return answerSearch(req, false); }

Result<std::string> Velmo::onSearchJSON(http::EndpointRequest& req) { return answerSearch(req, true); }

Result<std::string> Velmo::searchAnswer(std::string_view query, bool json) {
  const std::string& base = HTTPServer->Options.BasePath;
  if (json) return searchJSON(search_.Search(*serveOpts_.Memfs, query, jsonResults), query, base);
  auto page = converter_->searchPage(search_.Search(*serveOpts_.Memfs, query), query, base);
  if (!page) return fail(wrap("onSearch", page.error()));
  if (live_) return http::injectBeforeBodyEnd(*page, HTTPServer->Options.InjectHTML);
  return std::move(*page);
}

// A quick search is answered here, on the event loop; any other on a
// search thread, on the connection taken over (see search_runner.hpp).
Result<std::string> Velmo::answerSearch(http::EndpointRequest& req, bool json) {
  const std::string query = req.HTTPRequest->FormValue("q");
  if (auto ok = checkSearchQuery(query); !ok) return fail(ok.error());
  if (!searches_ || search_.Quick(*serveOpts_.Memfs, query, quickSearchBytes)) return searchAnswer(query, json);
  auto conn = req.HTTPWriter->Hijack();
  if (!conn) return searchAnswer(query, json);
  req.TakenOver = true;
  std::shared_ptr<http::Conn> taken = std::move(*conn);
  const http::Headers header = req.HTTPWriter->Header();  // those set before routing (CORS)
  const bool head = req.HTTPRequest->Method == "HEAD";
  const std::string_view type = http::ResponseTypeString(json ? http::ResponseTypeJSON : http::ResponseTypeHTML);
  auto failed = [taken, header, head](int status, const platform::Error& err, std::string name, std::string text) {
    platform::log::Print("onSearch: " + err.message());
    answerTakenOver(*taken, status, header, "application/json",
                    lib::errors::Wrap(err, status, std::move(name), std::move(text)).MarshalJSON(), head);
  };
  const bool queued = searches_->run([this, taken, header, head, type, query, json, failed] {
    if (searchThreadHook) searchThreadHook();
    auto body = searchAnswer(query, json);
    if (!body) return failed(500, body.error(), "ERR_INTERNAL", "internal server error");
    answerTakenOver(*taken, 200, header, type, *body, head);
  });
  if (!queued) {
    failed(503, platform::Error("too many searches at once"), "ERR_BUSY", "too many searches at once; try again");
  }
  return std::string();
}

Result<void> Serve(ServeOptions opts) {
  Velmo v;
  if (auto r = v.InitHTTPServer(std::move(opts)); !r) return r;
  return v.Serve();
}

}  // namespace velmo
