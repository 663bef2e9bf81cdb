// Inline parsing speed and memory.
//
//   inline_bench linear       parse 10 MB and 20 MB of formatted paragraphs,
//                             print the times and their ratio
//   inline_bench memory MB    parse MB megabytes of formatted paragraphs and
//                             print the peak memory it added, as a multiple
//                             of the input size (run it in a fresh process)
//   inline_bench memory-sparse MB   the same with one marked-up sentence in four
//   inline_bench degenerate   a 10 MB line of "*", 10,000 nested ID spans and
//                             10 MB of unpartnered marks
//
// Every paragraph is parsed into its own tree, as the block parser does,
// and all trees stay alive in the document until the end.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scrivel/document.hpp"

namespace {

// Paragraphs of ordinary prose with the inline forms users write most.
std::string corpus(std::size_t bytes, bool sparse = false) {
  static const char* const sentences[] = {
      "The *quick* brown fox jumps over the _lazy_ dog, again and again. ",
      "Use `velmo serve` to preview the site -- it re-converts pages on request. ",
      "See <<install,the installation notes>> and https://example.org/docs for details. ",
      "Water is H~2~O and energy is E=mc^2^; both are well known... ",
      "A **strongly** worded __emphasis__ in a sentence with a footnote:[A short note.] ",
      "Quotes look \"`curved`\" and '`single`' while it's an apostrophe (C) 2024. ",
      "Pass +<b>raw</b>+ through, link:guide.html[the guide^] or image:icon.png[Icon,16,16] inline. ",
      "An anchor [[p-anchor]]here and an ID span [#tag]#tagged text# with {nbsp}space. ",
  };
  std::string out;
  out.reserve(bytes + 512);
  std::size_t i = 0, para = 0;
  static const char* const plain[] = {
      "Plain prose makes up most of a page, with words and commas and full stops. ",
      "Most sentences carry no markup at all, and the parser copies them byte by byte. ",
  };
  while (out.size() < bytes) {
    // The sparse corpus has one marked-up sentence in four.
    if (sparse && i % 4 != 0)
      out += plain[i % std::size(plain)];
    else
      out += sentences[(sparse ? i / 4 : i) % std::size(sentences)];
    ++i;
    if (i % 5 == 0) {
      out.back() = '\n';
      if (++para % 2 == 0) out += '\n';  // paragraphs of ten sentences in two lines
    }
  }
  return out;
}

std::vector<std::string_view> paragraphs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// CPU time of this thread: on a busy machine wall time mostly measures the
// other processes.
double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double parseSeconds(std::string_view text) {
  auto paras = paragraphs(text);
  auto doc = std::make_unique<scrivel::Document>();
  double t0 = threadSeconds();
  for (auto p : paras) scrivel::parseInlineMarkup(*doc, p);
  return threadSeconds() - t0;
}

double best(std::string_view text, int runs) {
  double b = 1e30;
  for (int i = 0; i < runs; ++i) b = std::min(b, parseSeconds(text));
  return b;
}

long maxRSSKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

int linear() {
  const std::size_t mb = 1 << 20;
  std::string small = corpus(10 * mb), large = corpus(20 * mb);
  // Interleaved runs, best of each: the machine may be busy with other work.
  double a = 1e30, b = 1e30;
  for (int i = 0; i < 5; ++i) {
    a = std::min(a, best(small, 1));
    b = std::min(b, best(large, 1));
  }
  std::printf("inline parse 10 MB: %.3f s CPU (%.1f MB/s)\n", a, 10 / a);
  std::printf("inline parse 20 MB: %.3f s CPU (%.1f MB/s)\n", b, 20 / b);
  std::printf("time ratio 20 MB / 10 MB: %.2f (goal <= 2.20)\n", b / a);
  return 0;
}

std::size_t countElements(const scrivel::element* root) {
  std::size_t n = 0;
  std::vector<const scrivel::element*> todo{root};
  while (!todo.empty()) {
    const scrivel::element* e = todo.back();
    todo.pop_back();
    ++n;
    for (const scrivel::element* c = e->child; c != nullptr; c = c->next) todo.push_back(c);
  }
  return n;
}

int memory(std::size_t mbs, bool sparse) {
  std::string text = corpus(mbs << 20, sparse);
  auto paras = paragraphs(text);
  long before = maxRSSKiB();
  auto doc = std::make_unique<scrivel::Document>();
  std::size_t elements = 0;
  for (auto p : paras) elements += countElements(scrivel::parseInlineMarkup(*doc, p));
  long after = maxRSSKiB();
  double added = static_cast<double>(after - before) * 1024.0;
  std::printf("inline parse %zu MB (%s): peak memory added %.1f MB = %.2f x input (goal < 8); "
              "%zu elements of %zu bytes, one per %.1f input bytes\n",
              mbs, sparse ? "sparse markup" : "dense markup", added / (1 << 20), added / static_cast<double>(text.size()),
              elements, sizeof(scrivel::element), static_cast<double>(text.size()) / static_cast<double>(elements));
  return 0;
}

void timeOne(const char* what, const std::string& text) {
  auto doc = std::make_unique<scrivel::Document>();
  double t0 = threadSeconds();
  scrivel::parseInlineMarkup(*doc, text);
  double s = threadSeconds() - t0;
  std::printf("%-46s %8.1f KB  %.3f s\n", what, text.size() / 1024.0, s);
}

int degenerate() {
  const std::size_t mb = 1 << 20;
  timeOne("one line of \"*\" (10 MB)", std::string(10 * mb, '*'));
  timeOne("one line of \"*\" (20 MB)", std::string(20 * mb, '*'));
  std::string nested;
  for (int i = 0; i < 10000; ++i) nested += "[#a]#";
  nested += 'x';
  nested.append(10000, '#');
  timeOne("10,000 nested ID spans", nested);
  std::string marks;
  while (marks.size() < 10 * mb) marks += "*a _b `c <<d [[e ++f \"`g ~h ";
  timeOne("unpartnered marks (10 MB)", marks);
  marks.clear();
  while (marks.size() < 20 * mb) marks += "*a _b `c <<d [[e ++f \"`g ~h ";
  timeOne("unpartnered marks (20 MB)", marks);
  for (std::size_t size : {5 * mb, 10 * mb}) {
    std::string openers;
    while (openers.size() < size) openers += "<<a [[b ++c ";
    openers += "\\>> \\]] \\++";
    timeOne(size == 5 * mb ? "openers before escaped closers (5 MB)" : "openers before escaped closers (10 MB)", openers);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "linear";
  if (mode == "linear") return linear();
  if (mode == "memory" || mode == "memory-sparse")
    return memory(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20, mode == "memory-sparse");
  if (mode == "degenerate") return degenerate();
  std::fprintf(stderr, "usage: inline_bench linear | memory MB | memory-sparse MB | degenerate\n");
  return 2;
}
