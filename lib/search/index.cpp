#include "lib/search/index.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "lib/search/merge.hpp"
#include "lib/search/sanitize.hpp"
#include "lib/search/words.hpp"
#include "platform/sync/parallel.hpp"

namespace lib::search {

using lib::memfs::Bytes;
using lib::memfs::NodePtr;

namespace {

bool isText(const std::string& contentType) { return contentType.starts_with("text/"); }

pageWords makeWords(const Bytes& content, const std::string& contentType) {
  pageWords w;
  if (contentType.starts_with("text/html")) {
    w.lower = ToLower(Sanitize(content.view()));
  } else {
    w.lower = ToLower(content.view());
  }
  w.index();
  return w;
}

constexpr std::size_t lookAhead = 4;

// The result for one page: its snippets, one per group of matches within
// d bytes of each other, or nothing when no word occurs in its text.
std::optional<SearchResult> matchPage(std::string_view path, const pageWords& page,
                                      const std::vector<queryWord>& words, std::int64_t d,
                                      std::vector<std::int64_t>& positions) {
  std::string_view text = page.lower;
  if (text.empty()) return std::nullopt;
  positions.clear();
  for (const auto& w : words) wordPositions(page, w, positions);
  if (positions.empty()) return std::nullopt;
  SearchResult res;
  res.Path = path;
  const auto len = static_cast<std::int64_t>(text.size());
  // Each word's positions come ascending; sorted as a whole first, the
  // merge sort below only confirms the order instead of exchanging.
  std::sort(positions.begin(), positions.end());
  for (std::int64_t x : MergeByDistance(positions, {}, d)) {
    std::int64_t from = std::max<std::int64_t>(0, x - d);
    std::int64_t to = std::min(len, x + d);
    res.Snippets.emplace_back(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
  }
  return res;
}

}  // namespace

Index::Index() = default;
Index::~Index() = default;

// The bytes of a handle never change, and the kept handle keeps them
// alive: the same address and size is the same content.
bool Index::madeFrom(const page* p, const Bytes& content) {
  if (!p) return content.empty();
  return p->source.data() == content.data() && p->source.size() == content.size();
}

std::vector<SearchResult> Index::match(const std::vector<const page*>& candidates,
                                       const std::vector<queryWord>& query, int distance) const {
  std::vector<SearchResult> results;
  const std::int64_t d = distance > 0 ? distance : defaultSnippetDistance;
  // The matching stays on the caller's thread: for a thousand pages it
  // takes less time than starting a helper thread would save.
  std::vector<std::int64_t> positions;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Each page's look-ups wait on memory: the word tables of the pages a
    // few places ahead are asked for while this one is matched.
    if (i + 2 * lookAhead < candidates.size() && candidates[i + 2 * lookAhead]) {
      __builtin_prefetch(&candidates[i + 2 * lookAhead]->words.tab);
    }
    if (i + lookAhead < candidates.size() && candidates[i + lookAhead]) {
      for (const auto& w : query) candidates[i + lookAhead]->words.prefetch(w.hash);
    }
    const page* p = candidates[i];
    if (!p) continue;
    if (auto res = matchPage(p->path, p->words, query, d, positions)) results.push_back(std::move(*res));
  }
  return results;
}

std::vector<SearchResult> Index::Search(lib::memfs::MemFS& fs, const std::vector<std::string>& words,
                                        int distance) {
  if (words.empty()) return {};
  std::vector<queryWord> query(words.begin(), words.end());

  std::shared_ptr<lib::memfs::PathNode> tree;
  {
    auto lock = fs.RLock();
    tree = fs.PathNodes;
  }
  if (!tree) return {};
  std::vector<NodePtr> nodes = tree->Nodes();

  // Text files whose kept text is missing or was made from other content.
  // Their content handles are copied under the shared lock and the texts
  // made without any lock (the bytes of a handle never change).
  struct pending {
    std::size_t slot;
    Bytes content;
    std::string contentType;
    std::string path;
  };
  std::vector<pending> todo;
  // The kept text of each text file (null for empty content or one still
  // to make); the nodes stay alive in `nodes`.
  std::vector<const page*> candidates;
  candidates.reserve(nodes.size());
  // Once the files differ from those of `last`: every text file and a
  // handle on its text, which keeps it when `mu` is let go.
  std::vector<seen> met;
  {
    auto fsLock = fs.RLock();
    std::shared_lock lock(mu);
    bool same = true;  // so far the text files of `last`, with the same contents
    for (const auto& n : nodes) {
      if (!n || n->IsDir() || !isText(n->ContentType)) continue;
      const std::size_t k = candidates.size();
      // A node's tree path is fixed once it is in the tree: the same node
      // with the same content has the same text.
      if (same && k < last.size() && last[k].node == n && madeFrom(last[k].text.get(), n->Content)) {
        candidates.push_back(last[k].text.get());
        continue;
      }
      if (same) {
        same = false;
        met.assign(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(k));
      }
      pagePtr text;
      auto it = pages.find(std::string_view(n->Path));
      if (it != pages.end() && madeFrom(it->second.get(), n->Content)) text = it->second;
      if (!text && !n->Content.empty()) todo.push_back({k, n->Content, n->ContentType, n->Path});
      candidates.push_back(text.get());
      met.push_back({n, std::move(text)});
    }
    if (same && candidates.size() == last.size()) {
      fsLock.unlock();
      return match(candidates, query, distance);
    }
    if (same) met = last;  // fewer files than last time
    met.resize(candidates.size());
  }

  if (!todo.empty()) {
    // Parsing the pages is the bulk of a first search: spread it out.
    std::vector<pageWords> made(todo.size());
    platform::parallelFor(todo.size(), platform::workersFor(todo.size(), 16), [&](std::size_t i) {
      made[i] = makeWords(todo[i].content, todo[i].contentType);
    });
    for (std::size_t i = 0; i < todo.size(); ++i) {
      met[todo[i].slot].text = std::make_shared<const page>(
          page{std::move(todo[i].path), std::move(todo[i].content), std::move(made[i])});
    }
  }

  {
    std::unique_lock lock(mu);
    std::unordered_set<const page*> current;
    for (auto& m : met) {
      if (!m.text) continue;
      auto& kept = pages[m.text->path];
      // Another search may have kept the same text meanwhile: keep one.
      if (kept && madeFrom(kept.get(), m.text->source)) {
        m.text = kept;
      } else {
        kept = m.text;
      }
      current.insert(m.text.get());
    }
    // Pages that left the tree (or stopped being text files) go.
    std::erase_if(pages, [&](const auto& e) { return !current.contains(e.second.get()); });
    last = met;
  }
  for (std::size_t k = 0; k < met.size(); ++k) candidates[k] = met[k].text.get();
  return match(candidates, query, distance);
}

void Index::Invalidate(std::string_view path) {
  std::unique_lock lock(mu);
  if (auto it = pages.find(path); it != pages.end()) pages.erase(it);
  last.clear();
}

}  // namespace lib::search
