// Whole conversions (parse, then write the page body) of inputs built to
// find super-linear paths. Each family is converted at the size it is
// named for and at two and four times that size, and the ratio of
// consecutive times is printed: a conversion that is linear in its input
// shows ratios near 2. The peak memory of the process, reached at the
// largest size, is printed as a multiple of that input: run one family
// per process for that figure to mean what it says.
//
//   robust_bench            every family
//   robust_bench NAME...    only the named families: list, table, nested,
//                           stars, stars-text
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "scrivel/document.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

struct Family {
  const char* name;
  const char* unit;
  long base;  // the middle size, in `unit`
  std::string (*make)(long n);
};

// n list items, every tenth one a level deeper, each with a mark.
std::string listItems(long n) {
  std::string s;
  s.reserve(static_cast<std::size_t>(n) * 24);
  for (long i = 0; i < n; ++i) {
    s += i % 10 == 9 ? "** sub item " : "* item *number* ";
    s += std::to_string(i);
    s += '\n';
  }
  return s;
}

// A table of n rows of 100 cells with a header row.
std::string table(long n) {
  std::string s = "[cols=\"100*\",options=\"header\"]\n|===\n";
  for (int c = 0; c < 100; ++c) s += "|h" + std::to_string(c);
  s += "\n\n";
  for (long r = 0; r < n; ++r) {
    for (int c = 0; c < 100; ++c) s += c % 7 == 0 ? "|*c*" : "|cell";
    s += '\n';
  }
  s += "|===\n";
  return s;
}

// n nested example blocks. A block of one kind cannot hold another of the
// same kind, so example blocks alternate with sidebars, each holding the
// next; the innermost holds a paragraph.
std::string nestedBlocks(long n) {
  std::string s;
  s.reserve(static_cast<std::size_t>(n) * 10 + 16);
  for (long i = 0; i < n; ++i) s += i % 2 == 0 ? "====\n" : "****\n";
  s += "core *text*\n";
  for (long i = n - 1; i >= 0; --i) s += i % 2 == 0 ? "====\n" : "****\n";
  return s;
}

// One line of n MB of "*". Alone on its line it is a (very long) sidebar
// delimiter.
std::string stars(long n) { return std::string(static_cast<std::size_t>(n) << 20, '*') + "\n"; }

// The same after a word, so that the line is a paragraph and the inline
// parser meets n MB of unpartnered marks.
std::string starsText(long n) { return "Stars " + stars(n); }

const Family families[] = {
    {"list", "items", 100000, listItems},
    {"table", "rows of 100 cells", 1000, table},
    {"nested", "nested example blocks", 10000, nestedBlocks},
    {"stars", "MB line of \"*\"", 10, stars},
    {"stars-text", "MB of \"*\" in a para", 10, starsText},
};

struct Run {
  double seconds;
  std::size_t out;
};

Run convertOnce(const std::string& src) {
  auto t0 = clock_type::now();
  auto doc = scrivel::Parse(src);
  std::string out;
  out.reserve(src.size() * 2);
  doc->ToHTMLBody(out);
  auto t1 = clock_type::now();
  return {std::chrono::duration<double>(t1 - t0).count(), out.size()};
}

// The best of at least five runs, and of as many as fit in half a second,
// to keep noise out of the ratios.
Run best(const std::string& src) {
  Run b{1e30, 0};
  double total = 0;
  for (int i = 0; i < 5 || (total < 0.5 && i < 1000); ++i) {
    Run r = convertOnce(src);
    total += r.seconds;
    if (r.seconds < b.seconds) b = r;
  }
  return b;
}

long maxRSSKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void measure(const Family& f) {
  const long sizes[] = {f.base, f.base * 2, f.base * 4};
  double times[3];
  std::size_t largest = 0;
  for (int i = 0; i < 3; ++i) {
    std::string src = f.make(sizes[i]);
    largest = src.size();
    Run r = best(src);
    times[i] = r.seconds;
    std::printf("convert %8ld %-22s %9.1f KB in %9.1f KB out  %8.3f s\n", sizes[i], f.unit, src.size() / 1024.0,
                r.out / 1024.0, r.seconds);
  }
  double worst = std::max(times[1] / times[0], times[2] / times[1]);
  std::printf("convert %-10s time ratios for doubled input: %.2f, %.2f (goal <= 2.20)%s\n", f.name,
              times[1] / times[0], times[2] / times[1], worst <= 2.2 ? "" : "  ABOVE GOAL");
  const double peak = static_cast<double>(maxRSSKiB()) * 1024.0;
  std::printf("convert %-10s peak memory at the largest size: %.1f MB = %.1f x input\n", f.name, peak / (1 << 20),
              peak / static_cast<double>(largest));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Family& f : families) {
    bool wanted = argc == 1;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], f.name) == 0;
    if (wanted) measure(f);
  }
  return 0;
}
