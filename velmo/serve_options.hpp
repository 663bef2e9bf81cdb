// The serve operation's options: the HTTP server's options, the
// development switch, then the convert options.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/server.hpp"
#include "velmo/options.hpp"

namespace velmo {

// Freed memory the preview keeps for its next answers instead of giving it
// back to the kernel (platform::os::KeepFreedMemory): search answers and
// converted pages run to hundreds of KB each.
inline constexpr std::size_t serveKeptMemory = 16u << 20;

struct ServeOptions : lib::http::ServerOptions, ConvertOptions {
  // Serve the directory live: pages are converted on request and on
  // change, and the built-in files may come from a _static directory.
  bool IsDevelopment = false;
  // Host names answered beside those of this machine ("*": any). A server
  // on a loopback address answers only those; on another address, every
  // host unless names are given here.
  std::vector<std::string> AllowedHostNames;
  // In development mode: every HTML page served loads the live-reload
  // script, and the event stream tells the open pages of every change.
  bool LiveReload = true;

  // Initialises the convert part (errors returned as they are).
  Result<void> init() { return ConvertOptions::init(); }
};

// The longest search query answered, in bytes.
inline constexpr std::size_t maxSearchQueryBytes = 1024;

// Fails with an error record of code 400 naming the bound when a search
// query is longer than maxSearchQueryBytes or has more different words
// than search matches (lib::search::maxQueryWords).
Result<void> checkSearchQuery(std::string_view query);

// The Host names a preview answers: on a loopback address (or when names
// are given) this machine's names and AllowedHostNames; else any. A web
// page can point a name of its own at 127.0.0.1, and a browser would then
// let it read the preview; only the names meaning this machine are safe.
lib::http::HostAllowList allowedHosts(const ServeOptions& opts, const lib::http::Listener& listener);

}  // namespace velmo
