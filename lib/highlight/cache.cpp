#include "cache.hpp"

#include <functional>

namespace highlight {

std::size_t blockCache::keyHash::operator()(const key& k) const noexcept {
  std::hash<std::string_view> h;
  return h(k.code) ^ (h(k.lang) * 0x9e3779b97f4a7c15ULL);
}

Highlighted blockCache::find(std::string_view lang, std::string_view code) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key{lang, code});
  if (it == index_.end()) return {};
  order_.splice(order_.begin(), order_, it->second);
  return it->second->html();
}

Highlighted blockCache::keep(std::string_view lang, std::string text, std::size_t codeSize) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  const std::string_view code = std::string_view(*shared).substr(0, codeSize);
  if (lang.size() + shared->size() > maxBytes_) return Highlighted(std::move(shared), codeSize);
  std::lock_guard lock(mu_);
  if (auto it = index_.find(key{lang, code}); it != index_.end()) return it->second->html();
  order_.push_front(entry{std::string(lang), std::move(shared), codeSize});
  const entry& kept = order_.front();
  index_.emplace(key{kept.lang, kept.code()}, order_.begin());
  bytes_ += kept.bytes();
  Highlighted html = kept.html();
  while (bytes_ > maxBytes_) {
    const entry& old = order_.back();
    bytes_ -= old.bytes();
    index_.erase(key{old.lang, old.code()});
    order_.pop_back();
  }
  return html;
}

}  // namespace highlight
