// Markdown conversion and code highlighting, timed.
//
//   markdown_bench write MB FILE   write MB megabytes of Markdown: headings,
//                                  paragraphs with emphasis, links and code
//                                  spans, lists, pipe tables, task lists and
//                                  fenced Go blocks, no two alike
//   markdown_bench convert FILE [plain]
//                                  convert FILE as a page does (extensions,
//                                  heading anchors, highlighting; "plain":
//                                  no highlighting) and write the body to
//                                  standard output, as cmark does
//   markdown_bench code            a code-heavy page (half of it fenced code)
//                                  converted with and without highlighting,
//                                  first and again after an edit outside its
//                                  code (and first in the process, compiling
//                                  its languages' queries); and the
//                                  highlighter's own speed
//   markdown_bench again N [plain] the code-heavy page converted N times after
//                                  an edit of its prose, every block cached
//                                  ("plain": no highlighting; for profiling)
//   markdown_bench highlight LANG FILE
//                                  highlight FILE once as LANG and write the
//                                  HTML to standard output (for profiling)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/highlight/highlight.hpp"
#include "platform/os/os.hpp"
#include "velmo/markdown.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

std::string goBlock(long k) {
  std::string n = std::to_string(k);
  return "// Sum" + n + " adds the numbers below " + n + ".\nfunc Sum" + n + "(xs []int) (total int) {\n"
         "\tfor i, x := range xs {\n\t\tif i < " + n + " && x > 0 {\n\t\t\ttotal += x * 2 // \"<&>\"\n\t\t}\n\t}\n"
         "\treturn fmt.Sprintf(\"%d\", total)\n}\n";
}

std::string pyBlock(long k) {
  std::string n = std::to_string(k);
  return "def scale_" + n + "(values, factor=" + n + "):\n    \"\"\"Scale every value.\"\"\"\n"
         "    return [v * factor for v in values if v is not None]  # keep order\n";
}

std::string paragraph(long k) {
  std::string n = std::to_string(k);
  return "Paragraph " + n + " has *emphasis*, **strong words**, a [link](https://example.org/" + n +
         ") and `code`, then ordinary words, commas, and a full stop.\nIts second line goes on a little.\n\n";
}

std::string document(std::size_t bytes) {
  std::string md = "# Benchmark document\n\n";
  for (long k = 0; md.size() < bytes; ++k) {
    if (k % 20 == 0) md += "## Section " + std::to_string(k / 20) + "\n\n";
    md += paragraph(k);
    if (k % 10 == 3) md += "- item one\n- item *two*\n- [x] a task\n\n";
    if (k % 10 == 6) md += "| name | value |\n|:-----|------:|\n| a | " + std::to_string(k) + " |\n| ~~b~~ | 2 |\n\n";
    if (k % 10 == 8) md += "```go\n" + goBlock(k) + "```\n\n";
  }
  return md;
}

// A page of about 256 kB, half of it in fenced Go and Python blocks whose
// text carries `stamp`, so that each stamp gives blocks never seen before.
std::string codePage(long stamp, std::string_view edit) {
  std::string md = "# Code page\n\n";
  md += edit;
  std::size_t prose = 0, code = 0;
  for (long k = 0; prose + code < 256 * 1024; ++k) {
    std::string p = paragraph(k);
    prose += p.size();
    md += p;
    while (code < prose) {
      std::string block = k % 2 ? goBlock(k * 1000 + stamp) : pyBlock(k * 1000 + stamp);
      md += k % 2 ? "```go\n" : "```python\n";
      md += block;
      md += "```\n\n";
      code += block.size();
    }
  }
  return md;
}

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

double timeConvert(const std::string& md, velmo::markdownSwitches on) {
  auto start = clock_type::now();
  velmo::fileHTML page;
  velmo::renderMarkdown(md, page, on);
  return seconds(clock_type::now() - start);
}

int codeBench() {
  constexpr int rounds = 7, edits = 3;
  double plain = 1e9, first = 1e9, again = 1e9;
  std::size_t size = 0;
  // A process's first page also compiles the highlight queries of its
  // languages, once: what a one-page convert pays.
  const double cold = timeConvert(codePage(rounds, ""), {});
  for (int r = 0; r < rounds; ++r) {
    // Side by side in each round: the page with new code (nothing cached),
    // then, as a writer saves one edit after another, the page without
    // highlighting and again after an edit of its prose (every block
    // cached).
    std::string page = codePage(r, "");
    size = page.size();
    first = std::min(first, timeConvert(page, {}));
    for (int e = 0; e < edits; ++e) {
      std::string edited = codePage(r, "An edited paragraph, edit " + std::to_string(e) + ".\n\n");
      plain = std::min(plain, timeConvert(edited, {.highlight = false}));
      again = std::min(again, timeConvert(edited, {}));
    }
  }
  // The highlighter alone on 1 MB of Go, new text every round.
  double best = 1e9;
  std::size_t bytes = 0;
  for (int r = 0; r < 5; ++r) {
    std::string go = "package bench\n\nimport \"fmt\"\n\n";
    for (long k = 0; go.size() < (1 << 20); ++k) go += goBlock(k * 10 + r) + "\n";
    bytes = go.size();
    std::string out;
    auto start = clock_type::now();
    highlight::Highlight("go", go, out);
    best = std::min(best, seconds(clock_type::now() - start));
  }
  const double highlighter = bytes / best / 1e6;

  std::printf("code-heavy page (%zu kB, half fenced code; highlighter alone on 1 MB of Go):\n", size / 1024);
  std::printf("  no highlighting:        %7.1f MB/s\n", size / plain / 1e6);
  std::printf("  first in a new process: %7.1f MB/s  ratio %.2f (compiling the Go and Python queries)\n",
              size / cold / 1e6, plain / cold);
  std::printf("  first conversion:       %7.1f MB/s  ratio %.2f (goal >= 0.2: %s), highlighter %.1f MB/s\n",
              size / first / 1e6, plain / first, plain / first >= 0.2 ? "met" : "NOT met", highlighter);
  std::printf("  again after prose edit: %7.1f MB/s  ratio %.2f (goal >= 0.8: %s), highlighter %.1f MB/s\n",
              size / again / 1e6, plain / again, plain / again >= 0.8 ? "met" : "NOT met", highlighter);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
    std::string md = document(std::stoul(argv[2]) << 20);
    if (auto r = platform::os::WriteFile(argv[3], md, false); !r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      return 1;
    }
    return 0;
  }
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "convert") == 0) {
    auto src = platform::os::ReadFile(argv[2]);
    if (!src) {
      std::fprintf(stderr, "%s\n", src.error().message().c_str());
      return 1;
    }
    velmo::fileHTML page;
    velmo::renderMarkdown(*src, page, {.highlight = argc == 3});
    std::fwrite(page.rawBody.data(), 1, page.rawBody.size(), stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "code") == 0) return codeBench();
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "again") == 0) {
    const velmo::markdownSwitches on{.highlight = argc == 3};
    velmo::fileHTML first;
    velmo::renderMarkdown(codePage(0, ""), first, on);
    const long n = std::stol(argv[2]);
    double total = 0, best = 1e9;
    for (long e = 0; e < n; ++e) {
      double t = timeConvert(codePage(0, "An edited paragraph, edit " + std::to_string(e) + ".\n\n"), on);
      total += t;
      best = std::min(best, t);
    }
    std::printf("%ld conversions to %zu kB: mean %.2f ms, fastest %.2f ms\n", n, first.rawBody.size() / 1024,
                total / n * 1e3, best * 1e3);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "highlight") == 0) {
    auto src = platform::os::ReadFile(argv[3]);
    if (!src) {
      std::fprintf(stderr, "%s\n", src.error().message().c_str());
      return 1;
    }
    std::string out;
    if (!highlight::Highlight(argv[2], *src, out)) {
      std::fprintf(stderr, "%s: not highlighted as %s\n", argv[3], argv[2]);
      return 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  std::fprintf(stderr, "usage: markdown_bench write MB FILE | convert FILE [plain] | code | again N [plain] | highlight LANG FILE\n");
  return 2;
}
