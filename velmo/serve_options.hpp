// The serve operation's options: the HTTP server's options, the
// development switch, then the convert options.
#pragma once

#include <cstddef>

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

  // Initialises the convert part (errors returned as they are).
  Result<void> init() { return ConvertOptions::init(); }
};

}  // namespace velmo
