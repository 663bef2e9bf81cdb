#include "velmo/markdown.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmo {
namespace {

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Documents written in plain CommonMark (copies of the guide's Markdown
// pages and constructed ones) render to the HTML pinned beside them:
// rendering with the extensions must not change what CommonMark already
// gave a meaning to. Set VELMO_PIN_MARKDOWN=1 to write the pins again.
TEST(MarkdownPinned, PlainCommonMarkIsUnchanged) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("testdata/markdown")) {
    if (entry.path().extension() != ".md") continue;
    ++count;
    fileHTML page;
    renderMarkdown(readFile(entry.path()), page);
    auto pinned = entry.path();
    pinned.replace_extension(".html");
    if (std::getenv("VELMO_PIN_MARKDOWN") != nullptr) {
      std::ofstream(pinned, std::ios::binary) << page.rawBody;
      continue;
    }
    EXPECT_EQ(page.rawBody, readFile(pinned)) << entry.path();
  }
  EXPECT_GE(count, 10);
}

}  // namespace
}  // namespace velmo
