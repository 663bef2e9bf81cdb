#include "cache.hpp"

#include <functional>

namespace highlight {

std::size_t blockCache::keyHash::operator()(const key& k) const noexcept {
  std::hash<std::string_view> h;
  return h(k.code) ^ (h(k.lang) * 0x9e3779b97f4a7c15ULL);
}

bool blockCache::find(std::string_view lang, std::string_view code, std::string& out) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key{lang, code});
  if (it == index_.end()) return false;
  order_.splice(order_.begin(), order_, it->second);
  out += it->second->html();
  return true;
}

void blockCache::store(std::string_view lang, std::string_view code, std::string_view html) {
  std::size_t size = lang.size() + code.size() + html.size();
  if (size > maxBytes_) return;
  std::lock_guard lock(mu_);
  if (index_.contains(key{lang, code})) return;
  std::string text;
  text.reserve(code.size() + html.size());
  text.append(code).append(html);
  order_.push_front(entry{std::string(lang), std::move(text), code.size()});
  const entry& kept = order_.front();
  index_.emplace(key{kept.lang, kept.code()}, order_.begin());
  bytes_ += size;
  while (bytes_ > maxBytes_) {
    const entry& old = order_.back();
    bytes_ -= old.lang.size() + old.text.size();
    index_.erase(key{old.lang, old.code()});
    order_.pop_back();
  }
}

}  // namespace highlight
