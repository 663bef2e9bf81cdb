#include "velmo/markdown.hpp"

#include <cmark.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/fmt/html.hpp"
#include "platform/os/os.hpp"
#include "velmo/file_markup.hpp"
#include "velmo/markup.hpp"

namespace velmo {

namespace {

// A line made of three or more hyphens; trailing blanks and a carriage
// return are tolerated since they cannot be seen in an editor.
bool isSeparator(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.size() < 3) return false;
  return line.find_first_not_of('-') == std::string_view::npos;
}

struct frontMatter {
  std::string_view yaml;  // the block's content
  std::string_view rest;  // the text after the closing line
};

std::optional<frontMatter> findFrontMatter(std::string_view src) {
  // A byte order mark is not content: editors that write one still mean
  // the block to be at the very start.
  if (src.starts_with("\xEF\xBB\xBF")) src.remove_prefix(3);
  std::size_t eol = src.find('\n');
  if (eol == std::string_view::npos || !isSeparator(src.substr(0, eol))) return std::nullopt;
  std::size_t start = eol + 1;
  std::size_t pos = start;
  while (pos < src.size()) {
    std::size_t end = src.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? src.size() : end + 1;
    std::string_view line = src.substr(pos, (end == std::string_view::npos ? src.size() : end) - pos);
    if (isSeparator(line)) return frontMatter{src.substr(start, pos - start), src.substr(next)};
    pos = next;
  }
  return std::nullopt;
}

// The message made safe to stand inside an HTML comment.
std::string commentText(std::string_view msg) {
  // The escapes neither hold nor end in "-", so the hyphens are the message's.
  std::string escaped = platform::escapeHTMLText(msg);
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '-' && !out.empty() && out.back() == '-') out += ' ';
    out += c;
  }
  return out;
}

void appendCommonMark(std::string& out, std::string_view text) {
  char* html = cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_DEFAULT);
  if (html == nullptr) return;
  out.append(html);
  std::free(html);
}

}  // namespace

void renderMarkdown(std::string_view source, fileHTML& page) {
  auto fm = findFrontMatter(source);
  if (!fm) {
    appendCommonMark(page.rawBody, source);
    page.unpackMarkdownMetadata(nullptr);
    return;
  }
  std::string error;
  YAML::Node values;
  try {
    values = YAML::Load(std::string(fm->yaml));
    if (!values.IsNull() && !values.IsMap()) error = "yaml: line 2: the front matter is not a mapping of keys to values";
  } catch (const YAML::Exception& e) {
    // Line numbers are given in the file, whose second line starts the block.
    if (e.mark.is_null()) {
      error = "yaml: " + e.msg;
    } else {
      error = "yaml: line " + std::to_string(e.mark.line + 2) + ": " + e.msg;
    }
  } catch (const std::exception& e) {
    error = std::string("yaml: ") + e.what();
  }
  if (!error.empty()) {
    page.rawBody.append("<!-- ").append(commentText(error)).append(" -->\n");
    appendCommonMark(page.rawBody, source);
    page.unpackMarkdownMetadata(nullptr);
    return;
  }
  appendCommonMark(page.rawBody, fm->rest);
  page.unpackMarkdownMetadata(values.IsMap() ? &values : nullptr);
}

Result<fileHTML> markdownToHTML(const FileMarkup& markup) {
  auto src = platform::os::ReadFile(markup.path);
  if (!src) return platform::fail(platform::wrap("markdownToHTML", src.error()));
  fileHTML page;
  renderMarkdown(*src, page);
  return page;
}

}  // namespace velmo
