// A whole-document conversion as one command, to be timed against the
// cmark command on the same content written in Markdown.
//
//   convert_bench write adoc|md MB FILE   write MB megabytes of a document:
//                                         a title, sections, paragraphs with
//                                         strong and emphasised words, links
//                                         and code spans, and code blocks;
//                                         both forms hold the same text
//   convert_bench convert FILE            open FILE as AsciiDoc and write its
//                                         page body to standard output, as
//                                         cmark writes its HTML
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/os/os.hpp"
#include "scrivel/document.hpp"

namespace {

struct Forms {
  std::string adoc, md;
};

// One paragraph in both forms; `k` varies the words and addresses so that
// no two paragraphs are the same.
void paragraph(Forms& f, long k) {
  std::string n = std::to_string(k);
  auto both = [&](std::string_view adoc, std::string_view md) {
    f.adoc += adoc;
    f.md += md;
  };
  auto text = [&](std::string_view s) { both(s, s); };
  text("Paragraph " + n + " starts with plain words, as most prose does, and then ");
  both("*marks a few words strongly*", "**marks a few words strongly**");
  text(" before it ");
  both("_emphasises_", "_emphasises_");
  text(" another and points to ");
  both("https://example.org/page/" + n + "[the page " + n + "]", "[the page " + n + "](https://example.org/page/" + n + ")");
  text(".\nIts second line names ");
  both("`velmo convert`", "`velmo convert`");
  text(" and goes on with ordinary words, commas, and a full stop.\n\n");
}

void codeBlock(Forms& f, long k) {
  std::string body = "for (int i = 0; i < " + std::to_string(k) + "; ++i) {\n  total += i;\n}\n";
  f.adoc += "----\n" + body + "----\n\n";
  f.md += "```\n" + body + "```\n\n";
}

Forms document(std::size_t bytes) {
  Forms f;
  f.adoc.reserve(bytes + 4096);
  f.md.reserve(bytes + 4096);
  f.adoc += "= Benchmark Document\n\n";
  f.md += "# Benchmark Document\n\n";
  for (long k = 0; f.adoc.size() < bytes; ++k) {
    if (k % 20 == 0) {
      std::string title = "Section " + std::to_string(k / 20) + "\n\n";
      f.adoc += (k % 100 == 0 ? "== " : "=== ") + title;
      f.md += (k % 100 == 0 ? "## " : "### ") + title;
    }
    paragraph(f, k);
    if (k % 10 == 5) codeBlock(f, k);
  }
  return f;
}

int usage() {
  std::fprintf(stderr, "usage: convert_bench write adoc|md MB FILE | convert FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
    bool adoc = std::strcmp(argv[2], "adoc") == 0;
    if (!adoc && std::strcmp(argv[2], "md") != 0) return usage();
    Forms f = document(static_cast<std::size_t>(std::atof(argv[3]) * (1 << 20)));
    auto ok = platform::os::WriteFile(argv[4], adoc ? f.adoc : f.md);
    if (!ok) {
      std::fprintf(stderr, "convert_bench: %s\n", ok.error().message().c_str());
      return 1;
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "convert") == 0) {
    auto doc = scrivel::Open(argv[2]);
    if (!doc) {
      std::fprintf(stderr, "convert_bench: %s\n", doc.error().message().c_str());
      return 1;
    }
    std::string out;
    (*doc)->ToHTMLBody(out);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
      std::perror("convert_bench: write");
      return 1;
    }
    return 0;
  }
  return usage();
}
