#include "lib/search/index.hpp"

#include <algorithm>
#include <mutex>

#include "lib/search/query.hpp"
#include "platform/sync/parallel.hpp"

namespace lib::search {

using lib::memfs::NodePtr;

namespace {

bool hasPageName(std::string_view path) {
  auto endsWith = [&](std::string_view ext) {
    if (path.size() < ext.size()) return false;
    const std::string_view tail = path.substr(path.size() - ext.size());
    for (std::size_t i = 0; i < ext.size(); ++i) {
      const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] + 32) : tail[i];
      if (c != ext[i]) return false;
    }
    return true;
  };
  return endsWith(".html") || endsWith(".htm");
}

bool isPage(const lib::memfs::Node& n) {
  return !n.IsDir() && n.ContentType.starts_with("text/html") && hasPageName(n.Path);
}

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

bool Index::sameKey(const seen& a, const seen& b) {
  return a.data == b.data && a.held == b.held && a.size == b.size && a.modTime == b.modTime;
}

bool Index::sameAsLast(const std::vector<NodePtr>& nodes) const {
  std::size_t k = 0;
  auto skipRemoved = [&] {
    while (k < last.size() && last[k].node == nullptr) ++k;
  };
  for (const auto& n : nodes) {
    if (!n) continue;
    skipRemoved();
    // A node that was a page at the last look has the same path: only its
    // content can have changed.
    if (k < last.size() && n.get() == last[k].node) {
      if (!sameKey(keyOf(*n), last[k]) || !isLive(last[k].id)) return false;
      ++k;
      continue;
    }
    if (isPage(*n)) return false;
  }
  skipRemoved();
  return k == last.size();
}

void Index::Refresh(lib::memfs::MemFS& fs) {
  auto fsLock = fs.RLock();
  const std::uint64_t generation = fs.Generation();
  {
    // Nothing changed in the tree since the index was last in step.
    std::shared_lock lock(mu);
    if (&fs == lastFS && generation == lastGeneration) return;
  }
  std::vector<NodePtr> nodes;
  if (fs.PathNodes) nodes = fs.PathNodes->Nodes();
  {
    std::shared_lock lock(mu);
    if (&fs == lastFS && sameAsLast(nodes)) {
      lock.unlock();
      std::unique_lock mark(mu);
      lastGeneration = generation;
      return;
    }
  }
  // The file system's lock is let go once the nodes are looked at, before
  // the pages are read.
  std::unique_lock lock(mu);
  std::vector<PageID> todo = update(nodes);
  lastFS = &fs;
  lastGeneration = generation;
  fsLock.unlock();
  lastNodes = std::move(nodes);
  readPages(todo);
}

void Index::drop(PageID id) {
  page& p = pages[id];
  if (!p.live) return;
  p.live = false;
  setLive(id, false);
  --livePages;
  liveBodyWords -= p.facts.bodyWords;
  liveTitleWords -= p.facts.titleWords;
  liveTextBytes -= p.facts.textBytes;
  Shard& s = shards[p.shard];
  s.deadEntries += p.facts.lists;
  s.liveEntries -= p.facts.lists;
  // Its entries stay in the lists until compaction; its bytes go now.
  if (!p.source.hostPath.empty()) hostFiles.forget(id);
  p.source = {};
  p.facts.resume = {};
  p.title.clear();
  p.title.shrink_to_fit();
  p.path.clear();
  p.path.shrink_to_fit();
}

PageID Index::addPage(const lib::memfs::Node& n, const seen& key) {
  const auto id = static_cast<PageID>(pages.size());
  page p;
  p.path = n.Path;
  p.shard = shardOf(p.path);
  p.source.held = n.Content;
  // A page beyond the limit for held content is read from its file.
  if (n.Content.empty() && n.Size() > 0) p.source.hostPath = n.SysPath;
  p.size = key.size;
  p.modTime = key.modTime;
  byPath.emplace(p.path, id);
  pages.push_back(std::move(p));
  stats.emplace_back();
  if (liveBits.size() * 64 < stats.size()) liveBits.push_back(0);
  return id;
}

std::vector<PageID> Index::update(const std::vector<NodePtr>& nodes) {
  std::vector<bool> kept(pages.size(), false);
  std::vector<PageID> todo;
  std::vector<seen> now;
  now.reserve(last.size());
  auto keep = [&](seen key, PageID id) {
    key.id = id;
    pages[id].slot = static_cast<std::uint32_t>(now.size());
    now.push_back(key);
  };
  std::size_t k = 0;
  for (const auto& n : nodes) {
    if (!n) continue;
    while (k < last.size() && last[k].node == nullptr) ++k;
    // Most nodes are where and what they were at the last look (a page
    // then, with the same path: only its content can have changed).
    const bool inPlace = k < last.size() && last[k].node == n.get();
    if (!inPlace && !isPage(*n)) continue;
    const seen key = keyOf(*n);
    if (inPlace && sameKey(last[k], key) && isLive(last[k].id)) {
      kept[last[k].id] = true;
      keep(key, last[k++].id);
      continue;
    }
    if (inPlace) ++k;
    if (!isPage(*n)) continue;
    auto it = byPath.find(std::string_view(n->Path));
    if (it != byPath.end()) {
      if (madeFrom(pages[it->second], key)) {
        kept[it->second] = true;
        keep(key, it->second);
        continue;
      }
      drop(it->second);
      byPath.erase(it);
    }
    const PageID id = addPage(*n, key);
    keep(key, id);
    todo.push_back(id);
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
    if (byShard[s].empty()) return;
    // Kept on the thread: a page edited in the preview is indexed on the
    // same thread each time, without making its scratch anew.
    thread_local PageScratch scratch;
    for (PageID id : byShard[s]) {
      page& p = pages[id];
      p.facts = indexPage(p.source, shards[s], id, scratch);
      p.facts.resume.shrink_to_fit();
      p.title = p.facts.title;
      p.facts.title.clear();
    }
    // After many pages the lists give back what growing left over (not
    // after a few: that would touch every list of the shard for nothing).
    if (byShard[s].size() > 64) {
      for (auto& l : shards[s].lists) {
        if (l.bytes.capacity() > l.bytes.size() + 64) l.bytes.shrink_to_fit();
      }
    }
  });
  for (PageID id : todo) {
    page& p = pages[id];
    p.live = true;
    stats[id] = {p.facts.bodyWords, p.facts.titleWords};
    setLive(id, true);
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

void Index::dropTree(std::string_view path) {
  auto dropAt = [&](PageID id) {
    if (pages[id].slot < last.size() && last[pages[id].slot].id == id) last[pages[id].slot].node = nullptr;
    drop(id);
  };
  if (auto it = byPath.find(path); it != byPath.end()) {
    dropAt(it->second);
    byPath.erase(it);
  }
  const std::string below = std::string(path) + (path.ends_with("/") ? "" : "/");
  for (auto it = byPath.begin(); it != byPath.end();) {
    if (it->first.starts_with(below)) {
      dropAt(it->second);
      it = byPath.erase(it);
    } else {
      ++it;
    }
  }
}

void Index::RefreshPath(lib::memfs::MemFS& fs, std::string_view path, std::optional<std::uint64_t> before) {
  auto fsLock = fs.RLock();
  const std::uint64_t generation = fs.Generation();
  const NodePtr node = fs.PathNodes ? fs.PathNodes->Get(path) : nullptr;
  std::unique_lock lock(mu);
  // In step before the caller's change, and nothing else changed since.
  const bool inStep = before && &fs == lastFS && lastGeneration == *before && generation == *before + 1;
  std::vector<PageID> todo;
  if (node && isPage(*node)) {
    const seen key = keyOf(*node);
    auto it = byPath.find(std::string_view(node->Path));
    if (it == byPath.end() || !madeFrom(pages[it->second], key)) {
      std::uint32_t slot = UINT32_MAX;
      if (it != byPath.end()) {
        const PageID old = it->second;
        if (pages[old].slot < last.size() && last[pages[old].slot].id == old) slot = pages[old].slot;
        drop(old);
        byPath.erase(it);
      }
      const PageID id = addPage(*node, key);
      seen placed = key;
      placed.id = id;
      if (slot == UINT32_MAX) {
        // A node new to the index: the next look finds it out of place and
        // compares the nodes, unless this refresh leaves the index in step.
        slot = static_cast<std::uint32_t>(last.size());
        last.push_back(placed);
        lastNodes.push_back(node);
      } else {
        last[slot] = placed;
      }
      pages[id].slot = slot;
      todo.push_back(id);
    }
  } else {
    dropTree(path);
  }
  if (inStep) lastGeneration = generation;
  fsLock.unlock();
  readPages(todo);
}

IndexStats Index::Stats() const {
  std::shared_lock lock(mu);
  IndexStats st;
  st.pages = livePages;
  st.textBytes = liveTextBytes;
  std::uint64_t n = pages.capacity() * sizeof(page) + stats.capacity() * sizeof(pageStat) + liveBits.capacity() * sizeof(std::uint64_t) +
                    last.capacity() * sizeof(seen) +
                    lastNodes.capacity() * sizeof(NodePtr);
  for (const auto& p : pages) {
    n += p.path.capacity() + p.title.capacity() + p.facts.resume.capacity() * sizeof(BodyResume);
  }
  n += byPath.bucket_count() * sizeof(void*) + byPath.size() * (sizeof(std::string) + 24);
  for (const auto& s : shards) n += s.bytes();
  st.indexBytes = n;
  return st;
}

bool Index::Quick(lib::memfs::MemFS& fs, std::string_view text, std::size_t budget) const {
  const Query q = parseQuery(text);
  auto fsLock = fs.RLock();
  const std::uint64_t generation = fs.Generation();
  std::shared_lock lock(mu);
  if (&fs != lastFS || generation != lastGeneration) return false;
  std::size_t bytes = 0;
  for (const auto& s : shards) {
    for (const auto& w : q.words) {
      if (const Postings* p = s.find(w)) bytes += p->bytes.size();
    }
  }
  return bytes <= budget;
}

SearchAnswer Index::Search(lib::memfs::MemFS& fs, std::string_view text, std::size_t limit) {
  const Query q = parseQuery(text);
  if (q.empty()) return {};
  Refresh(fs);
  std::shared_lock lock(mu);
  return rank(q, limit);
}

}  // namespace lib::search
