// Cost of one log line on the caller's thread: the standard logger (written
// at once, under its lock) and the MultiLogger (formatted, then queued for
// its task), both to a destination that discards the bytes.
#include <cstdio>

#include <benchmark/benchmark.h>

#include "lib/mlog/mlog.hpp"
#include "platform/log/log.hpp"

namespace {

void BM_StandardLogger(benchmark::State& state) {
  std::FILE* null = std::fopen("/dev/null", "w");
  std::FILE* prev = platform::log::setOutput(null);
  for (auto _ : state) platform::log::Printf("GET {}: {}", "/guide.html", 200);
  platform::log::setOutput(prev);
  std::fclose(null);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StandardLogger)->Threads(1)->Threads(4);

lib::mlog::MultiLogger& discardingLogger() {
  static auto log = lib::mlog::createMultiLogger(
      "2006-01-02 15:04:05 MST", "", {},
      {lib::mlog::NewNamedWriter("null", [](std::string_view b) -> platform::Result<std::size_t> { return b.size(); })});
  return *log;
}

void BM_MultiLoggerErrf(benchmark::State& state) {
  auto& log = discardingLogger();
  for (auto _ : state) log.Errf("GET {}: {}", "/guide.html", 200);
  if (state.thread_index() == 0) log.Flush();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MultiLoggerErrf)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
