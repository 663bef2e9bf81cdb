// Highlighted blocks kept by their language and content, so a page
// converted again (the preview after an edit outside the code) does not
// highlight an unchanged block twice. Shared by every thread; bounded in
// size: when the blocks kept pass the bound, the oldest are dropped.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/highlight/highlight.hpp"

namespace highlight {

class blockCache {
 public:
  explicit blockCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  // The HTML kept for the block, shared; an empty handle when there is none.
  Highlighted find(std::string_view lang, std::string_view code);

  // Keeps text, the block's code followed by its HTML, and returns the
  // HTML shared. A block kept already keeps the HTML it has, which is
  // returned; a block larger than the whole bound is not kept, but its
  // HTML is still returned.
  Highlighted keep(std::string_view lang, std::string text, std::size_t codeSize);

 private:
  // Blocks are looked up by views of the caller's text, so that finding a
  // block costs a hash and a comparison, not a copy of its code. The hash
  // is made once and kept in the key: the table would otherwise hash the
  // code of the entries it passes on its way to a block.
  struct key {
    key(std::string_view lang, std::string_view code);
    std::size_t hash;
    std::string_view lang, code;
    bool operator==(const key&) const = default;
  };
  struct keyHash {
    std::size_t operator()(const key& k) const noexcept { return k.hash; }
  };
  struct entry {
    std::string lang;
    std::shared_ptr<const std::string> text;  // the code, then its HTML: handed out without a copy
    std::string_view code, html;               // in text
    Highlighted shared() const { return Highlighted(text, html); }
    std::size_t bytes() const { return lang.size() + code.size() + html.size(); }
  };
  std::mutex mu_;
  std::list<entry> order_;                                     // most recently used first
  std::unordered_map<key, std::list<entry>::iterator, keyHash> index_;  // views into order_
  std::size_t bytes_ = 0;
  const std::size_t maxBytes_;
};

}  // namespace highlight
