// Serves a directory from a MemFS on 127.0.0.1:<port> until SIGINT or
// SIGTERM, for load tests against other servers.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/http/server.hpp"
#include "lib/memfs/memfs.hpp"

// Mounts the directory and binds the loopback port before building the server from both, so a
// failure of either ends the run with status 1 before anything is served. Start runs on the main
// thread, while a second thread waits for a signal and calls Stop.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <dir> <port> [threads]\n", argv[0]);
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Must come before any thread is created, because new threads inherit this mask. In a thread
  // without it, either signal would take its default action and kill the process instead of waking
  // sigwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  lib::memfs::Options mo;
  mo.Root = argv[1];
  auto fs = lib::memfs::MemFS::New(mo);
  if (!fs) {
    std::fprintf(stderr, "%s\n", fs.error().message().c_str());
    return 1;
  }
  auto l = lib::http::Listener::Listen(std::string("127.0.0.1:") + argv[2]);
  if (!l) {
    std::fprintf(stderr, "%s\n", l.error().message().c_str());
    return 1;
  }
  lib::http::ServerOptions so;
  so.Memfs = *fs;
  so.Listener = std::move(*l);
  auto conn = std::make_shared<lib::http::HTTPServer>();
  if (argc > 3) conn->Threads = static_cast<unsigned>(std::atoi(argv[3]));
  so.Conn = conn;
  auto srv = lib::http::Server::NewServer(std::move(so));
  if (!srv) {
    std::fprintf(stderr, "%s\n", srv.error().message().c_str());
    return 1;
  }
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&set, &sig);
    (void)(*srv)->Stop(std::chrono::seconds(1));
  });
  auto r = (*srv)->Start();
  stopper.join();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
