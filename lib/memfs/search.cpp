// Full-text search over the text files of the tree.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "lib/bytes/bytes.hpp"
#include "lib/html/sanitize.hpp"
#include "lib/memfs/memfs.hpp"
#include "lib/slices/slices.hpp"
#include "platform/sync/parallel.hpp"

namespace lib::memfs {

namespace {

bool isText(const std::string& contentType) { return contentType.starts_with("text/"); }

// The plain text of a node's content, lower-cased, and its words.
struct searchText {
  std::string plain;
  std::string lower;
  std::vector<std::uint32_t> pos;
  std::vector<std::uint32_t> tab;
};

std::uint32_t wordHash(std::string_view w) {
  // FNV-1a: cheap, and collisions only cost a comparison.
  std::uint32_t h = 2166136261u;
  for (unsigned char c : w) h = (h ^ c) * 16777619u;
  return h;
}

bool hasSpace(std::string_view w) {
  for (unsigned char c : w) {
    if (lib::bytes::isSpaceByte(c)) return true;
  }
  return false;
}

// A whole-word match of a word without white space is exactly a run of
// non-white-space bytes equal to the word, so the runs of a text, grouped
// by hash once, answer every later search with a table look-up.
void indexWords(std::string_view text, std::vector<std::uint32_t>& pos, std::vector<std::uint32_t>& tab) {
  pos.clear();
  tab.clear();
  if (text.size() > UINT32_MAX) return;
  std::vector<std::uint64_t> runs;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && lib::bytes::isSpaceByte(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !lib::bytes::isSpaceByte(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) runs.push_back(std::uint64_t{wordHash(text.substr(start, i - start))} << 32 | start);
  }
  if (runs.empty()) return;
  std::sort(runs.begin(), runs.end());
  std::size_t groups = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (k == 0 || (runs[k] >> 32) != (runs[k - 1] >> 32)) ++groups;
  }
  std::size_t slots = 4;
  while (slots < groups * 2) slots *= 2;
  tab.assign(slots * 3, 0);
  pos.reserve(runs.size());
  for (std::size_t k = 0; k < runs.size();) {
    const std::uint32_t h = static_cast<std::uint32_t>(runs[k] >> 32);
    const auto first = static_cast<std::uint32_t>(pos.size());
    for (; k < runs.size() && static_cast<std::uint32_t>(runs[k] >> 32) == h; ++k) {
      pos.push_back(static_cast<std::uint32_t>(runs[k]));
    }
    std::size_t slot = h & (slots - 1);
    while (tab[slot * 3 + 2] != 0) slot = (slot + 1) & (slots - 1);
    tab[slot * 3] = h;
    tab[slot * 3 + 1] = first;
    tab[slot * 3 + 2] = static_cast<std::uint32_t>(pos.size()) - first;
  }
}

// A word of the query, lower-cased, with what its look-ups need: its
// hash, and whether a page's table of words can answer for it at all.
struct queryWord {
  std::string text;
  std::uint32_t hash;
  bool inTable;  // no white space in it: a whole run of a page's words

  explicit queryWord(std::string_view w)
      : text(lib::bytes::ToLower(w)), hash(wordHash(text)), inTable(!hasSpace(text)) {}
};

// The positions of word in text, as WordIndexes gives them.
void wordPositions(std::string_view text, const Node& n, const queryWord& word, std::vector<std::int64_t>& out) {
  if (word.text.empty()) return;
  if (n.wordtab.empty() || !word.inTable) {
    for (std::size_t i : lib::bytes::WordIndexes(text, word.text)) out.push_back(static_cast<std::int64_t>(i));
    return;
  }
  const std::uint32_t h = word.hash;
  const std::size_t slots = n.wordtab.size() / 3;
  std::size_t slot = h & (slots - 1);
  for (; n.wordtab[slot * 3 + 2] != 0; slot = (slot + 1) & (slots - 1)) {
    if (n.wordtab[slot * 3] != h) continue;
    const std::uint32_t first = n.wordtab[slot * 3 + 1], count = n.wordtab[slot * 3 + 2];
    for (std::uint32_t k = first; k < first + count; ++k) {
      const std::size_t p = n.wordpos[k];
      const std::size_t end = p + word.text.size();
      // Runs of another word with the same hash differ here.
      if (text.compare(p, word.text.size(), word.text) != 0) continue;
      if (end != text.size() && !lib::bytes::isSpaceByte(static_cast<unsigned char>(text[end]))) continue;
      out.push_back(static_cast<std::int64_t>(p));
    }
    return;
  }
}

searchText makeSearchText(const Bytes& content, const std::string& contentType) {
  searchText t;
  if (contentType.starts_with("text/html")) {
    t.plain = lib::html::Sanitize(content.view());
  } else {
    t.plain.assign(content.view());
  }
  t.lower = lib::bytes::ToLower(t.plain);
  indexWords(t.lower, t.pos, t.tab);
  return t;
}

constexpr std::size_t lookAhead = 4;

// Asks for the table slots where the words' hashes start in a node's
// word table, without waiting for them.
void prefetchSlots(const Node& n, const std::vector<queryWord>& words) {
  const std::size_t slots = n.wordtab.size() / 3;
  if (slots == 0) return;
  for (const auto& w : words) __builtin_prefetch(&n.wordtab[(w.hash & (slots - 1)) * 3]);
}

// The result for one node: its snippets, one per group of matches within
// d bytes of each other, or nothing when no word occurs in its text.
std::optional<SearchResult> matchNode(const Node& n, const std::vector<queryWord>& words, std::int64_t d,
                                      std::vector<std::int64_t>& positions) {
  std::string_view text = n.lowerv;
  if (text.empty()) return std::nullopt;
  positions.clear();
  for (const auto& w : words) wordPositions(text, n, w, positions);
  if (positions.empty()) return std::nullopt;
  SearchResult res;
  res.Path = n.Path;
  const auto len = static_cast<std::int64_t>(text.size());
  // Each word's positions come ascending; sorted as a whole first, the
  // merge sort below only confirms the order instead of exchanging.
  std::sort(positions.begin(), positions.end());
  for (std::int64_t x : lib::slices::MergeByDistance(positions, {}, d)) {
    std::int64_t from = std::max<std::int64_t>(0, x - d);
    std::int64_t to = std::min(len, x + d);
    res.Snippets.emplace_back(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
  }
  return res;
}

}  // namespace

std::vector<SearchResult> MemFS::Search(const std::vector<std::string>& words, int distance) {
  std::vector<SearchResult> results;
  if (words.empty()) return results;
  std::vector<queryWord> query(words.begin(), words.end());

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
  // The nodes stay alive in `nodes`: the candidates need no handles of
  // their own.
  std::vector<const Node*> candidates;
  candidates.reserve(nodes.size());
  {
    auto lock = RLock();
    for (const auto& n : nodes) {
      if (!n || n->IsDir() || !isText(n->ContentType)) continue;
      candidates.push_back(n.get());
      // Empty content has an empty text: nothing to store.
      if (n->lowerv.empty() && !n->Content.empty()) todo.push_back({n, n->Content, n->ContentType});
    }
  }
  if (!todo.empty()) {
    // Parsing the pages is the bulk of a first search: spread it out.
    std::vector<searchText> texts(todo.size());
    platform::parallelFor(todo.size(), platform::workersFor(todo.size(), 16), [&](std::size_t i) {
      texts[i] = makeSearchText(todo[i].content, todo[i].contentType);
    });
    auto lock = Lock();
    for (std::size_t i = 0; i < todo.size(); ++i) {
      Node& n = *todo[i].node;
      if (!n.lowerv.empty() || texts[i].lower.empty()) continue;
      n.plainv = std::move(texts[i].plain);
      n.lowerv = std::move(texts[i].lower);
      n.wordpos = std::move(texts[i].pos);
      n.wordtab = std::move(texts[i].tab);
    }
  }

  const std::int64_t d = distance > 0 ? distance : defaultSnippetDistance;
  // The matching stays on the caller's thread: for a thousand pages it
  // takes less time than starting a helper thread would save.
  auto lock = RLock();
  std::vector<std::int64_t> positions;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Each page's look-ups wait on memory: the word tables of the pages a
    // few places ahead are asked for while this one is matched.
    if (i + 2 * lookAhead < candidates.size()) __builtin_prefetch(&candidates[i + 2 * lookAhead]->wordtab);
    if (i + lookAhead < candidates.size()) prefetchSlots(*candidates[i + lookAhead], query);
    if (auto res = matchNode(*candidates[i], query, d, positions)) results.push_back(std::move(*res));
  }
  return results;
}

}  // namespace lib::memfs
