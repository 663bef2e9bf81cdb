// HTML writer speed.
//
//   html_bench linear      write documents of 5 MB and 10 MB of source (sections,
//                          lists, blocks and formatted paragraphs), print the
//                          parse and write times, the writer's throughput and
//                          the ratio of the two write times (2.0 is linear)
//   html_bench chains      write 100,000 sibling paragraphs and a paragraph of
//                          10,000 nested marks: both must finish, without deep
//                          recursion, in time linear in their size
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "scrivel/document.hpp"
#include "scrivel/html_writer.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A document that uses the common block kinds in proportion to real pages.
std::string corpus(std::size_t bytes) {
  std::string s = "= Bench\nA. Writer <a@example.org>\nv1.0, 2024-01-01\n:toc:\n:sectnums:\n\nPreamble text.\n\n";
  for (int n = 0; s.size() < bytes; ++n) {
    s += "== Section " + std::to_string(n) + "\n\n";
    s += "A *bold* and _italic_ paragraph with `code`, a footnote:[Note " + std::to_string(n) +
         ".] and a link https://example.org/" + std::to_string(n) + "[site].\n\n";
    s += "=== Details\n\n* first item\n* second item with *mark*\n** nested\n\n";
    s += ". step one\n. step two\n\n";
    s += "Term:: definition text\n\n";
    s += "NOTE: An admonition paragraph.\n\n";
    s += "[source,cpp]\n----\nint main() { return 0; }\n----\n\n";
    s += ".An example\n====\nInside the example.\n====\n\n";
    s += "[quote,Someone,Somewhere]\n____\nA quotation.\n____\n\n";
  }
  return s;
}

struct timing {
  double parse, write;
  std::size_t out;
};

timing run(const std::string& src) {
  auto t0 = clock_type::now();
  auto doc = scrivel::Parse(src);
  auto t1 = clock_type::now();
  std::string out;
  doc->ToHTMLBody(out);
  auto t2 = clock_type::now();
  return {seconds(t0, t1), seconds(t1, t2), out.size()};
}

// Best of three, to keep scheduling noise out of the ratio.
timing best(const std::string& src) {
  timing b = run(src);
  for (int i = 0; i < 2; ++i) {
    timing t = run(src);
    if (t.write < b.write) b = t;
  }
  return b;
}

int linear() {
  const std::string small = corpus(5u << 20), large = corpus(10u << 20);
  timing a = best(small), b = best(large);
  std::printf("html writer  5 MB source: parse %.3f s, write %.3f s (%.0f MB/s of HTML, %zu bytes)\n", a.parse,
              a.write, a.out / a.write / 1e6, a.out);
  std::printf("html writer 10 MB source: parse %.3f s, write %.3f s (%.0f MB/s of HTML, %zu bytes)\n", b.parse,
              b.write, b.out / b.write / 1e6, b.out);
  std::printf("html writer time ratio 10 MB / 5 MB: %.2f (2.00 is linear)\n", b.write / a.write);
  return 0;
}

int chains() {
  scrivel::Document doc;
  for (int i = 0; i < 100000; ++i) {
    auto* p = doc.newElement(scrivel::elKindParagraph);
    auto* t = doc.newElement(scrivel::elKindText);
    t->raw.assign(1, 'x');
    p->appendChild(t);
    doc.content->appendChild(p);
  }
  auto t0 = clock_type::now();
  std::string out;
  doc.ToHTMLEmbedded(out);
  auto t1 = clock_type::now();
  std::printf("html writer 100,000 sibling paragraphs: %.3f s, %zu bytes\n", seconds(t0, t1), out.size());

  std::string nested;
  for (int i = 0; i < 10000; ++i) nested += "[#a]#";
  nested += 'x';
  nested.append(10000, '#');
  auto d2 = scrivel::Parse(nested + "\n");
  t0 = clock_type::now();
  std::string out2;
  d2->ToHTMLEmbedded(out2);
  t1 = clock_type::now();
  std::printf("html writer 10,000 nested spans: %.3f s, %zu bytes\n", seconds(t0, t1), out2.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "linear";
  if (std::strcmp(mode, "linear") == 0) return linear();
  if (std::strcmp(mode, "chains") == 0) return chains();
  std::fprintf(stderr, "usage: html_bench linear|chains\n");
  return 2;
}
