#include "languages.hpp"

#include <tree_sitter/api.h>

#include "classes.hpp"
#include "lib/highlight/highlight.hpp"
#include "platform/fmt/ascii.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

extern "C" {
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_cpp();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_bash();
const TSLanguage* tree_sitter_json();
const TSLanguage* tree_sitter_yaml();
const TSLanguage* tree_sitter_html();
const TSLanguage* tree_sitter_css();
const TSLanguage* tree_sitter_sql();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_java();
}

namespace highlight {

// Generated from the grammars' query files (embed_queries.cmake).
extern const std::string_view query_c, query_cpp, query_go, query_python, query_javascript, query_bash, query_json,
    query_yaml, query_html, query_css, query_sql, query_rust, query_java;

namespace {

const std::array grammars{
    grammar{"c", tree_sitter_c, &query_c},
    grammar{"cpp", tree_sitter_cpp, &query_cpp},
    grammar{"go", tree_sitter_go, &query_go},
    grammar{"python", tree_sitter_python, &query_python},
    grammar{"javascript", tree_sitter_javascript, &query_javascript},
    grammar{"bash", tree_sitter_bash, &query_bash},
    grammar{"json", tree_sitter_json, &query_json},
    grammar{"yaml", tree_sitter_yaml, &query_yaml},
    grammar{"html", tree_sitter_html, &query_html},
    grammar{"css", tree_sitter_css, &query_css},
    grammar{"sql", tree_sitter_sql, &query_sql},
    grammar{"rust", tree_sitter_rust, &query_rust},
    grammar{"java", tree_sitter_java, &query_java},
};

struct alias {
  std::string_view name;
  std::string_view grammar;
};

// The names writers use, GitHub's and Pygments' common ones among them.
constexpr alias aliases[] = {
    {"c", "c"},           {"h", "c"},
    {"cpp", "cpp"},       {"c++", "cpp"},         {"cc", "cpp"},     {"cxx", "cpp"},   {"hpp", "cpp"},
    {"go", "go"},         {"golang", "go"},
    {"python", "python"}, {"py", "python"},       {"python3", "python"},
    {"javascript", "javascript"}, {"js", "javascript"}, {"jsx", "javascript"}, {"mjs", "javascript"},
    {"node", "javascript"},
    {"bash", "bash"},     {"sh", "bash"},         {"shell", "bash"}, {"zsh", "bash"},
    {"json", "json"},     {"jsonc", "json"},
    {"yaml", "yaml"},     {"yml", "yaml"},
    {"html", "html"},     {"htm", "html"},        {"xhtml", "html"},
    {"css", "css"},
    {"sql", "sql"},
    {"rust", "rust"},     {"rs", "rust"},
    {"java", "java"},
};

std::string_view stringValue(const TSQuery* query, uint32_t id) {
  uint32_t len = 0;
  const char* s = ts_query_string_value_for_id(query, id, &len);
  return {s, len};
}

// One condition from its steps: the operator, then captures and strings.
bool parseCondition(const TSQuery* query, const TSQueryPredicateStep* steps, uint32_t n, textCondition& out) {
  if (n < 2 || steps[0].type != TSQueryPredicateStepTypeString || steps[1].type != TSQueryPredicateStepTypeCapture)
    return false;
  std::string_view op = stringValue(query, steps[0].value_id);
  out.capture = steps[1].value_id;
  if (op == "eq?" || op == "not-eq?") {
    out.kind = op == "eq?" ? textCondition::Eq : textCondition::NotEq;
    if (n != 3) return false;
    if (steps[2].type == TSQueryPredicateStepTypeCapture)
      out.otherCapture = steps[2].value_id;
    else
      out.values.emplace_back(stringValue(query, steps[2].value_id));
    return true;
  }
  if (op == "match?" || op == "not-match?") {
    out.kind = op == "match?" ? textCondition::Match : textCondition::NotMatch;
    if (n != 3 || steps[2].type != TSQueryPredicateStepTypeString) return false;
    RE2::Options options;
    options.set_log_errors(false);
    out.regex = std::make_unique<RE2>(stringValue(query, steps[2].value_id), options);
    if (!out.regex->ok()) out.regex.reset();
    return true;
  }
  if (op == "any-of?") {
    out.kind = textCondition::AnyOf;
    for (uint32_t i = 2; i < n; ++i) out.values.emplace_back(stringValue(query, steps[i].value_id));
    return true;
  }
  return false;
}

// The text conditions of every pattern of the query.
std::vector<std::vector<textCondition>> conditions(const TSQuery* query) {
  std::vector<std::vector<textCondition>> all(ts_query_pattern_count(query));
  for (uint32_t p = 0; p < all.size(); ++p) {
    uint32_t count = 0;
    const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(query, p, &count);
    uint32_t start = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (steps[i].type != TSQueryPredicateStepTypeDone) continue;
      textCondition c{};
      if (parseCondition(query, steps + start, i - start, c)) all[p].push_back(std::move(c));
      start = i + 1;
    }
  }
  return all;
}

bool isNameByte(char c) {
  return platform::isASCIIAlnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

// Whether a capture written in the pattern's text ("@name", outside
// string literals and comments) has a class.
bool coloursSomething(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '"') {
      for (++i; i < pattern.size() && pattern[i] != '"'; ++i) {
        if (pattern[i] == '\\') ++i;
      }
    } else if (c == ';') {
      i = std::min(pattern.find('\n', i), pattern.size());
    } else if (c == '@') {
      std::size_t end = i + 1;
      while (end < pattern.size() && isNameByte(pattern[end])) ++end;
      if (classOfCapture(pattern.substr(i + 1, end - i - 1)) != 0) return true;
      i = end - 1;
    }
  }
  return false;
}

// Captures without a class colour nothing, so the query cursor need not
// find them: patterns whose captures are all uncoloured (the catch-all
// "variable", brackets and delimiters, ...) are switched off, and so are
// uncoloured captures no text condition reads. What is painted stays the
// same; the cursor has far fewer matches to build.
void skipUncoloured(language& lang, std::string_view source) {
  TSQuery* query = lang.query;
  std::vector<bool> tested(lang.classOf.size(), false);
  for (const auto& pattern : lang.conditionsOf) {
    for (const textCondition& c : pattern) {
      tested[c.capture] = true;
      if (c.otherCapture >= 0) tested[static_cast<std::size_t>(c.otherCapture)] = true;
    }
  }
  // A pattern's text runs to the start of the next one.
  std::vector<uint32_t> starts;
  for (uint32_t p = 0, n = ts_query_pattern_count(query); p < n; ++p) {
    starts.push_back(ts_query_start_byte_for_pattern(query, p));
  }
  std::vector<uint32_t> sorted = starts;
  std::sort(sorted.begin(), sorted.end());
  for (uint32_t p = 0; p < starts.size(); ++p) {
    auto next = std::upper_bound(sorted.begin(), sorted.end(), starts[p]);
    std::size_t end = next == sorted.end() ? source.size() : *next;
    if (!coloursSomething(source.substr(starts[p], end - starts[p]))) ts_query_disable_pattern(query, p);
  }
  for (uint32_t k = 0; k < lang.classOf.size(); ++k) {
    if (lang.classOf[k] != 0 || tested[k]) continue;
    uint32_t len = 0;
    const char* name = ts_query_capture_name_for_id(query, k, &len);
    ts_query_disable_capture(query, name, len);
  }
}

struct compiled {
  std::once_flag once;
  std::atomic<bool> started{false};  // a thread compiles it, or has
  std::atomic<bool> done{false};
  language lang;
  bool ok = false;
};

std::array<compiled, grammars.size()> compiledGrammars;

// The work this thread does while another compiles a query it needs, and
// how deep such work has gone: each level holds a conversion's stack.
constexpr int maxWorkDepth = 16;
thread_local const std::function<bool()>* waitWork = nullptr;
thread_local int waitDepth = 0;

// Does one piece of the thread's other work; false when there is none (or
// the thread is already too deep in it).
bool workWhileWaiting() {
  if (waitWork == nullptr || !*waitWork || waitDepth >= maxWorkDepth) return false;
  ++waitDepth;
  const bool more = (*waitWork)();
  --waitDepth;
  return more;
}

}  // namespace

WorkWhileCompiling::WorkWhileCompiling(const std::function<bool()>* work) : previous_(waitWork) { waitWork = work; }
WorkWhileCompiling::~WorkWhileCompiling() { waitWork = previous_; }

const language* compiledQuery(const grammar& g) {
  compiled& c = compiledGrammars[static_cast<std::size_t>(&g - grammars.data())];
  if (c.done.load(std::memory_order_acquire)) return c.ok ? &c.lang : nullptr;
  if (c.started.exchange(true)) {
    // Another thread compiles it: other work first, then wait.
    while (!c.done.load(std::memory_order_acquire) && workWhileWaiting()) {
    }
  }
  std::call_once(c.once, [&] {
    struct markDone {
      std::atomic<bool>& done;
      ~markDone() { done.store(true, std::memory_order_release); }
    } mark{c.done};
    uint32_t errorOffset = 0;
    TSQueryError error = TSQueryErrorNone;
    TSQuery* query = ts_query_new(g.make(), g.query->data(), static_cast<uint32_t>(g.query->size()), &errorOffset, &error);
    if (query == nullptr) return;
    c.lang.query = query;
    for (uint32_t k = 0, n = ts_query_capture_count(query); k < n; ++k) {
      uint32_t len = 0;
      const char* name = ts_query_capture_name_for_id(query, k, &len);
      c.lang.classOf.push_back(classOfCapture({name, len}));
    }
    c.lang.conditionsOf = conditions(query);
    skipUncoloured(c.lang, *g.query);
    c.ok = true;
  });
  return c.ok ? &c.lang : nullptr;
}

const grammar* findGrammar(std::string_view name) {
  if (name.size() > 16) return nullptr;
  std::string lower = platform::asciiLower(name);
  for (const alias& a : aliases) {
    if (a.name != lower) continue;
    for (const grammar& g : grammars) {
      if (g.name == a.grammar) return &g;
    }
  }
  return nullptr;
}

}  // namespace highlight
