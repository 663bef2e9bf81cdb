// Block parsing speed.
//
//   block_bench linear       parse documents of 10 MB and 20 MB of mixed
//                            blocks (sections, paragraphs, lists, listings,
//                            attribute lists, anchors), print the times, the
//                            throughput and the ratio of the two times
//   block_bench degenerate   inputs built to find quadratic paths: 10,000
//                            nested delimited blocks, 200,000 paragraphs,
//                            100,000 sections with the same title, a 10 MB
//                            paragraph, 1,000 list levels, 100,000 block
//                            anchors with one ID
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "scrivel/document.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// Takes the end time before looking at the result, and the document is freed only on return, so
// neither the check nor the destruction counts as parsing.
double secondsToParse(const std::string& src) {
  auto start = clock_type::now();
  auto doc = scrivel::Parse(src);
  auto end = clock_type::now();
  if (doc->content == nullptr) std::abort();
  return std::chrono::duration<double>(end - start).count();
}

// Best of three, to keep noise out of the ratio.
double best(const std::string& src) {
  // Starts above any real parse time, so the first run always replaces it.
  double b = 1e9;
  for (int i = 0; i < 3; ++i) b = std::min(b, secondsToParse(src));
  return b;
}

// Appends whole sections until the size reaches `bytes`, so the result overshoots by less than one
// section. The counter keeps titles and anchor names distinct.
std::string mixed(std::size_t bytes) {
  std::string out = "= Benchmark Document\nAnn Author\n:toc:\n:sectnums:\n\nPreamble text.\n\n";
  int n = 0;
  while (out.size() < bytes) {
    ++n;
    std::string k = std::to_string(n);
    out += "== Section " + k + "\n\n";
    out += "[[anchor-" + k + "]]\n.A block title\n[quote, Someone, Somewhere]\n";
    out += "A paragraph with some words in it, enough to look like prose.\n"
           "It has a second line that continues the paragraph.\n\n";
    out += "=== Sub " + k + "\n\n* item one\n* item two\n** nested item\n. ordered\n\n";
    out += "term:: definition text\n\n----\ncode line one\ncode <line> two\n----\n\n";
    out += "NOTE: an admonition paragraph.\n\n  literal text\n  more literal\n\n";
    // Only 16 attribute names occur: section 17 sets attr-1 again with a new value, so the set of
    // names stays bounded however long the document grows.
    out += ":attr-" + std::to_string(n % 16) + ": value " + k + "\n\n====\nexample content\n====\n\n";
  }
  return out;
}

void linear() {
  const std::string a = mixed(10u << 20);
  const std::string b = mixed(20u << 20);
  double ta = best(a), tb = best(b);
  std::printf("block parse 10 MB: %.3f s (%.1f MB/s)\n", ta, a.size() / 1048576.0 / ta);
  std::printf("block parse 20 MB: %.3f s (%.1f MB/s)\n", tb, b.size() / 1048576.0 / tb);
  // Doubling the input doubles the time of a linear parser; a quadratic one would come out near 4.
  std::printf("block parse time ratio 20 MB / 10 MB: %.2f (linear is 2.0)\n", tb / ta);
}

void report(const char* name, const std::string& src) {
  std::printf("%-40s %8.1f KB  %.3f s\n", name, src.size() / 1024.0, best(src));
}

// Each input repeats one construct, so a slow line in the output points to the path responsible.
// Nothing is judged here; the times are only printed.
void degenerate() {
  std::string nested;
  for (int i = 0; i < 10000; ++i) nested += (i % 2 == 0 ? "====\n" : "****\n");
  nested += "core\n";
  // Counts down so that the closing lines mirror the opening ones: the last opener, i = 9999, is
  // odd and wrote ****, so the first closer is **** as well.
  for (int i = 9999; i >= 0; --i) nested += (i % 2 == 0 ? "====\n" : "****\n");
  report("10,000 nested delimited blocks", nested);

  std::string paras;
  for (int i = 0; i < 200000; ++i) paras += "para\n\n";
  report("200,000 paragraphs", paras);

  std::string sections;
  for (int i = 0; i < 100000; ++i) sections += "== Same\n";
  report("100,000 sections with one title", sections);

  std::string longPara(10u << 20, 'x');
  // Overwrites a character at 80, 161, 242 and so on, giving lines of 80 characters. The length is
  // unchanged, and no blank line arises that would split the paragraph.
  for (std::size_t i = 80; i < longPara.size(); i += 81) longPara[i] = '\n';
  report("one 10 MB paragraph", longPara);

  std::string lists;
  // The marker length runs from 1 to 60 and wraps: i = 59 gives 60 stars, i = 60 gives one, so the
  // list repeatedly deepens and then drops back to the top.
  for (int i = 1; i <= 1000; ++i) lists += std::string(static_cast<std::size_t>(i % 60 + 1), '*') + " item\n";
  report("1,000 list items over 60 levels", lists);

  std::string anchors;
  for (int i = 0; i < 100000; ++i) anchors += "[[same]]\npara\n\n";
  report("100,000 anchors with one ID", anchors);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "linear";
  if (std::strcmp(mode, "linear") == 0) {
    linear();
  } else if (std::strcmp(mode, "degenerate") == 0) {
    degenerate();
  } else {
    std::fprintf(stderr, "usage: block_bench linear|degenerate\n");
    return 2;
  }
  return 0;
}
