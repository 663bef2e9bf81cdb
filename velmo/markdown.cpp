#include "velmo/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/highlight/highlight.hpp"
#include "platform/fmt/ascii.hpp"
#include "platform/fmt/html.hpp"
#include "platform/os/os.hpp"
#include "platform/sync/parallel.hpp"
#include "velmo/file_markup.hpp"
#include "velmo/front_matter.hpp"
#include "velmo/markdown_code.hpp"
#include "velmo/markdown_headings.hpp"
#include "velmo/markdown_inline_chars.hpp"
#include "velmo/markdown_split.hpp"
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

// Tests of whether a text could hold an extension's syntax. Each attached
// extension costs a pass over the parsed tree or a scan of every line, so a
// parse attaches only those whose syntax could occur: a table needs a pipe
// or a one-column delimiter row (see below), strikethrough a tilde, a task
// list item a box like "[ ]" or "[x]", and a bare link "www.", "://" or the
// "@" of an e-mail address.
//
// A table of one column needs no pipe: "Name" over ":---" is one. A row of
// bare hyphens is a heading's underline instead, unless a vertical tab or
// form feed ends it, which the underline does not allow and the delimiter
// row does.
//
// Each byte is looked for on its own: a search for any of a set goes
// through the text a byte at a time, and cost a sixth of a conversion.
bool mayHoldTable(std::string_view text) {
  for (char c : {'|', '\v', '\f'}) {
    if (text.find(c) != std::string_view::npos) return true;
  }
  return text.find(":-") != std::string_view::npos || text.find("-:") != std::string_view::npos;
}
bool mayHoldStrikethrough(std::string_view text) { return text.find('~') != std::string_view::npos; }

bool mayHoldTaskBox(std::string_view text) {
  for (std::size_t i = text.find('['); i != std::string_view::npos && i + 2 < text.size(); i = text.find('[', i + 1)) {
    if (text[i + 2] == ']') return true;
  }
  return false;
}

bool mayHoldBareLink(std::string_view text) {
  if (text.find('@') != std::string_view::npos || text.find("://") != std::string_view::npos) return true;
  for (std::size_t i = text.find('.', 3); i != std::string_view::npos; i = text.find('.', i + 1)) {
    if (platform::asciiLower(text.substr(i - 3, 3)) == "www") return true;
  }
  return false;
}

// GitHub's extensions to CommonMark. Raw HTML is always omitted, so the
// tag filter (which only neutralises raw HTML) has nothing to do.
struct extensionUse {
  const char* name;
  bool (*mayHold)(std::string_view text);
};
constexpr extensionUse extensionUses[] = {
    {"table", mayHoldTable},
    {"strikethrough", mayHoldStrikethrough},
    {"autolink", mayHoldBareLink},
    {"tasklist", mayHoldTaskBox},
};
constexpr int cmarkOptions = CMARK_OPT_DEFAULT;
// Highlighted code is found in the library's output by a mark that raw
// HTML could forge (markdown_code.hpp).
static_assert((cmarkOptions & CMARK_OPT_UNSAFE) == 0);

// The extensions, looked up once. The characters that start their inline
// syntax are marked for the process by the first marking
// (markdown_inline_chars.hpp), so that one is made here, with every
// extension attached; a parse attaching fewer reads the others' characters
// as text.
struct gfmExtensions {
  std::vector<std::pair<cmark_syntax_extension*, const extensionUse*>> list;

  gfmExtensions() {
    cmark_gfm_core_extensions_ensure_registered();
    for (const extensionUse& use : extensionUses) {
      if (cmark_syntax_extension* ext = cmark_find_syntax_extension(use.name)) list.emplace_back(ext, &use);
    }
    cmark_parser* every = cmark_parser_new(cmarkOptions);
    for (const auto& [ext, use] : list) cmark_parser_attach_syntax_extension(every, ext);
    cmark_manage_extensions_special_characters(every, 1);
    cmark_parser_free(every);
  }

  // Attaches the extensions whose syntax the texts, fed one after the
  // other, could hold.
  void attachFor(cmark_parser* parser, std::initializer_list<std::string_view> texts) const {
    for (const auto& [ext, use] : list) {
      if (std::any_of(texts.begin(), texts.end(), use->mayHold)) cmark_parser_attach_syntax_extension(parser, ext);
    }
  }
};

const gfmExtensions& sharedExtensions() {
  static const gfmExtensions once;
  return once;
}

// Footnotes double the library's parsing time, so they are turned on only
// for a text that could hold one: every footnote is written "[^label]".
int optionsFor(std::string_view text) {
  return text.find("[^") == std::string_view::npos ? cmarkOptions : cmarkOptions | CMARK_OPT_FOOTNOTES;
}

// Owns the nodes taken out of the tree until the tree has been written:
// inline text in cmark-gfm points into its block's buffer.
struct detachedNodes {
  std::vector<cmark_node*> nodes;
  ~detachedNodes() {
    for (cmark_node* n : nodes) cmark_node_free(n);
  }
};

// Puts literal HTML in the place of node.
void replaceWithHTML(cmark_node* node, const std::string& html, detachedNodes& detached) {
  cmark_node* block = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
  cmark_node_set_on_enter(block, html.c_str());
  cmark_node_replace(node, block);
  detached.nodes.push_back(node);
}

// Threads a page's highlighting may take when it is not already one of
// several pieces parsed at once.
constexpr std::size_t highlightThreads = 8;

// A heading with its id and the hover anchor after its text.
void anchorHeading(cmark_node* heading, const std::string& id, int options, cmark_llist* extensions,
                   detachedNodes& detached) {
  char* rendered = cmark_render_html(heading, options, extensions);
  std::string_view inner(rendered);
  // "<hN>text</hN>\n"
  inner.remove_prefix(4);
  inner.remove_suffix(6);
  std::string html = "<h";
  html += char('0' + cmark_node_get_heading_level(heading));
  html += " id=\"";
  html += id;
  html += "\">";
  html.append(inner);
  html += "<a class=\"anchor\" href=\"#";
  html += id;
  html += "\" aria-label=\"Anchor for ";
  html += id;
  html += "\"></a></h";
  html += char('0' + cmark_node_get_heading_level(heading));
  html += '>';
  std::free(rendered);
  replaceWithHTML(heading, html, detached);
}

// The headings and code blocks of the document, in order. Only blocks can
// hold them, so the walk never enters a paragraph's or a heading's inline
// content (most of the tree). Its own stack, not recursion: block quotes
// may nest as deep as the text is long.
void collectBlocks(cmark_node* doc, const markdownSwitches& on, std::vector<cmark_node*>& headings,
                   std::vector<cmark_node*>& codes) {
  std::vector<cmark_node*> pending{cmark_node_first_child(doc)};
  while (!pending.empty()) {
    cmark_node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    pending.push_back(cmark_node_next(node));
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HEADING:
        if (on.anchors) headings.push_back(node);
        break;
      case CMARK_NODE_CODE_BLOCK:
        if (on.highlight) codes.push_back(node);
        break;
      case CMARK_NODE_PARAGRAPH:
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_THEMATIC_BREAK:
        break;
      default:
        // Block quotes, lists, items, footnotes, tables (whose cells end
        // the walk soon: they hold only inlines).
        pending.push_back(cmark_node_first_child(node));
        break;
    }
  }
}

// HTML written by the library, freed with its buffer.
class renderedHTML {
 public:
  explicit renderedHTML(char* text = nullptr) : text_(text, std::free) {}
  std::string_view view() const { return text_ ? std::string_view(text_.get()) : std::string_view(); }

 private:
  std::unique_ptr<char, decltype(&std::free)> text_;
};

// One parse of a text (or of several fed one after the other) and what
// is done to its tree before it is written.
class parsedMarkdown {
 public:
  parsedMarkdown(std::initializer_list<std::string_view> texts, int options, const markdownSwitches& on)
      : options_(options), parser_(cmark_parser_new(options)) {
    sharedExtensions().attachFor(parser_, texts);
    {
      auto parsing = lockForParse();
      for (std::string_view t : texts) cmark_parser_feed(parser_, t.data(), t.size());
      doc_ = cmark_parser_finish(parser_);
    }
    if (on.anchors || on.highlight) collectBlocks(doc_, on, headings_, codes_);
  }
  ~parsedMarkdown() {
    cmark_node_free(doc_);
    cmark_parser_free(parser_);
  }
  parsedMarkdown(const parsedMarkdown&) = delete;
  parsedMarkdown& operator=(const parsedMarkdown&) = delete;

  cmark_node* doc() const { return doc_; }
  const std::vector<cmark_node*>& headings() const { return headings_; }

  // Gives the headings their ids (one for each, in order).
  void anchor(const std::vector<std::string>& ids) {
    cmark_llist* extensions = cmark_parser_get_syntax_extensions(parser_);
    for (std::size_t i = 0; i < headings_.size(); ++i) anchorHeading(headings_[i], ids[i], options_, extensions, detached_);
  }

  // Highlights the code blocks, their HTML to be put in place of marks.
  void highlight(std::size_t maxThreads) { marked_.mark(codes_, highlightBlocks(codes_, maxThreads)); }

  // The tree as HTML, in a buffer of the library's, marks unreplaced.
  renderedHTML render() const {
    return renderedHTML(cmark_render_html(doc_, options_, cmark_parser_get_syntax_extensions(parser_)));
  }
  markedCode takeMarked() { return std::move(marked_); }

 private:
  int options_;
  cmark_parser* parser_;
  cmark_node* doc_ = nullptr;
  std::vector<cmark_node*> headings_, codes_;
  detachedNodes detached_;
  markedCode marked_;
};

void appendWhole(std::string& out, std::string_view text, const markdownSwitches& on) {
  auto parsed = std::make_unique<parsedMarkdown>(std::initializer_list<std::string_view>{text}, optionsFor(text), on);
  headingIDs ids;
  std::vector<std::string> given;
  for (cmark_node* h : parsed->headings()) given.push_back(ids.next(headingText(h)));
  parsed->anchor(given);
  parsed->highlight(highlightThreads);
  renderedHTML html = parsed->render();
  // The tree is freed before the page is written: its memory is given back
  // before the page's is asked for, and the walk that frees it finds it
  // still in the processor's caches from the rendering.
  markedCode marked = parsed->takeMarked();
  parsed.reset();
  marked.appendTo(out, html.view());
}

// The pieces parsed on several threads, each after the text's link
// reference definitions, and their HTML joined; false (and nothing
// written) when a piece's parse shows it was cut inside a block. Heading
// ids are numbered over the whole text, in order, between the parse and
// the writing.
bool appendPieces(std::string& out, const markdownPieces& cut, const markdownSwitches& on, std::size_t threads) {
  const std::size_t n = cut.pieces.size();
  std::vector<std::unique_ptr<parsedMarkdown>> parsed(n);
  std::vector<std::vector<std::string>> texts(n);
  std::vector<char> closed(n, 0);
  platform::parallelFor(n, threads, [&](std::size_t i) {
    parsed[i] = std::make_unique<parsedMarkdown>(std::initializer_list<std::string_view>{cut.definitions, cut.pieces[i]},
                                                 cmarkOptions, on);
    closed[i] = pieceEndsClosed(parsed[i]->doc(), cut, i);
    if (!closed[i]) return;
    for (cmark_node* h : parsed[i]->headings()) texts[i].push_back(headingText(h));
    parsed[i]->highlight(1);
  });
  if (std::find(closed.begin(), closed.end(), 0) != closed.end()) return false;
  headingIDs ids;
  for (auto& list : texts) {
    for (std::string& t : list) t = ids.next(t);
  }
  std::vector<renderedHTML> html(n);
  std::vector<markedCode> marked(n);
  std::vector<std::size_t> sizes(n);
  platform::parallelFor(n, threads, [&](std::size_t i) {
    parsed[i]->anchor(texts[i]);
    html[i] = parsed[i]->render();
    marked[i] = parsed[i]->takeMarked();
    parsed[i].reset();
    sizes[i] = marked[i].sizeOf(html[i].view());
  });
  // Tens of megabytes are joined: each piece is written into its place on
  // the thread that frees it, into a string that is not cleared first.
  std::vector<std::size_t> at(n + 1, out.size());
  for (std::size_t i = 0; i < n; ++i) at[i + 1] = at[i] + sizes[i];
  // The length is the one asked for: GCC 12's library hands the callback
  // the capacity it allocated, which may be more.
  out.resize_and_overwrite(at[n], [&](char* data, std::size_t) {
    platform::parallelFor(n, threads, [&](std::size_t i) {
      marked[i].write(html[i].view(), data + at[i]);
      html[i] = renderedHTML();
      marked[i] = markedCode();
    });
    return at[n];
  });
  return true;
}

void appendCommonMark(std::string& out, std::string_view text, const markdownSwitches& on,
                      const markdownSplitting& split) {
  if (text.size() >= split.from && markdownParsesInParallel()) {
    std::size_t threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    // Twice as many pieces as threads, so that uneven pieces even out.
    std::size_t pieceBytes = split.piece != 0 ? split.piece : text.size() / (2 * threads);
    auto cut = cutMarkdown(text, pieceBytes);
    // Every piece parses every definition again: past a point the pieces
    // would cost more than parsing the text once.
    bool worthIt = cut && (split.piece != 0 || cut->definitions.size() * cut->pieces.size() <= text.size() / 2);
    if (worthIt && appendPieces(out, *cut, on, std::min(threads, cut->pieces.size()))) return;
  }
  appendWhole(out, text, on);
}

// Front matter may turn the anchors or the highlighting off for its page.
void applySwitches(const YAML::Node& values, markdownSwitches& on) {
  for (const auto& kv : values) {
    if (!kv.first.IsScalar() || !kv.second.IsScalar()) continue;
    std::string key = platform::asciiLower(kv.first.Scalar());
    bool off = kv.second.Scalar() == "false";
    if (key == "anchors" && off) on.anchors = false;
    if (key == "highlight" && off) on.highlight = false;
  }
}

}  // namespace

void renderMarkdown(std::string_view source, fileHTML& page, markdownSwitches on, markdownSplitting split) {
  on.highlight = on.highlight && highlight::Enabled();
  auto fm = findFrontMatter(source);
  if (!fm) {
    appendCommonMark(page.rawBody, source, on, split);
    page.unpackMarkdownMetadata(nullptr);
    return;
  }
  std::string error;
  YAML::Node values;
  try {
    if (auto simple = loadSimpleFrontMatter(fm->yaml)) {
      values = std::move(*simple);
    } else {
      values = YAML::Load(std::string(fm->yaml));
    }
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
    appendCommonMark(page.rawBody, source, on, split);
    page.unpackMarkdownMetadata(nullptr);
    return;
  }
  if (values.IsMap()) applySwitches(values, on);
  appendCommonMark(page.rawBody, fm->rest, on, split);
  page.unpackMarkdownMetadata(values.IsMap() ? &values : nullptr);
}

Result<fileHTML> markdownToHTML(const FileMarkup& markup) {
  auto src = platform::os::ReadRegularFile(markup.path);
  if (!src) return platform::fail(platform::wrap("markdownToHTML", src.error()));
  fileHTML page;
  renderMarkdown(*src, page);
  return page;
}

}  // namespace velmo
