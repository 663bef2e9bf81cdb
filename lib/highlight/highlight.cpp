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

Highlighted HighlightShared(std::string_view lang, std::string_view code) {
  if (!enabled.load(std::memory_order_relaxed) || code.size() > maxCode) return {};
  const grammar* g = findGrammar(lang);
  if (g == nullptr) return {};
  if (Highlighted kept = cache().find(g->name, code)) return kept;
  // Painted after a copy of the code, the way the cache keeps a block, so
  // that the HTML is not copied again to be kept.
  std::string text;
  text.reserve(code.size() * 4);
  text.append(code);
  if (!paint(*g, code, text)) return {};
  return cache().keep(g->name, std::move(text), code.size());
}

bool Highlight(std::string_view lang, std::string_view code, std::string& out) {
  Highlighted h = HighlightShared(lang, code);
  if (!h) return false;
  out += h.html();
  return true;
}

Highlighted HighlightIfCached(std::string_view lang, std::string_view code) {
  if (!enabled.load(std::memory_order_relaxed) || code.size() > maxCode) return {};
  const grammar* g = findGrammar(lang);
  return g != nullptr ? cache().find(g->name, code) : Highlighted();
}

void SetEnabled(bool on) { enabled.store(on, std::memory_order_relaxed); }
bool Enabled() { return enabled.load(std::memory_order_relaxed); }

}  // namespace highlight
