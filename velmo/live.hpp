// Live reload: the event stream "/_internal/events?path=<page>" that the
// preview's pages open (through _static/live.js), and what it tells them.
//
//   event: reload  data: the page path  (the page's new bytes are served)
//   event: css     data: the stylesheet path  (reload the stylesheets only)
//   event: error   data: {"path": ..., "message": ...}  (show an overlay)
//   event: ok      data: the page path  (the error is gone: reload)
//
// A page's events go to the browsers showing that page, events about the
// template and other files to every one. A browser that connects while an
// error stands is told of it at once.
//
// Thread safety
// -------------
// Every method may be called from any thread. `mu` guards the standing
// errors; the hub has its own lock, never taken while `mu` is held.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/events.hpp"

namespace velmo {

// The path of the event stream and of the script, below the base path.
inline constexpr std::string_view liveEventsPath = "/_internal/events";
inline constexpr std::string_view liveScriptPath = "/_internal/live.js";

class liveReload {
 public:
  // basePath: the server's base path, which the pages' own paths start with.
  explicit liveReload(std::string basePath);

  // The endpoint to register with the server.
  lib::http::SSEEndpoint endpoint();

  // The page at a tree path ("/guide.html") has new bytes in the served
  // file system; a standing error of the page is gone.
  void pageChanged(std::string_view page);
  // The page's conversion failed with message.
  void pageFailed(std::string_view page, std::string_view message);
  // A served file other than a page changed: stylesheets are reloaded in
  // place, anything else reloads every page.
  void fileChanged(std::string_view path);
  // The template failed to parse; every page shows the message until
  // templateFixed.
  void templateFailed(std::string_view message);
  void templateFixed();

  // Ends every stream (for shutting down).
  void close();
  // The connected browsers.
  std::size_t clients() const;

  // The tree paths a browser's page path stands for: without the base
  // path, cleaned, with "index.html" after a directory and ".html" for a
  // path without extension, as file serving resolves them.
  static std::vector<std::string> pageTopics(std::string_view requestPath, std::string_view basePath);

 private:
  void stream(lib::http::SSEConn& conn);
  static std::string errorData(std::string_view page, std::string_view message);

  const std::string basePath;
  std::shared_ptr<lib::http::EventHub> hub;
  mutable std::mutex mu;  // guards pageErrors and templateError
  std::map<std::string, std::string, std::less<>> pageErrors;
  std::optional<std::string> templateError;
};

}  // namespace velmo
