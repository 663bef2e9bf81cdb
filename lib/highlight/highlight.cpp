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

bool Knows(std::string_view lang) { return findLanguage(lang) != nullptr; }

bool Highlight(std::string_view lang, std::string_view code, std::string& out) {
  if (!enabled.load(std::memory_order_relaxed) || code.size() > maxCode) return false;
  const language* l = findLanguage(lang);
  if (l == nullptr) return false;
  if (cache().find(l->name, code, out)) return true;
  std::string html;
  html.reserve(code.size() * 2);
  if (!paint(*l, code, html)) return false;
  out += html;
  cache().store(l->name, code, std::move(html));
  return true;
}

bool HighlightIfCached(std::string_view lang, std::string_view code, std::string& out) {
  if (!enabled.load(std::memory_order_relaxed) || code.size() > maxCode) return false;
  const language* l = findLanguage(lang);
  return l != nullptr && cache().find(l->name, code, out);
}

void SetEnabled(bool on) { enabled.store(on, std::memory_order_relaxed); }
bool Enabled() { return enabled.load(std::memory_order_relaxed); }

}  // namespace highlight
