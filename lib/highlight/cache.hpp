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
  void store(std::string_view lang, std::string_view code, std::string_view html);

 private:
  // Blocks are looked up by views of the caller's text, so that finding a
  // block costs a hash and a comparison, not a copy of its code.
  struct key {
    std::string_view lang, code;
    bool operator==(const key&) const = default;
  };
  struct keyHash {
    std::size_t operator()(const key& k) const noexcept;
  };
  struct entry {
    std::string lang;
    std::string text;  // the code, then its HTML: one allocation
    std::size_t codeSize;
    std::string_view code() const { return std::string_view(text).substr(0, codeSize); }
    std::string_view html() const { return std::string_view(text).substr(codeSize); }
  };
  std::mutex mu_;
  std::list<entry> order_;                                     // most recently used first
  std::unordered_map<key, std::list<entry>::iterator, keyHash> index_;  // views into order_
  std::size_t bytes_ = 0;
  const std::size_t maxBytes_;
};

}  // namespace highlight
