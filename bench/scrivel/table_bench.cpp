// Table speed.
//
//   table_bench linear      parse and write tables of 500, 1,000 and 2,000 rows
//                          by 100 columns, and of 1,000 rows by 200 columns,
//                          print the times, and the ratios against the
//                          1,000 x 100 table (2.00 is linear in the cell count)
//   table_bench asciidoc    a table of 2,000 x 10 AsciiDoc cells (one
//                          sub-document each) against 4,000 x 10
//   table_bench degenerate  inputs that could go quadratic: 100,000 cells on
//                          one line, a cell of 1 MB of backslashes, 200,000
//                          empty lines between two rows, a cols list of
//                          100,000 columns, spans and duplicates on every row
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "scrivel/document.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct timing {
  double parse, write;
  std::size_t in, out;
  double total() const { return parse + write; }
};

timing run(const std::string& src) {
  auto t0 = clock_type::now();
  auto doc = scrivel::Parse(src);
  auto t1 = clock_type::now();
  std::string out;
  doc->ToHTMLBody(out);
  auto t2 = clock_type::now();
  return {seconds(t0, t1), seconds(t1, t2), src.size(), out.size()};
}

// Best of three, to keep scheduling noise out of the ratios.
timing best(const std::string& src) {
  timing b = run(src);
  for (int i = 0; i < 2; ++i) {
    timing t = run(src);
    if (t.total() < b.total()) b = t;
  }
  return b;
}

// A table with a header row and `rows` body rows of `cols` cells with a
// little inline markup, one row per line.
std::string grid(int rows, int cols, const char* colsAttr = nullptr) {
  std::string s;
  if (colsAttr != nullptr) s += std::string("[cols=\"") + colsAttr + "\"]\n";
  s += ".A large table\n|===\n";
  for (int c = 0; c < cols; ++c) s += "|Head " + std::to_string(c) + ' ';
  s += "\n\n";
  for (int r = 0; r < rows; ++r) {
    // Fixed-width cell texts, so that twice the cells are twice the bytes.
    std::string num = std::to_string(1000 + r % 1000);
    for (int c = 0; c < cols; ++c) s += (c % 10 == 0) ? "|*r" + num + "* " : "|r" + num + " _c_ ";
    s += '\n';
  }
  s += "|===\n";
  return s;
}

void print(const char* what, const timing& t) {
  std::printf("table %-28s %8.3f s parse %8.3f s write (%zu bytes in, %zu bytes out)\n", what, t.parse, t.write, t.in,
              t.out);
}

int linear() {
  timing half = best(grid(500, 100)), base = best(grid(1000, 100)), twice = best(grid(2000, 100)),
         wide = best(grid(1000, 200));
  print("500 x 100 cells:", half);
  print("1,000 x 100 cells:", base);
  print("2,000 x 100 cells:", twice);
  print("1,000 x 200 cells:", wide);
  std::printf("table time ratio 1,000 x 100 / 500 x 100: %.2f (2.00 is linear)\n", base.total() / half.total());
  std::printf("table time ratio 2,000 x 100 / 1,000 x 100: %.2f (2.00 is linear)\n", twice.total() / base.total());
  std::printf("table time ratio 1,000 x 200 / 1,000 x 100: %.2f (2.00 is linear)\n", wide.total() / base.total());
  std::printf("table 1,000 x 100 cells: %.0f cells/s\n", 100000 / base.total());
  return 0;
}

int asciidoc() {
  timing a = best(grid(2000, 10, "10*a")), b = best(grid(4000, 10, "10*a"));
  print("2,000 x 10 AsciiDoc cells:", a);
  print("4,000 x 10 AsciiDoc cells:", b);
  std::printf("table time ratio 4,000 / 2,000 rows of AsciiDoc cells: %.2f (2.00 is linear)\n",
              b.total() / a.total());
  return 0;
}

int degenerate() {
  std::string oneLine = "|===\n";
  for (int i = 0; i < 100000; ++i) oneLine += "|x";
  oneLine += "\n|===\n";
  print("100,000 cells on one line:", best(oneLine));

  print("1 MB of backslashes:", best("|===\n|" + std::string(1 << 20, '\\') + "|b\n|===\n"));

  print("200,000 empty lines:", best("|===\n|a |b\n" + std::string(200000, '\n') + "|c |d\n|===\n"));

  std::string manyCols = "[cols=\"";
  for (int i = 0; i < 100000; ++i) manyCols += i == 0 ? "1" : ",1";
  manyCols += "\"]\n|===\n|x\n|===\n";
  print("cols of 100,000 columns:", best(manyCols));

  std::string spans = "[cols=\"4*\"]\n|===\n";
  for (int i = 0; i < 20000; ++i) spans += "2+|a |b |c\n2*|d |e |f\n4*|g\n";
  spans += "|===\n";
  print("60,000 rows of spans/dups:", best(spans));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "linear";
  if (std::strcmp(mode, "linear") == 0) return linear();
  if (std::strcmp(mode, "asciidoc") == 0) return asciidoc();
  if (std::strcmp(mode, "degenerate") == 0) return degenerate();
  std::fprintf(stderr, "usage: table_bench linear|asciidoc|degenerate\n");
  return 2;
}
