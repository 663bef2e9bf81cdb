// The cost of writing pages safely: 1,000 pages of a converted site's sizes
// written over their old versions in place (the old way: write, then cut
// to length) and through a new file renamed over the old one (the way
// pages are written now), in alternating rounds in one run so that both
// see the same disk and cache. Prints the median time of each, per page,
// and the ratio.
//   bench_write DIR [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/os.hpp"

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

template <class Write>
double writeAll(const std::vector<std::string>& paths, const std::vector<std::string>& pages, int round, Write write) {
  auto start = clock_type::now();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Each round changes the content's length, as an edit does.
    std::string_view page = pages[i];
    page.remove_suffix(static_cast<std::size_t>(round % 3) * 100);
    if (!write(paths[i], page)) {
      std::fprintf(stderr, "write %s failed\n", paths[i].c_str());
      std::exit(1);
    }
  }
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
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) paths.push_back((dir / ("p" + std::to_string(i) + ".html")).string());
  std::size_t bytes = 0;
  for (const auto& p : pages) bytes += p.size();

  auto inPlace = [](const std::string& p, std::string_view d) { return bool(platform::os::WriteFile(p, d)); };
  auto atomic = [](const std::string& p, std::string_view d) { return bool(platform::os::WriteFileAtomic(p, d)); };
  writeAll(paths, pages, 0, inPlace);  // the old pages exist, as on a rerun
  std::vector<double> a, b;
  for (int r = 1; r <= rounds; ++r) {
    a.push_back(writeAll(paths, pages, r, inPlace));
    b.push_back(writeAll(paths, pages, r, atomic));
  }
  const double ma = median(a), mb = median(b);
  std::printf("%d pages, %.1f MB, over the old pages, median of %d rounds\n", n, bytes / 1e6, rounds);
  std::printf("  in place (write, cut to length)  %8.1f ms  %6.1f us/page\n", ma, ma * 1000 / n);
  std::printf("  new file renamed over the old    %8.1f ms  %6.1f us/page\n", mb, mb * 1000 / n);
  std::printf("  ratio atomic/in place            %8.2f\n", mb / ma);
  std::filesystem::remove_all(dir);
  return 0;
}
