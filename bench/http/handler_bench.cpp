// The request handling of the file server without the network: each
// thread builds a GET request for a file and has Server::ServeHTTP answer
// it into a writer that keeps nothing. Several threads at once show what
// the shared state of a look-up (locks, reference counts) costs when
// event loops serve the same files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lib/http/server.hpp"
#include "lib/memfs/memfs.hpp"

namespace {

using namespace lib::http;

class NullWriter final : public ResponseWriter {
 public:
  Headers& Header() override { return h; }
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  Result<std::size_t> Write(std::string_view d) override {
    bytes += d.size();
    return d.size();
  }
  Result<void> WriteShared(std::shared_ptr<const void>, std::string_view d) override {
    bytes += d.size();
    return {};
  }
  Result<void> WriteFile(std::shared_ptr<const void>, int, std::int64_t, std::size_t n) override {
    bytes += n;
    return {};
  }
  Result<std::unique_ptr<Conn>> Hijack() override { return platform::fail("no"); }

  Headers h;
  int status = 0;
  std::size_t bytes = 0;
};

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<Server> srv;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("velmo-handler-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (auto [name, size] : {std::pair{"2k.bin", 2048}, std::pair{"20k.bin", 20480}}) {
      std::ofstream(dir / name) << std::string(static_cast<std::size_t>(size), 'x');
    }
    lib::memfs::Options mo;
    mo.Root = dir.string();
    auto fs = lib::memfs::MemFS::New(mo);
    if (!fs) {
      std::fprintf(stderr, "%s\n", fs.error().message().c_str());
      std::exit(1);
    }
    ServerOptions so;
    so.Memfs = *fs;
    auto s = Server::NewServer(std::move(so));
    if (!s) {
      std::fprintf(stderr, "%s\n", s.error().message().c_str());
      std::exit(1);
    }
    srv = std::move(*s);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void serve(benchmark::State& state, const char* target) {
  Server& srv = *fixture().srv;
  for (auto _ : state) {
    Request r;
    r.Method = "GET";
    (void)r.setTarget(target);
    r.Host = "127.0.0.1";
    r.Header.Add("Host", "127.0.0.1");
    NullWriter w;
    srv.ServeHTTP(w, r);
    if (w.status != 200) state.SkipWithError("not 200");
    benchmark::DoNotOptimize(w.bytes);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Serve2K(benchmark::State& state) { serve(state, "/2k.bin"); }
void BM_Serve20K(benchmark::State& state) { serve(state, "/20k.bin"); }

BENCHMARK(BM_Serve2K)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_Serve20K)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
