#include "lib/highlight/highlight.hpp"

#include <atomic>

#include "cache.hpp"
#include "languages.hpp"
#include "painter.hpp"

namespace highlight {

namespace {

// Larger blocks are left uncoloured: they are data rather than listings,
// and colouring them would cost more than it gives.
constexpr std::size_t maxCode = 4 << 20;
constexpr std::size_t cacheBytes = 64 << 20;

std::atomic<bool> enabled{true};

blockCache& cache() {
  static blockCache c(cacheBytes);
  return c;
}

}  // namespace

bool Knows(std::string_view lang) { return findGrammar(lang) != nullptr; }

bool Highlight(std::string_view lang, std::string_view code, std::string& out) {
  if (!enabled.load(std::memory_order_relaxed) || code.size() > maxCode) return false;
  const grammar* g = findGrammar(lang);
  if (g == nullptr) return false;
  if (cache().find(g->name, code, out)) return true;
  const std::size_t before = out.size();
  if (!paint(*g, code, out)) return false;
  cache().store(g->name, code, std::string_view(out).substr(before));
  return true;
}

bool HighlightIfCached(std::string_view lang, std::string_view code, std::string& out) {
  if (!enabled.load(std::memory_order_relaxed) || code.size() > maxCode) return false;
  const grammar* g = findGrammar(lang);
  return g != nullptr && cache().find(g->name, code, out);
}

void SetEnabled(bool on) { enabled.store(on, std::memory_order_relaxed); }
bool Enabled() { return enabled.load(std::memory_order_relaxed); }

}  // namespace highlight
