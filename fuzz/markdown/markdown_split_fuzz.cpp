// Markdown cut into pieces parsed apart must give the HTML of one parse of
// the whole text: every input is rendered both ways, cut wherever the
// cutter allows, and any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "velmo/markdown.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  // Highlighting is the same code for either way and slow under the
  // sanitizers; heading ids are numbered over the whole text, so keep them.
  const velmo::markdownSwitches on{.anchors = true, .highlight = false};
  velmo::fileHTML whole, cut;
  velmo::renderMarkdown(text, whole, on, {.from = SIZE_MAX, .piece = 0});
  velmo::renderMarkdown(text, cut, on, {.from = 0, .piece = 1});
  if (whole.rawBody != cut.rawBody) {
    std::fprintf(stderr, "pieces differ from the whole:\n--- whole\n%s\n--- pieces\n%s\n", whole.rawBody.c_str(),
                 cut.rawBody.c_str());
    std::abort();
  }
  return 0;
}
