#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace platform {

// The machine's hardware threads, asked once: the library reads them from
// /sys on every call (three system calls), and the page converters ask
// for every page.
inline std::size_t hardwareThreads() {
  static const std::size_t n = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return n;
}

// How many threads a job of n independent items is worth: the machine's
// hardware threads, capped at `cap`, and no more than one thread per
// `minPerThread` items, since starting a thread costs as much as a few
// dozen system calls.
inline std::size_t workersFor(std::size_t n, std::size_t minPerThread = 32, std::size_t cap = 8) {
  std::size_t hw = hardwareThreads();
  std::size_t byWork = std::max<std::size_t>(1, n / std::max<std::size_t>(1, minPerThread));
  return std::min({hw, cap, byWork});
}

// Calls fn(i) for every i in [0, n), on `workers` threads of which the
// caller's is one, and returns when every call has returned. Items are
// handed out one at a time, so uneven items balance out. fn must not
// throw; what it writes for item i must belong to item i alone.
template <class F>
void parallelFor(std::size_t n, std::size_t workers, F&& fn) {
  workers = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(1, n));
  if (workers == 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) fn(i);
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) helpers.emplace_back(drain);
    drain();
  }  // the helpers are joined here
}

}  // namespace platform
