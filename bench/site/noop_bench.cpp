// The parts of a `velmo convert` run over a tree with nothing out of date,
// in process: making the converter (parsing the built-in page template),
// walking the tree, and the whole operation. The tree is the converted
// corpus named by VELMO_BENCH_CORPUS (bench/site/run makes it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/log/log.hpp"
#include "velmo/converter.hpp"
#include "velmo/options.hpp"
#include "velmo/velmo.hpp"

namespace {

std::string corpus() {
  const char* dir = std::getenv("VELMO_BENCH_CORPUS");
  return dir != nullptr ? dir : "";
}

void BM_NewConverter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velmo::NewConverter(""));
}
BENCHMARK(BM_NewConverter)->Unit(benchmark::kMicrosecond);

void BM_ListFileMarkups(benchmark::State& state) {
  for (auto _ : state) {
    auto files = velmo::listFileMarkups(corpus(), {});
    if (!files) state.SkipWithError(files.error().message().c_str());
    state.counters["files"] = static_cast<double>(files ? files->size() : 0);
  }
}
BENCHMARK(BM_ListFileMarkups)->Unit(benchmark::kMicrosecond);

void BM_ConvertNothingToDo(benchmark::State& state) {
  for (auto _ : state) {
    velmo::Velmo v;
    velmo::ConvertOptions opts;
    opts.Root = corpus();
    if (auto r = v.Convert(opts); !r) state.SkipWithError(r.error().message().c_str());
  }
}
BENCHMARK(BM_ConvertNothingToDo)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (corpus().empty()) {
    std::fprintf(stderr, "noop_bench: set VELMO_BENCH_CORPUS to a converted tree\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
