#include "lib/search/index.hpp"

#include <algorithm>
#include <mutex>

#include "lib/search/query.hpp"
#include "platform/sync/parallel.hpp"

namespace lib::search {

using lib::memfs::NodePtr;

namespace {

bool isPage(const lib::memfs::Node& n) { return !n.IsDir() && n.ContentType.starts_with("text/html"); }

std::uint8_t shardOf(std::string_view path) {
  return static_cast<std::uint8_t>(std::hash<std::string_view>{}(path) % 16);
}

}  // namespace

Index::Index() = default;
Index::~Index() = default;

Index::seen Index::keyOf(const lib::memfs::Node& n) {
  return {&n, n.Content.data(), n.Content.size(), n.Size(), n.ModTime(), 0};
}

bool Index::madeFrom(const page& p, const seen& k) {
  return p.live && p.source.held.data() == k.data && p.source.held.size() == k.held && p.size == k.size &&
         p.modTime == k.modTime;
}

bool Index::sameAsLast(const std::vector<NodePtr>& nodes) const {
  std::size_t k = 0;
  for (const auto& n : nodes) {
    if (!n || !isPage(*n)) continue;
    if (k == last.size()) return false;
    const seen now = keyOf(*n);
    const seen& was = last[k];
    if (now.node != was.node || !madeFrom(pages[was.id], now)) return false;
    ++k;
  }
  return k == last.size();
}

void Index::Refresh(lib::memfs::MemFS& fs) {
  auto fsLock = fs.RLock();
  const std::uint64_t generation = fs.Generation();
  {
    // Nothing changed in the tree since the last look, and no page was
    // dropped: the index is in step.
    std::shared_lock lock(mu);
    if (&fs == lastFS && generation == lastGeneration && !dropped) return;
  }
  std::vector<NodePtr> nodes;
  if (fs.PathNodes) nodes = fs.PathNodes->Nodes();
  {
    std::shared_lock lock(mu);
    if (sameAsLast(nodes) && &fs == lastFS && !dropped) {
      lock.unlock();
      std::unique_lock mark(mu);
      lastGeneration = generation;
      return;
    }
  }
  // The file system's lock is taken before `mu`, never the other way; it
  // is let go once the nodes are looked at, before the pages are read.
  std::unique_lock lock(mu);
  std::vector<PageID> todo = update(nodes);
  lastFS = &fs;
  lastGeneration = generation;
  dropped = false;
  fsLock.unlock();
  lastNodes = std::move(nodes);
  readPages(todo);
}

void Index::drop(PageID id) {
  page& p = pages[id];
  if (!p.live) return;
  p.live = false;
  --livePages;
  liveBodyWords -= p.facts.bodyWords;
  liveTitleWords -= p.facts.titleWords;
  liveTextBytes -= p.facts.textBytes;
  Shard& s = shards[p.shard];
  s.deadEntries += p.facts.lists;
  s.liveEntries -= p.facts.lists;
  // Its entries stay in the lists until compaction; its bytes go now.
  p.source = {};
  p.title.clear();
  p.title.shrink_to_fit();
  p.path.clear();
  p.path.shrink_to_fit();
}

std::vector<PageID> Index::update(const std::vector<NodePtr>& nodes) {
  std::vector<bool> kept(pages.size(), false);
  std::vector<PageID> todo;
  std::vector<seen> now;
  now.reserve(last.size());
  for (const auto& n : nodes) {
    if (!n || !isPage(*n)) continue;
    seen key = keyOf(*n);
    const std::size_t k = now.size();
    // Most nodes are where and what they were at the last look.
    if (k < last.size() && last[k].node == key.node && madeFrom(pages[last[k].id], key)) {
      key.id = last[k].id;
      kept[key.id] = true;
      now.push_back(key);
      continue;
    }
    auto it = byPath.find(std::string_view(n->Path));
    if (it != byPath.end()) {
      if (madeFrom(pages[it->second], key)) {
        key.id = it->second;
        kept[key.id] = true;
        now.push_back(key);
        continue;
      }
      drop(it->second);
      byPath.erase(it);
    }
    key.id = static_cast<PageID>(pages.size());
    page p;
    p.path = n->Path;
    p.shard = shardOf(p.path);
    p.source.held = n->Content;
    // A page beyond the limit for held content is read from its file.
    if (n->Content.empty() && n->Size() > 0) p.source.hostPath = n->SysPath;
    p.size = key.size;
    p.modTime = key.modTime;
    byPath.emplace(p.path, key.id);
    pages.push_back(std::move(p));
    todo.push_back(key.id);
    now.push_back(key);
  }
  // Pages no longer in the tree (or no longer pages) go.
  for (PageID id = 0; id < kept.size(); ++id) {
    if (kept[id] || !pages[id].live) continue;
    byPath.erase(pages[id].path);
    drop(id);
  }
  last = std::move(now);
  return todo;
}

void Index::readPages(const std::vector<PageID>& todo) {
  if (todo.empty()) return;
  std::array<std::vector<PageID>, shardCount> byShard;
  for (PageID id : todo) byShard[pages[id].shard].push_back(id);
  // Each shard's pages are read by one thread, which alone writes to that
  // shard and to those pages.
  platform::parallelFor(shardCount, platform::workersFor(todo.size(), 8, shardCount), [&](std::size_t s) {
    PageScratch scratch;
    for (PageID id : byShard[s]) {
      page& p = pages[id];
      p.facts = indexPage(p.source, shards[s], id, scratch);
      p.title = p.facts.title;
      p.facts.title.clear();
    }
    for (auto& l : shards[s].lists) {
      if (l.bytes.capacity() > l.bytes.size() + 64 && byShard[s].size() > 64) l.bytes.shrink_to_fit();
    }
  });
  for (PageID id : todo) {
    page& p = pages[id];
    p.live = true;
    ++livePages;
    liveBodyWords += p.facts.bodyWords;
    liveTitleWords += p.facts.titleWords;
    liveTextBytes += p.facts.textBytes;
  }
  // Lists are compacted once entries of dead pages outnumber the others.
  std::uint64_t dead = 0, alive = 0;
  for (const auto& s : shards) {
    dead += s.deadEntries;
    alive += s.liveEntries;
  }
  if (dead > 4096 && dead > alive) {
    platform::parallelFor(shardCount, platform::workersFor(shardCount, 1, shardCount), [&](std::size_t s) {
      shards[s].compact([&](PageID id) { return pages[id].live; });
    });
  }
}

void Index::Invalidate(std::string_view path) {
  std::unique_lock lock(mu);
  if (auto it = byPath.find(path); it != byPath.end()) {
    drop(it->second);
    byPath.erase(it);
    dropped = true;
  }
}

IndexStats Index::Stats() const {
  std::shared_lock lock(mu);
  IndexStats st;
  st.pages = livePages;
  st.textBytes = liveTextBytes;
  std::uint64_t n = pages.capacity() * sizeof(page) + last.capacity() * sizeof(seen) +
                    lastNodes.capacity() * sizeof(NodePtr);
  for (const auto& p : pages) n += p.path.capacity() + p.title.capacity();
  n += byPath.bucket_count() * sizeof(void*) + byPath.size() * (sizeof(std::string) + 24);
  for (const auto& s : shards) n += s.bytes();
  st.indexBytes = n;
  return st;
}

SearchAnswer Index::Search(lib::memfs::MemFS& fs, std::string_view text, std::size_t limit) {
  const Query q = parseQuery(text);
  if (q.empty()) return {};
  Refresh(fs);
  std::shared_lock lock(mu);
  return rank(q, limit);
}

}  // namespace lib::search
