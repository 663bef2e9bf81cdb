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
// Pages are the files named *.html or *.htm that the file system serves
// as text/html: converted pages and the site's own HTML, not templates or
// other files that happen to hold markup.
//
// The index is kept in step with the file system in two ways. Whoever
// changes or removes a page calls RefreshPath, which reads that page
// again at once (or drops it). And each search, when the file system
// changed in other ways since the last look, compares its nodes with the
// index: pages that are new or whose content changed are read again (a
// page's content handle, or its size and time for a page beyond the file
// system's limit for held content, which is read from the host file), and
// pages gone from the tree leave the index.
//
// Thread safety
// -------------
// Searches may run at the same time on several threads, and RefreshPath
// alongside them. `mu` guards everything below it: searches rank under
// its shared side; bringing the index in step takes it exclusively (the
// pages to read are read in parallel then, one thread per shard). The
// file system's shared lock is always taken before `mu`, never the other
// way, and let go before pages are read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/memfs/memfs.hpp"
#include "lib/search/host_files.hpp"
#include "lib/search/page_text.hpp"
#include "lib/search/postings.hpp"

namespace lib::search {

inline constexpr double titleWeight = 4.0;
// Results a search gives with snippets when the caller names no number.
inline constexpr std::size_t defaultResults = 20;
inline constexpr std::size_t maxSnippets = 3;
// Bytes of lists a search reads in about a millisecond: a budget for
// Quick.
inline constexpr std::size_t quickListBytes = 256 * 1024;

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

  // Whether a search for the query would be quick: the index is in step
  // with fs (no page to read first) and the lists of the query's words
  // hold at most `budget` bytes in all (matching reads them through; the
  // rest of a search is bounded by the results asked for).
  bool Quick(lib::memfs::MemFS& fs, std::string_view query, std::size_t budget) const;

  // Brings one tree path in step at once, for whoever has just changed or
  // removed what is there: a page is read again if its content changed,
  // and dropped when it is no longer in the tree or no longer a page (with
  // every page below it, for a directory). `before` is the file system's
  // generation that the caller read before making its change: when the
  // index was in step then and the change was the only one since, the
  // index is in step after, and the next search compares no nodes.
  void RefreshPath(lib::memfs::MemFS& fs, std::string_view path, std::optional<std::uint64_t> before = {});

  IndexStats Stats() const;

 private:
  static constexpr std::size_t shardCount = 16;

  struct page {
    std::string path, title;
    PageSource source;
    PageFacts facts;
    std::int64_t size = 0;
    platform::os::Time modTime{};
    std::uint32_t slot = 0;  // its node's place in `last`
    bool live = false;
    std::uint8_t shard = 0;
  };
  // What ranking reads of every candidate page, apart from the rest of
  // the page so that a merge over thousands of pages stays in the cache.
  struct pageStat {
    std::uint32_t bodyWords = 0, titleWords = 0;
  };
  // A page node as the last look at the file system found it, and the
  // page made from it (node null: the page has gone since).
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
  static bool sameKey(const seen& a, const seen& b);
  bool sameAsLast(const std::vector<lib::memfs::NodePtr>& nodes) const;
  // Takes in the nodes' changes: pages gone are dropped, new and changed
  // ones get a record; returns those to read.
  std::vector<PageID> update(const std::vector<lib::memfs::NodePtr>& nodes);
  // A record for a page node not read yet, under the id it returns.
  PageID addPage(const lib::memfs::Node& n, const seen& key);
  void drop(PageID id);
  // Drops the page at path and (as a directory's) every page below it.
  void dropTree(std::string_view path);
  void readPages(const std::vector<PageID>& todo);
  SearchAnswer rank(const struct Query& q, std::size_t limit) const;
  // The two ways of finding the best pages (see rank.cpp).
  struct ranking;
  void rankWords(const Query& q, std::size_t limit, ranking& r) const;
  void rankItems(const Query& q, std::size_t limit, ranking& r) const;

  // The host files of the pages shown last, for their snippets.
  static constexpr std::size_t keptHostFiles = 64;
  mutable HostFiles hostFiles{keptHostFiles};

  mutable std::shared_mutex mu;
  std::array<Shard, shardCount> shards;
  std::vector<page> pages;
  std::vector<pageStat> stats;  // by page id, beside pages
  // Whether each page is live, a bit by page id: ranking looks at it for
  // every list entry, and the bits of thousands of pages fit in the
  // nearest cache.
  std::vector<std::uint64_t> liveBits;
  bool isLive(PageID id) const { return liveBits[id >> 6] >> (id & 63) & 1u; }
  void setLive(PageID id, bool live) {
    if (live) {
      liveBits[id >> 6] |= std::uint64_t{1} << (id & 63);
    } else {
      liveBits[id >> 6] &= ~(std::uint64_t{1} << (id & 63));
    }
  }
  std::unordered_map<std::string, PageID, stringHash, std::equal_to<>> byPath;
  std::vector<seen> last;
  // The file system of the last look and the generation the index is in
  // step with.
  const lib::memfs::MemFS* lastFS = nullptr;
  std::uint64_t lastGeneration = 0;
  // The nodes of `last`, kept alive so that their addresses stay theirs.
  std::vector<lib::memfs::NodePtr> lastNodes;
  std::size_t livePages = 0;
  std::uint64_t liveBodyWords = 0, liveTitleWords = 0, liveTextBytes = 0;
};

}  // namespace lib::search
