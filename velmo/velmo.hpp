// The site tool's operations on a directory of markup files: convert
// (write the out-of-date pages) and embed (convert, then write the source
// file that compiles the directory into an in-memory file system).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "lib/search/index.hpp"
#include "platform/errors/errors.hpp"
#include "velmo/converter.hpp"
#include "velmo/options.hpp"
#include "velmo/serve_options.hpp"

namespace velmo {

class watcher;
class pagePublisher;
class liveReload;
class searchRunner;

// A search whose lists hold more bytes than this (about a millisecond of
// matching), or that must read pages first, runs off the event loop.
inline constexpr std::size_t defaultQuickSearchBytes = lib::search::quickListBytes;
// Threads for such searches, and how many may wait for one.
inline constexpr std::size_t searchThreads = 2;
inline constexpr std::size_t searchQueue = 64;

// Holds what an operation builds. Make a fresh one for each operation.
class Velmo {
 public:
  Velmo();
  ~Velmo();
  Velmo(const Velmo&) = delete;
  Velmo& operator=(const Velmo&) = delete;

  // Converts the out-of-date markup files under opts.Root. Failures of
  // single files are logged; errors read "Convert: ...".
  Result<void> Convert(ConvertOptions opts);

  // Converts (every page when the template file is newer than the output
  // file), then writes opts.GoFileName with the tree of opts.Root less the
  // default exclusions, plus the template file under "_internal/.template"
  // when one is given. Errors read "GoEmbed: ...".
  Result<void> GoEmbed(EmbedOptions opts);

  // Prepares the preview server without listening yet: the in-memory file
  // system (unless the caller gives one), the file handler, the search
  // endpoint "/_internal/search", the converter and, in development mode,
  // the markup watcher, then converts the out-of-date pages. The server's
  // handlers call back into this object, which must stay where it is.
  // Errors read "InitHTTPServer: ...".
  Result<void> InitHTTPServer(ServeOptions opts);

  // Starts the watchers and serves until the server stops (Stop, or the
  // idle time-out), then stops the watchers. Errors read "Serve: ...".
  Result<void> Serve();

  // Stops the server gracefully (waiting at least 5 s for requests in
  // progress); Serve then returns.
  Result<void> Stop(lib::http::Duration wait);

  // The file handler of the preview: redirects requests for markup
  // sources to their pages and, in development mode, rewrites a page
  // whose source or template changed before it is served.
  lib::http::FSHandlerResult onGet(std::shared_ptr<lib::memfs::Node> node, lib::http::ResponseWriter& w,
                                   lib::http::Request& r);
  // Answers with the not-found page when onGet found nothing to serve.
  lib::http::FSHandlerResult orNotFound(lib::http::FSHandlerResult res, lib::http::ResponseWriter& w,
                                        const lib::http::Request& r);
  // The search endpoints: the results page for the query "q", and the
  // same results as JSON ("/_internal/search.json", for the search box).
  Result<std::string> onSearch(lib::http::EndpointRequest& req);
  Result<std::string> onSearchJSON(lib::http::EndpointRequest& req);

  std::unique_ptr<lib::http::Server> HTTPServer;

  // See defaultQuickSearchBytes.
  std::atomic<std::size_t> quickSearchBytes = defaultQuickSearchBytes;
  // Called on a search thread before each search it runs (tests hold one
  // there); set before InitHTTPServer.
  std::function<void()> searchThreadHook;

  const ConverterPtr& converter() const { return converter_; }
  const ConvertOptions& convertOpts() const { return convertOpts_; }

 private:
  // The script element that loads the live-reload script below basePath.
  static std::string liveScriptTag(std::string_view basePath);
  // The event stream and the script of live reload.
  Result<void> registerLiveReload();
  Result<std::string> answerSearch(lib::http::EndpointRequest& req, bool json);
  // The results page or its JSON form (json).
  Result<std::string> searchAnswer(std::string_view query, bool json);

  ConverterPtr converter_;
  ConvertOptions convertOpts_;
  ServeOptions serveOpts_;
  std::shared_ptr<liveReload> live_;
  std::shared_ptr<pagePublisher> pages_;
  std::shared_ptr<watcher> watcher_;
  // The kept texts of the served pages; a page the preview rewrites is
  // read again at once.
  lib::search::Index search_;
  std::unique_ptr<searchRunner> searches_;
};

// Makes a Velmo, prepares it with opts and serves until the server stops.
Result<void> Serve(ServeOptions opts);

}  // namespace velmo
