// Full-text search over the text files of the tree.
#include <algorithm>
#include <cstdint>

#include "lib/bytes/bytes.hpp"
#include "lib/html/sanitize.hpp"
#include "lib/memfs/memfs.hpp"
#include "lib/slices/slices.hpp"

namespace lib::memfs {

namespace {

bool isText(const std::string& contentType) { return contentType.starts_with("text/"); }

// The plain text of a node's content, lower-cased, and its words.
struct searchText {
  std::string plain;
  std::string lower;
  std::vector<std::uint64_t> words;
  std::vector<std::uint64_t> filter;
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
// non-white-space bytes equal to the word, so the runs of a text, hashed
// and sorted once, answer every later search by binary search.
std::vector<std::uint64_t> indexWords(std::string_view text) {
  std::vector<std::uint64_t> out;
  if (text.size() > UINT32_MAX) return out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && lib::bytes::isSpaceByte(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !lib::bytes::isSpaceByte(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) {
      out.push_back(std::uint64_t{wordHash(text.substr(start, i - start))} << 32 | start);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The filter's block and two bits for a word hash.
struct filterSlot {
  std::size_t word;  // index of the 64-bit word holding bit a
  std::uint64_t a;
  std::size_t word2;
  std::uint64_t b;
};

filterSlot slotOf(std::uint32_t h, std::size_t blocks) {
  const std::size_t block = static_cast<std::uint32_t>(h * 2654435761u) % blocks;
  const unsigned bitA = h & 511, bitB = (h >> 9) & 511;
  return {block * 8 + bitA / 64, std::uint64_t{1} << (bitA % 64), block * 8 + bitB / 64, std::uint64_t{1} << (bitB % 64)};
}

// About eight bits per distinct word: a page lacking a word is told so
// wrongly about one time in twenty.
std::vector<std::uint64_t> makeFilter(const std::vector<std::uint64_t>& words) {
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i == 0 || (words[i] >> 32) != (words[i - 1] >> 32)) ++distinct;
  }
  const std::size_t blocks = std::max<std::size_t>(1, (distinct * 8 + 511) / 512);
  std::vector<std::uint64_t> f(blocks * 8);
  for (std::uint64_t w : words) {
    filterSlot s = slotOf(static_cast<std::uint32_t>(w >> 32), blocks);
    f[s.word] |= s.a;
    f[s.word2] |= s.b;
  }
  return f;
}

bool mayHold(const std::vector<std::uint64_t>& f, std::uint32_t h) {
  if (f.empty()) return true;
  filterSlot s = slotOf(h, f.size() / 8);
  return (f[s.word] & s.a) != 0 && (f[s.word2] & s.b) != 0;
}

// The positions of word in text, as WordIndexes gives them.
void wordPositions(std::string_view text, const std::vector<std::uint64_t>& words,
                   const std::vector<std::uint64_t>& filter, std::string_view word, std::vector<std::int64_t>& out) {
  if (word.empty()) return;
  if (words.empty() || hasSpace(word)) {
    for (std::size_t i : lib::bytes::WordIndexes(text, word)) out.push_back(static_cast<std::int64_t>(i));
    return;
  }
  const std::uint32_t wh = wordHash(word);
  if (!mayHold(filter, wh)) return;
  const std::uint64_t h = std::uint64_t{wh} << 32;
  auto it = std::lower_bound(words.begin(), words.end(), h);
  for (; it != words.end() && (*it & 0xFFFFFFFF00000000u) == h; ++it) {
    const std::size_t pos = static_cast<std::uint32_t>(*it);
    const std::size_t end = pos + word.size();
    if (text.compare(pos, word.size(), word) != 0) continue;
    if (end != text.size() && !lib::bytes::isSpaceByte(static_cast<unsigned char>(text[end]))) continue;
    out.push_back(static_cast<std::int64_t>(pos));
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
  t.words = indexWords(t.lower);
  t.filter = makeFilter(t.words);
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
      n.wordv = std::move(texts[i].words);
      n.wordf = std::move(texts[i].filter);
    }
  }

  const std::int64_t d = distance > 0 ? distance : defaultSnippetDistance;
  auto lock = RLock();
  std::vector<std::int64_t> positions;
  for (const auto& n : candidates) {
    std::string_view text = n->lowerv;
    if (text.empty()) continue;
    positions.clear();
    for (const auto& w : lowered) wordPositions(text, n->wordv, n->wordf, w, positions);
    if (positions.empty()) continue;
    SearchResult res;
    res.Path = n->Path;
    const auto len = static_cast<std::int64_t>(text.size());
    // Each word's positions come ascending; sorted as a whole first, the
    // merge sort below only confirms the order instead of exchanging.
    std::sort(positions.begin(), positions.end());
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
