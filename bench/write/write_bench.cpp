// The cost of writing pages safely: 1,000 pages of a converted site's sizes
// written over their old versions in place (write, then cut to length),
// through a new file renamed over the old one (how atomic writes were
// made before), and through platform::os::WriteFileAtomic (a new file
// exchanged with the old one, which is then removed), one thread and then
// all threads, in alternating rounds in one run so that every way sees the
// same disk and cache. Prints the median time of each, per page, and the
// ratios.
//   bench_write DIR [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/os/os.hpp"
#include "platform/sync/parallel.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// Page sizes spread as a documentation site's: most a few KB to 40 KB, a
// few around 250 KB.
std::vector<std::string> makePages(int n) {
  std::vector<std::string> pages;
  unsigned x = 12345;
  for (int i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    std::size_t size = i % 50 == 0 ? 250000 : 3000 + (x >> 8) % 40000;
    pages.emplace_back(size, static_cast<char>('a' + i % 26));
  }
  return pages;
}

// The atomic write as it was made before: a new file beside the old one,
// renamed over it.
bool renameOver(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

template <class Write>
double writeAll(const std::vector<std::string>& paths, const std::vector<std::string>& pages, int round, Write write,
                std::size_t threads = 1) {
  auto start = clock_type::now();
  platform::parallelFor(paths.size(), threads, [&](std::size_t i) {
    // Each round changes the content's length, as an edit does.
    std::string_view page = pages[i];
    page.remove_suffix(static_cast<std::size_t>(round % 3) * 100);
    if (!write(paths[i], page)) {
      std::fprintf(stderr, "write %s failed\n", paths[i].c_str());
      std::exit(1);
    }
  });
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_write DIR [rounds]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  constexpr int n = 1000;
  std::filesystem::create_directories(dir);
  const auto pages = makePages(n);
  std::size_t bytes = 0;
  for (const auto& p : pages) bytes += p.size();

  auto inPlace = [](const std::string& p, std::string_view d) { return bool(platform::os::WriteFile(p, d)); };
  auto atomic = [](const std::string& p, std::string_view d) { return bool(platform::os::WriteFileAtomic(p, d)); };
  using writer = bool (*)(const std::string&, std::string_view);
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  // Each way rewrites its own set of pages, so that none waits on what
  // another left the disk to do (removing a file still being written back
  // waits for it).
  struct way {
    const char* label;
    writer write;
    std::size_t threads;
    std::vector<std::string> paths;
    std::vector<double> times;
  };
  std::vector<way> ways = {
      {"in place (write, cut to length)", inPlace, 1, {}, {}},
      {"before: new file renamed over the old", renameOver, 1, {}, {}},
      {"now: new file exchanged, old removed", atomic, 1, {}, {}},
      {"in place", inPlace, threads, {}, {}},
      {"now: new file exchanged, old removed", atomic, threads, {}, {}},
  };
  for (std::size_t w = 0; w < ways.size(); ++w) {
    const auto set = dir / ("set" + std::to_string(w));
    std::filesystem::create_directories(set);
    for (int i = 0; i < n; ++i) ways[w].paths.push_back((set / ("p" + std::to_string(i) + ".html")).string());
    writeAll(ways[w].paths, pages, 0, inPlace);  // the old pages exist, as on a rerun
  }
  for (int r = 1; r <= rounds; ++r) {
    for (way& w : ways) w.times.push_back(writeAll(w.paths, pages, r, w.write, w.threads));
  }
  std::vector<double> ms;
  for (const way& w : ways) ms.push_back(median(w.times));
  auto row = [&](std::size_t w) {
    std::printf("  %-40s %8.1f ms  %7.1f us/page\n", ways[w].label, ms[w], ms[w] * 1000 / n);
  };
  std::printf("%d pages, %.1f MB, over the old pages, median of %d rounds\n", n, bytes / 1e6, rounds);
  for (std::size_t w = 0; w < 3; ++w) row(w);
  std::printf("  ratio before/in place %.2f, now/in place %.2f, before/now %.2f\n", ms[1] / ms[0], ms[2] / ms[0],
              ms[1] / ms[2]);
  std::printf("on %zu threads:\n", threads);
  for (std::size_t w = 3; w < 5; ++w) row(w);
  std::printf("  ratio now/in place %.2f; now, %zu threads over one: %.2f\n", ms[4] / ms[3], threads, ms[2] / ms[4]);
  std::filesystem::remove_all(dir);
  return 0;
}
