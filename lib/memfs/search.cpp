// Full-text search over the text files of the tree.
#include <algorithm>

#include "lib/bytes/bytes.hpp"
#include "lib/html/sanitize.hpp"
#include "lib/memfs/memfs.hpp"
#include "lib/slices/slices.hpp"

namespace lib::memfs {

namespace {

bool isText(const std::string& contentType) { return contentType.starts_with("text/"); }

// The plain text of a node's content, lower-cased.
struct searchText {
  std::string plain;
  std::string lower;
};

searchText makeSearchText(const Bytes& content, const std::string& contentType) {
  searchText t;
  if (contentType.starts_with("text/html")) {
    t.plain = lib::html::Sanitize(content.view());
  } else {
    t.plain.assign(content.view());
  }
  t.lower = lib::bytes::ToLower(t.plain);
  return t;
}

}  // namespace

std::vector<SearchResult> MemFS::Search(const std::vector<std::string>& words, int distance) {
  std::vector<SearchResult> results;
  if (words.empty()) return results;
  std::vector<std::string> lowered;
  lowered.reserve(words.size());
  for (const auto& w : words) lowered.push_back(lib::bytes::ToLower(w));

  std::shared_ptr<PathNode> index;
  {
    auto lock = RLock();
    index = PathNodes;
  }
  if (!index) return results;
  std::vector<NodePtr> nodes = index->Nodes();

  // Text files whose search text has not been made yet. Their content
  // handles are copied under the shared lock, the texts are made without
  // any lock (the bytes of a handle never change), and stored under the
  // exclusive lock unless another search stored them first.
  struct pending {
    NodePtr node;
    Bytes content;
    std::string contentType;
  };
  std::vector<pending> todo;
  std::vector<NodePtr> candidates;
  candidates.reserve(nodes.size());
  {
    auto lock = RLock();
    for (const auto& n : nodes) {
      if (!n || n->IsDir() || !isText(n->ContentType)) continue;
      candidates.push_back(n);
      // Empty content has an empty text: nothing to store.
      if (n->lowerv.empty() && !n->Content.empty()) todo.push_back({n, n->Content, n->ContentType});
    }
  }
  if (!todo.empty()) {
    std::vector<searchText> texts;
    texts.reserve(todo.size());
    for (const auto& p : todo) texts.push_back(makeSearchText(p.content, p.contentType));
    auto lock = Lock();
    for (std::size_t i = 0; i < todo.size(); ++i) {
      Node& n = *todo[i].node;
      if (!n.lowerv.empty() || texts[i].lower.empty()) continue;
      n.plainv = std::move(texts[i].plain);
      n.lowerv = std::move(texts[i].lower);
    }
  }

  const std::int64_t d = distance > 0 ? distance : defaultSnippetDistance;
  auto lock = RLock();
  std::vector<std::int64_t> positions;
  for (const auto& n : candidates) {
    std::string_view text = n->lowerv;
    if (text.empty()) continue;
    positions.clear();
    for (const auto& w : lowered) {
      for (std::size_t i : lib::bytes::WordIndexes(text, w)) positions.push_back(static_cast<std::int64_t>(i));
    }
    if (positions.empty()) continue;
    SearchResult res;
    res.Path = n->Path;
    const auto len = static_cast<std::int64_t>(text.size());
    for (std::int64_t x : lib::slices::MergeByDistance(positions, {}, d)) {
      std::int64_t from = std::max<std::int64_t>(0, x - d);
      std::int64_t to = std::min(len, x + d);
      res.Snippets.emplace_back(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    }
    results.push_back(std::move(res));
  }
  return results;
}

}  // namespace lib::memfs
