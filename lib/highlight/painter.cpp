#include "painter.hpp"

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "classes.hpp"
#include "platform/fmt/html.hpp"

namespace highlight {

namespace {

struct parserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct treeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
struct cursorDeleter {
  void operator()(TSQueryCursor* c) const { ts_query_cursor_delete(c); }
};

// One parser and one query cursor per thread: neither is shared between
// threads, and both keep their buffers from one block to the next.
TSParser* threadParser() {
  thread_local std::unique_ptr<TSParser, parserDeleter> parser(ts_parser_new());
  return parser.get();
}

TSQueryCursor* threadCursor() {
  thread_local std::unique_ptr<TSQueryCursor, cursorDeleter> cursor(ts_query_cursor_new());
  return cursor.get();
}

struct run {
  uint32_t start, end, pattern;
  uint8_t cls;
};

std::string_view captureText(const TSQueryMatch& m, uint32_t capture, std::string_view code, bool& found) {
  for (uint16_t i = 0; i < m.capture_count; ++i) {
    if (m.captures[i].index != capture) continue;
    found = true;
    uint32_t start = ts_node_start_byte(m.captures[i].node), end = ts_node_end_byte(m.captures[i].node);
    return code.substr(start, end - start);
  }
  found = false;
  return {};
}

// Whether the texts of the match's captures meet the pattern's conditions.
// A condition on a capture the match lacks holds.
bool conditionsHold(const language& lang, const TSQueryMatch& m, std::string_view code) {
  for (const textCondition& c : lang.conditionsOf[m.pattern_index]) {
    bool found = false;
    std::string_view text = captureText(m, c.capture, code, found);
    if (!found) continue;
    bool ok = true;
    switch (c.kind) {
      case textCondition::Eq:
      case textCondition::NotEq: {
        bool same;
        if (c.otherCapture >= 0) {
          bool other = false;
          same = captureText(m, static_cast<uint32_t>(c.otherCapture), code, other) == text;
        } else {
          same = c.values.front() == text;
        }
        ok = same == (c.kind == textCondition::Eq);
        break;
      }
      case textCondition::Match:
      case textCondition::NotMatch: {
        if (!c.regex) return false;
        bool matched = RE2::PartialMatch(text, *c.regex);
        ok = matched == (c.kind == textCondition::Match);
        break;
      }
      case textCondition::AnyOf:
        ok = std::find(c.values.begin(), c.values.end(), text) != c.values.end();
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// The coloured runs of the code, outer nodes before the nodes inside them.
std::vector<run> collectRuns(const language& lang, TSNode root, std::string_view code) {
  TSQueryCursor* cursor = threadCursor();
  ts_query_cursor_exec(cursor, lang.query, root);
  std::vector<run> runs;
  TSQueryMatch m;
  while (ts_query_cursor_next_match(cursor, &m)) {
    if (!conditionsHold(lang, m, code)) continue;
    for (uint16_t i = 0; i < m.capture_count; ++i) {
      uint8_t cls = lang.classOf[m.captures[i].index];
      uint32_t start = ts_node_start_byte(m.captures[i].node), end = ts_node_end_byte(m.captures[i].node);
      if (start < end) runs.push_back({start, end, m.pattern_index, cls});
    }
  }
  std::sort(runs.begin(), runs.end(), [](const run& a, const run& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end > b.end;
    return a.pattern < b.pattern;
  });
  return runs;
}

void writeRuns(std::string_view code, const std::vector<uint8_t>& colour, std::string& out) {
  std::size_t i = 0;
  while (i < code.size()) {
    std::size_t j = i + 1;
    while (j < code.size() && colour[j] == colour[i]) ++j;
    if (colour[i] == 0) {
      platform::appendHTMLText(out, code.substr(i, j - i));
    } else {
      out += "<span class=\"";
      out += className(colour[i]);
      out += "\">";
      platform::appendHTMLText(out, code.substr(i, j - i));
      out += "</span>";
    }
    i = j;
  }
}

// Whether the query engine would take far longer over this tree than over
// ordinary code, which is then left as plain text:
// - its cost for each node grows with the node's depth, so tens of
//   thousands of nested operators take seconds; trees deeper than
//   maxPaintDepth are refused;
// - for each node it also looks at the node's later siblings, so a node of
//   thousands of loose tokens costs the square of their number. Error
//   recovery makes such nodes (a 64 KB listing of prose took two seconds);
//   the squares of the children of error nodes are held to a budget.
constexpr uint32_t maxPaintDepth = 512;
constexpr TSSymbol errorSymbol = static_cast<TSSymbol>(-1);

// A block shorter than this cannot be costly either way (a few
// milliseconds at worst; its error nodes stay far below their budget),
// and the walk that looks costs about a tenth of painting: short blocks
// are not walked.
constexpr std::size_t shortCode = maxPaintDepth;

bool tooCostlyToPaint(TSNode root, std::size_t codeBytes) {
  const std::uint64_t errorBudget = (std::uint64_t{1} << 22) + 64 * static_cast<std::uint64_t>(codeBytes);
  std::uint64_t errorWork = 0;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  uint32_t depth = 0;
  bool tooCostly = false;
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    if (ts_node_symbol(node) == errorSymbol) {
      const std::uint64_t children = ts_node_child_count(node);
      errorWork += children * children;
      if (errorWork > errorBudget) {
        tooCostly = true;
        break;
      }
    }
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      if (++depth > maxPaintDepth) {
        tooCostly = true;
        break;
      }
      continue;
    }
    bool done = false;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (depth == 0 || !ts_tree_cursor_goto_parent(&cursor)) {
        done = true;
        break;
      }
      --depth;
    }
    if (done) break;
  }
  ts_tree_cursor_delete(&cursor);
  return tooCostly;
}

}  // namespace

std::uint64_t parseTimeLimit(std::size_t codeBytes) { return 1'000'000 + 25 * static_cast<std::uint64_t>(codeBytes); }

bool paint(const grammar& g, std::string_view code, std::string& out, std::uint64_t parseMicros) {
  TSParser* parser = threadParser();
  if (!ts_parser_set_language(parser, g.make())) return false;
  ts_parser_set_timeout_micros(parser, parseMicros);
  std::unique_ptr<TSTree, treeDeleter> tree(
      ts_parser_parse_string(parser, nullptr, code.data(), static_cast<uint32_t>(code.size())));
  if (!tree) {
    ts_parser_reset(parser);  // start the next block afresh, not where this one stopped
    return false;
  }
  const TSNode root = ts_tree_root_node(tree.get());
  if (code.size() >= shortCode && tooCostlyToPaint(root, code.size())) return false;
  // Parsed before the query is asked for: while one thread compiles it,
  // the others parse their blocks.
  const language* query = compiledQuery(g);
  if (query == nullptr) return false;
  const language& lang = *query;
  std::vector<run> runs = collectRuns(lang, root, code);
  std::vector<uint8_t> colour(code.size(), 0);
  // For one node the first coloured pattern counts. Captures with no class
  // (a catch-all "variable" at the top of a query, punctuation) leave the
  // node to later patterns, and else the colour of the node around it.
  std::size_t claimedStart = 0, claimedEnd = 0;
  bool claimed = false;
  for (const run& r : runs) {
    if (r.cls == 0) continue;
    if (claimed && claimedStart == r.start && claimedEnd == r.end) continue;
    claimed = true, claimedStart = r.start, claimedEnd = r.end;
    std::fill(colour.begin() + r.start, colour.begin() + std::min<std::size_t>(r.end, code.size()), r.cls);
  }
  writeRuns(code, colour, out);
  return true;
}

}  // namespace highlight
