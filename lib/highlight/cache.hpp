// Highlighted blocks kept by their language and content, so a page
// converted again (the preview after an edit outside the code) does not
// highlight an unchanged block twice. Shared by every thread; bounded in
// size: when the blocks kept pass the bound, the oldest are dropped.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace highlight {

class blockCache {
 public:
  explicit blockCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  // Appends the HTML kept for the block to out; false when there is none.
  bool find(std::string_view lang, std::string_view code, std::string& out);
  void store(std::string_view lang, std::string_view code, std::string html);

 private:
  static std::string keyOf(std::string_view lang, std::string_view code);

  struct entry {
    std::string key, html;
  };
  std::mutex mu_;
  std::list<entry> order_;  // most recently used first
  std::unordered_map<std::string_view, std::list<entry>::iterator> index_;
  std::size_t bytes_ = 0;
  const std::size_t maxBytes_;
};

}  // namespace highlight
