// Full-text search over the HTML pages of an in-memory file system: what a
// reader sees of each page (see html_text.hpp), split into words (see
// words.hpp), kept in an inverted index (see postings.hpp) and ranked.
//
// Ranking
// -------
// Pages that hold every item of the query (word or phrase) come first,
// then pages that hold some. Within each group, pages whose title holds
// more of the items come first; then the BM25 score (k1 = 1.2, b = 0.75)
// of the query's words, where a word in the title counts as
// `titleWeight` occurrences in the body (and the title's words lengthen
// the page as much); then the path, for a stable order.
//
// The index is kept in step with the file system by each search: pages
// that are new or whose content changed are read again (a page's content
// handle, or its size and time for a page beyond the file system's limit
// for held content, which is read from the host file), and pages gone
// from the tree leave the index.
//
// Thread safety
// -------------
// Searches may run at the same time on several threads, and Invalidate
// alongside them. `mu` guards everything below it: searches rank under
// its shared side; bringing the index in step takes it exclusively (the
// pages to read are read in parallel then, one thread per shard). A
// search compares the nodes with the index holding the file system's
// shared lock and then `mu`; `mu` is never held while the file system's
// lock is taken, and the file system's lock is let go before pages are
// read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/memfs/memfs.hpp"
#include "lib/search/page_text.hpp"
#include "lib/search/postings.hpp"

namespace lib::search {

inline constexpr double titleWeight = 4.0;
// Results a search gives with snippets when the caller names no number.
inline constexpr std::size_t defaultResults = 20;
inline constexpr std::size_t maxSnippets = 3;

// One page found: its tree path, its title (empty when it has none), and
// up to three snippets of its body around the matches, in page order.
struct SearchResult {
  std::string Path;
  std::string Title;
  std::vector<Snippet> Snippets;
  bool allItems = false;        // the page holds every item of the query
  std::uint32_t titleItems = 0;  // items its title holds
  double score = 0;             // BM25
};

// The best results, in rank order, and how many pages matched in all.
struct SearchAnswer {
  std::vector<SearchResult> Results;
  std::size_t Total = 0;
};

struct IndexStats {
  std::size_t pages = 0;
  std::uint64_t textBytes = 0;   // text indexed: bodies and titles
  std::uint64_t indexBytes = 0;  // memory the index holds for them
};

class Index {
 public:
  Index();
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // The pages of fs that match the query (see query.hpp for its syntax),
  // the best `limit` of them with snippets.
  SearchAnswer Search(lib::memfs::MemFS& fs, std::string_view query, std::size_t limit = defaultResults);

  // Brings the index in step with fs (what Search does first).
  void Refresh(lib::memfs::MemFS& fs);

  // Drops the page at a tree path at once, for whoever has just changed
  // it; the next search reads it again.
  void Invalidate(std::string_view path);

  IndexStats Stats() const;

 private:
  static constexpr std::size_t shardCount = 16;

  struct page {
    std::string path, title;
    PageSource source;
    PageFacts facts;
    std::int64_t size = 0;
    platform::os::Time modTime{};
    bool live = false;
    std::uint8_t shard = 0;
  };
  // A page node as the last look at the file system found it, and the
  // page made from it.
  struct seen {
    const lib::memfs::Node* node;
    const char* data;
    std::size_t held;
    std::int64_t size;
    platform::os::Time modTime;
    PageID id;
  };

  static seen keyOf(const lib::memfs::Node& n);
  static bool madeFrom(const page& p, const seen& key);
  bool sameAsLast(const std::vector<lib::memfs::NodePtr>& nodes) const;
  // Takes in the nodes' changes: pages gone are dropped, new and changed
  // ones get a record; returns those to read.
  std::vector<PageID> update(const std::vector<lib::memfs::NodePtr>& nodes);
  void drop(PageID id);
  void readPages(const std::vector<PageID>& todo);
  SearchAnswer rank(const struct Query& q, std::size_t limit) const;

  mutable std::shared_mutex mu;
  std::array<Shard, shardCount> shards;
  std::vector<page> pages;
  std::unordered_map<std::string, PageID, stringHash, std::equal_to<>> byPath;
  std::vector<seen> last;
  // The file system of the last look and its generation then; whether a
  // page was dropped by Invalidate since.
  const lib::memfs::MemFS* lastFS = nullptr;
  std::uint64_t lastGeneration = 0;
  bool dropped = false;
  // The nodes of `last`, kept alive so that their addresses stay theirs.
  std::vector<lib::memfs::NodePtr> lastNodes;
  std::size_t livePages = 0;
  std::uint64_t liveBodyWords = 0, liveTitleWords = 0, liveTextBytes = 0;
};

}  // namespace lib::search
