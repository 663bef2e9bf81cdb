// The serve operation's options: the HTTP server's options, the
// development switch, then the convert options.
#pragma once

#include "lib/http/server.hpp"
#include "velmo/options.hpp"

namespace velmo {

struct ServeOptions : lib::http::ServerOptions, ConvertOptions {
  // Serve the directory live: pages are converted on request and on
  // change, and the built-in files may come from a _static directory.
  bool IsDevelopment = false;

  // Initialises the convert part (errors returned as they are).
  Result<void> init() { return ConvertOptions::init(); }
};

}  // namespace velmo
