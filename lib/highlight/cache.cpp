#include "cache.hpp"

namespace highlight {

std::string blockCache::keyOf(std::string_view lang, std::string_view code) {
  std::string key;
  key.reserve(lang.size() + 1 + code.size());
  key.append(lang).append(1, '\0').append(code);
  return key;
}

bool blockCache::find(std::string_view lang, std::string_view code, std::string& out) {
  std::string key = keyOf(lang, code);
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  order_.splice(order_.begin(), order_, it->second);
  out += it->second->html;
  return true;
}

void blockCache::store(std::string_view lang, std::string_view code, std::string html) {
  std::string key = keyOf(lang, code);
  std::size_t size = key.size() + html.size();
  if (size > maxBytes_) return;
  std::lock_guard lock(mu_);
  if (index_.contains(key)) return;
  order_.push_front(entry{std::move(key), std::move(html)});
  index_.emplace(order_.front().key, order_.begin());
  bytes_ += size;
  while (bytes_ > maxBytes_) {
    const entry& old = order_.back();
    bytes_ -= old.key.size() + old.html.size();
    index_.erase(old.key);
    order_.pop_back();
  }
}

}  // namespace highlight
