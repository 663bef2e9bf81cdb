#include "velmo/markdown_code.hpp"

#include <cmark-gfm.h>

#include <algorithm>

#include "platform/sync/parallel.hpp"

namespace velmo {

std::string_view fenceLanguage(cmark_node* code) {
  const char* info = cmark_node_get_fence_info(code);
  std::string_view lang = info == nullptr ? std::string_view() : std::string_view(info);
  return lang.substr(0, lang.find_first_of(" \t"));
}

// Highlighting is most of the work on a page with much new code, and its
// blocks do not depend on each other: the blocks whose results are not at
// hand are coloured on several threads when there is much of them. The
// nodes' texts are read first, on this thread, since reading them may
// fill in the node.
std::vector<highlight::Highlighted> highlightBlocks(const std::vector<cmark_node*>& codes, std::size_t maxThreads) {
  std::vector<highlight::Highlighted> html(codes.size());
  struct block {
    std::size_t at;
    std::string_view lang, code;
  };
  std::vector<block> toPaint;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    std::string_view lang = fenceLanguage(codes[i]);
    if (lang.empty()) continue;
    const char* literal = cmark_node_get_literal(codes[i]);
    std::string_view code = literal == nullptr ? std::string_view() : std::string_view(literal);
    html[i] = highlight::HighlightIfCached(lang, code);
    if (!html[i] && highlight::Knows(lang)) {
      toPaint.push_back({i, lang, code});
      bytes += code.size();
    }
  }
  constexpr std::size_t bytesPerThread = 16 << 10;
  platform::parallelFor(toPaint.size(), platform::workersFor(bytes, bytesPerThread, maxThreads), [&](std::size_t k) {
    const block& b = toPaint[k];
    html[b.at] = highlight::HighlightShared(b.lang, b.code);
  });
  return html;
}

namespace {

constexpr char markByte = '\xFF';
constexpr std::string_view blockEnd = "</code></pre>";

// The place of the next mark at or after from; npos when there is none.
std::size_t nextMark(std::string_view rendered, std::size_t from) {
  for (std::size_t at = rendered.find(markByte, from); at != std::string_view::npos;
       at = rendered.find(markByte, at + 1)) {
    if (rendered.substr(at + 1, blockEnd.size()) == blockEnd) return at;
  }
  return std::string_view::npos;
}

}  // namespace

void markedCode::mark(const std::vector<cmark_node*>& codes, std::vector<highlight::Highlighted> html) {
  const char mark[] = {markByte, '\0'};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (!html[i]) continue;
    cmark_node_set_literal(codes[i], mark);
    htmlBytes_ += html[i].html().size();
  }
  html_ = std::move(html);
}

// Both go through the marks the same way, block by block in order. The
// library writes one mark for each block marked, so every block is met;
// were one missing, the blocks after it would be left out, but the size
// and the bytes written would still agree.
std::size_t markedCode::sizeOf(std::string_view rendered) const {
  std::size_t size = rendered.size(), from = 0;
  for (const highlight::Highlighted& block : html_) {
    if (!block) continue;
    std::size_t mark = nextMark(rendered, from);
    if (mark == std::string_view::npos) break;
    size += block.html().size() - 1;
    from = mark + 1;
  }
  return size;
}

std::size_t markedCode::write(std::string_view rendered, char* dest) const {
  char* at = dest;
  std::size_t from = 0;
  for (const highlight::Highlighted& block : html_) {
    if (!block) continue;
    std::size_t mark = nextMark(rendered, from);
    if (mark == std::string_view::npos) break;
    at = std::copy(rendered.data() + from, rendered.data() + mark, at);
    std::string_view html = block.html();
    at = std::copy(html.begin(), html.end(), at);
    from = mark + 1;
  }
  at = std::copy(rendered.begin() + from, rendered.end(), at);
  return at - dest;
}

// One pass through the marks: the space asked for is what the blocks'
// HTML could at most add, and the string is cut to what was written.
void markedCode::appendTo(std::string& out, std::string_view rendered) const {
  const std::size_t before = out.size();
  out.resize_and_overwrite(before + rendered.size() + htmlBytes_,
                           [&](char* data, std::size_t) { return before + write(rendered, data + before); });
}

}  // namespace velmo
