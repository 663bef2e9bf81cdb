/*
 * Finds and keeps highlighted blocks through a recency list and a hash index into it, both guarded
 * by one mutex, with lookups moving blocks to the front and eviction taking them from the back.
 */
#include "cache.hpp"

#include <functional>

namespace highlight {

blockCache::key::key(std::string_view lang, std::string_view code) : lang(lang), code(code) {
  std::hash<std::string_view> h;
  hash = h(code) ^ (h(lang) * 0x9e3779b97f4a7c15ULL);
}

Highlighted blockCache::find(std::string_view lang, std::string_view code) {
  const key k(lang, code);  // hashed before the lock is taken
  std::lock_guard lock(mu_);
  auto it = index_.find(k);
  if (it == index_.end()) return {};
  order_.splice(order_.begin(), order_, it->second);
  return it->second->shared();
}

Highlighted blockCache::keep(std::string_view lang, std::string text, std::size_t codeSize) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  const std::string_view code = std::string_view(*shared).substr(0, codeSize);
  const std::string_view html = std::string_view(*shared).substr(codeSize);
  if (lang.size() + shared->size() > maxBytes_) return Highlighted(std::move(shared), html);
  const key k(lang, code);
  std::lock_guard lock(mu_);
  // Another thread may have kept the same block since this caller's find missed.
  if (auto it = index_.find(k); it != index_.end()) return it->second->shared();
  order_.push_front(entry{std::string(lang), std::move(shared), code, html});
  const entry& kept = order_.front();
  // Views the entry's own strings, as the caller's lang may not outlive the call.
  index_.emplace(key{kept.lang, kept.code}, order_.begin());
  bytes_ += kept.bytes();
  Highlighted result = kept.shared();
  while (bytes_ > maxBytes_) {
    const entry& old = order_.back();
    bytes_ -= old.bytes();
    // Erased before the pop, because the key views strings the entry owns.
    index_.erase(key{old.lang, old.code});
    order_.pop_back();
  }
  return result;
}

}  // namespace highlight
