// Serves the web site that `velmo embed` compiled into site_gen.cpp with
// velmo's HTTP library: `site [address]`, by default 127.0.0.1:8080.
#include <cstdio>
#include <memory>
#include <string>

#include "lib/http/server.hpp"
#include "lib/memfs/memfs.hpp"

namespace site {
// Filled by site_gen.cpp before main runs.
std::shared_ptr<lib::memfs::MemFS> files;
}  // namespace site

int report(const platform::Error& err) {
  std::fprintf(stderr, "site: %s\n", err.message().c_str());
  return 1;
}

int main(int argc, char** argv) {
  auto listener = lib::http::Listener::Listen(argc > 1 ? argv[1] : "127.0.0.1:8080");
  if (!listener) return report(listener.error());
  std::printf("serving http://%s\n", listener->Addr().c_str());
  std::fflush(stdout);

  lib::http::ServerOptions options;
  options.Memfs = site::files;
  options.Listener = std::move(*listener);
  auto server = lib::http::Server::NewServer(std::move(options));
  if (!server) return report(server.error());
  if (auto served = (*server)->Start(); !served) return report(served.error());
}
