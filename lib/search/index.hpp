// Full-text search over the text files of an in-memory file system. The
// searchable text of each page is made by the first search that meets it
// and kept here, by tree path, until the page's content changes.
//
// Thread safety
// -------------
// Searches may run at the same time on several threads, and Invalidate
// alongside them. `mu` guards `pages` and `last`; matching reads the kept
// texts under its shared side (or through handles of its own), and only a
// search that makes texts, or meets a tree other than the last one's,
// takes it exclusively. A search takes the file system's shared lock to
// read the nodes and may take `mu` while holding it; `mu` is never held
// while the file system's lock is taken.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/memfs/memfs.hpp"
#include "lib/search/word_table.hpp"

namespace lib::search {

// One file of a full-text search: its tree path and the lower-cased text
// around each match, in ascending order of position.
struct SearchResult {
  std::string Path;
  std::vector<std::string> Snippets;
};

// The snippet distance used when a search is given zero or less.
inline constexpr int defaultSnippetDistance = 60;

// The kept texts of one file system's pages (use one Index per file system).
class Index {
 public:
  Index();
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // Whole words of the text files of fs, per file with snippets of up to
  // twice distance bytes around the matches (distance <= 0: 60). Words
  // compare lower-cased; a match needs white space or the text's end on
  // both sides. Files are visited in the order of the file system's index;
  // none for no words. A page whose content is no longer the one its kept
  // text was made from is read again.
  std::vector<SearchResult> Search(lib::memfs::MemFS& fs, const std::vector<std::string>& words, int distance);

  // Drops the text kept for the page at a tree path, and with it the bytes
  // it was made from; for whoever has just changed that page.
  void Invalidate(std::string_view path);

 private:
  // A page's searchable text and the content handle it was made from.
  struct page {
    std::string path;
    lib::memfs::Bytes source;
    pageWords words;
  };
  using pagePtr = std::shared_ptr<const page>;
  // A text file met by a search, in the order of the file system's index,
  // and its kept text (null for empty content).
  struct seen {
    lib::memfs::NodePtr node;
    pagePtr text;
  };
  struct pathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  static bool madeFrom(const page* p, const lib::memfs::Bytes& content);
  std::vector<SearchResult> match(const std::vector<const page*>& candidates, const std::vector<queryWord>& query,
                                  int distance) const;

  mutable std::shared_mutex mu;  // guards pages and last
  std::unordered_map<std::string, pagePtr, pathHash, std::equal_to<>> pages;
  // The text files of the last search that made or found texts anew: a
  // search that meets the same nodes with the same contents takes their
  // texts from here without looking each one up.
  std::vector<seen> last;
};

}  // namespace lib::search
