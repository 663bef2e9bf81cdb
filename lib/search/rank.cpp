// Ranking of the pages that match a query; see index.hpp for the order.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>

#include "lib/search/index.hpp"
#include "lib/search/query.hpp"
#include "lib/search/snippets.hpp"
#include "lib/search/words.hpp"

namespace lib::search {

namespace {

constexpr double k1 = 1.2;
constexpr double b = 0.75;
// Matches looked at for a page's snippets: plenty for three good ones.
constexpr std::size_t maxMatches = 4096;

// What ranking and snippets need of a page's entry in one word's list.
struct hit {
  const std::uint8_t* positions;  // bodyCount differences
  std::uint32_t titleCount, bodyCount;
};

void hitPositions(const hit& h, std::vector<std::uint32_t>& out) {
  const std::uint8_t* p = h.positions;
  std::uint32_t pos = 0;
  for (std::uint32_t i = 0; i < h.bodyCount; ++i) {
    pos += getVarint(p);
    out.push_back(pos);
  }
}

// A page holding at least one query word, with its hit in each word's
// list (unset where it has none) in the candidates' shared table.
struct candidate {
  PageID page;
  std::uint32_t words = 0;  // bit i: has an entry in word i's list
  std::uint32_t held = 0;   // bit i: the entry counts word i in the body or the title
  std::uint32_t used = 0;   // bit i: word i belongs to an item the page holds
  std::uint32_t slot;       // its row in the hits table
  std::uint8_t heldWords = 0, titledWords = 0;  // entries that count their word anywhere, in the title
  bool all = false;
  std::uint8_t titleItems = 0;
  double score = 0;
};

// Candidates fall in groups by what outranks the score: holding every
// item, then the items in the title. A group's number is higher for a
// better group.
constexpr std::uint32_t groupOf(bool all, std::uint32_t titleItems) {
  return (all ? maxQueryWords + 1 : 0) + titleItems;
}
std::uint32_t groupOf(const candidate& c) { return groupOf(c.all, c.titleItems); }
constexpr std::size_t groupCount = 2 * (maxQueryWords + 1);

// The candidates of one search and where each page's is, kept on the
// thread from search to search: a common word makes thousands of them.
// The tables only grow, and nothing is cleared between searches: a
// page's entry in `seen` (the search's stamp, then its candidate's
// number) is current only while its stamp is the search's, and
// cands[0, count) are this search's.
struct gathered {
  std::vector<candidate> cands;
  std::vector<hit> hits;         // W per candidate
  std::vector<std::uint64_t> seen;  // by page id
  std::uint32_t stamp = 0;
  std::uint32_t count = 0;

  // Makes room for up to `most` candidates of W words among `pages`.
  void start(std::size_t pages, std::size_t most, std::size_t W) {
    count = 0;
    if (seen.size() < pages) seen.resize(pages, 0);
    if (cands.size() < most) cands.resize(most);
    if (hits.size() < most * W) hits.resize(most * W);
    if (++stamp == 0) {  // stamps wrapped around: none may look current
      std::fill(seen.begin(), seen.end(), 0);
      stamp = 1;
    }
  }
};

// Adds the live pages of one word's list to the candidates, one list
// after the other (the order of the candidates does not matter: ranking
// orders them in full), and counts the pages that hold the word.
template <class Live>
void gatherList(const Postings& list, std::size_t w, std::size_t W, Live&& live, gathered& g, std::uint32_t& df) {
  const std::uint32_t bit = 1u << w;
  const std::uint64_t stamp = static_cast<std::uint64_t>(g.stamp) << 32;
  Cursor cursor(list);
  Entry e;
  while (cursor.next(e)) {
    if (!live(e.page)) continue;
    std::uint64_t& seen = g.seen[e.page];
    candidate* c;
    if ((seen & ~std::uint64_t{0xFFFFFFFF}) == stamp) {
      c = &g.cands[static_cast<std::uint32_t>(seen)];
    } else {
      const std::uint32_t slot = g.count++;
      seen = stamp | slot;
      c = &g.cands[slot];
      *c = candidate{};
      c->page = e.page;
      c->slot = slot;
    }
    c->words |= bit;
    if (e.titleCount > 0 || e.bodyCount > 0) {
      c->held |= bit;
      ++c->heldWords;
    }
    if (e.titleCount > 0) ++c->titledWords;
    g.hits[static_cast<std::size_t>(c->slot) * W + w] = {e.positions, e.titleCount, e.bodyCount};
    ++df;
  }
}

// n empty rows, keeping what the rows had room for.
void clearRows(std::vector<std::vector<std::uint32_t>>& rows, std::size_t n) {
  rows.resize(n);
  for (auto& r : rows) r.clear();
}

// Whether words follow each other in order at some position of the body
// (positions per word, ascending); the starts found go to starts.
void phraseStarts(const std::vector<std::vector<std::uint32_t>>& positions, std::vector<std::uint32_t>& starts) {
  for (std::uint32_t p : positions[0]) {
    bool ok = true;
    for (std::size_t k = 1; ok && k < positions.size(); ++k) {
      ok = std::binary_search(positions[k].begin(), positions[k].end(), p + static_cast<std::uint32_t>(k));
    }
    if (ok) starts.push_back(p);
  }
}

bool titleHasPhrase(const std::vector<std::string>& titleWords, const Query& q, const std::vector<std::uint8_t>& item) {
  if (titleWords.size() < item.size()) return false;
  for (std::size_t i = 0; i + item.size() <= titleWords.size(); ++i) {
    bool ok = true;
    for (std::size_t k = 0; ok && k < item.size(); ++k) ok = titleWords[i + k] == q.words[item[k]];
    if (ok) return true;
  }
  return false;
}

// The lowest group whose pages and those of better groups number at
// least `limit` (0 when all of them do not): pages of lower groups cannot
// be among the results and need no score.
std::uint32_t lowestContending(const std::array<std::size_t, groupCount>& inGroup, std::size_t limit) {
  std::uint32_t lowest = groupCount;
  for (std::size_t inBetter = 0; lowest > 0 && inBetter < limit;) {
    --lowest;
    inBetter += inGroup[lowest];
  }
  return lowest;
}

// BM25 over the live pages: the average length and each word's idf from
// the number of pages holding it.
struct bm25 {
  double avgLength;
  std::vector<double> idf;

  bm25(std::size_t livePages, std::uint64_t bodyWords, std::uint64_t titleWords, const std::vector<std::uint32_t>& df)
      : idf(df.size()) {
    const double n = static_cast<double>(std::max<std::size_t>(livePages, 1));
    avgLength = std::max(1.0, (static_cast<double>(bodyWords) + titleWeight * static_cast<double>(titleWords)) / n);
    for (std::size_t w = 0; w < df.size(); ++w) idf[w] = std::log(1.0 + (n - df[w] + 0.5) / (df[w] + 0.5));
  }
  // The length term of a page.
  double norm(std::uint32_t bodyWords, std::uint32_t titleWords) const {
    const double length = bodyWords + titleWeight * titleWords;
    return k1 * (1 - b + b * length / avgLength);
  }
  // What word w adds to the score of a page with the hit and norm.
  double term(std::size_t w, const hit& h, double norm) const {
    const double f = h.bodyCount + titleWeight * h.titleCount;
    return idf[w] * f * (k1 + 1) / (f + norm);
  }
};

// The order of results (see index.hpp), the path last.
template <class PathOf>
auto outranks(PathOf pathOf) {
  return [pathOf](const candidate& x, const candidate& y) {
    if (x.all != y.all) return x.all;
    if (x.titleItems != y.titleItems) return x.titleItems > y.titleItems;
    if (x.score != y.score) return x.score > y.score;
    return pathOf(x.page) < pathOf(y.page);
  };
}

// A page's entry in one word's list, as a query of words keeps it.
struct wordEntry {
  PageID page;
  hit h;
};

// What a query of words keeps, on the thread from search to search (the
// tables only grow). Pages are bits, 64 to a block: a row of bits per
// word (pages whose entry counts the word; those where the title does)
// and the pages found, by block.
struct wordTables {
  std::vector<std::uint64_t> held, titled;  // W rows of blocks each
  // By block: the pages holding every word, some word, a word in the
  // title; those contending for the results.
  std::vector<std::uint64_t> all, any, inTitle, contend;
  std::vector<double> score;        // by page, current for the contenders
  std::vector<wordEntry> entries;   // the words' live entries, word after word
  std::vector<candidate> contenders;
};

}  // namespace

// The best candidates, in rank order, each with its hits at its slot
// (times the query's words) in `hits`; and how many pages matched.
struct Index::ranking {
  std::vector<candidate> best;
  std::vector<hit> hits;
  std::size_t total = 0;
};

// A query of words only: each word's live entries are read once into a
// table, with the pages that hold the word as bits. The bits give each
// page's group, 64 pages at a time for the pages without a word in their
// title (most, for most queries); only the pages of the groups that can
// hold results are scored, word after word from the table.
void Index::rankWords(const Query& q, std::size_t limit, ranking& r) const {
  const std::size_t W = q.words.size();
  const std::size_t blocks = (pages.size() + 63) / 64;
  thread_local wordTables t;
  t.held.assign(W * blocks, 0);
  t.titled.assign(W * blocks, 0);
  for (auto* v : {&t.all, &t.any, &t.inTitle, &t.contend}) v->assign(blocks, 0);
  if (t.score.size() < pages.size()) t.score.resize(pages.size());
  // Room for every entry: a list's count of entries appended bounds those
  // it holds.
  std::vector<const Postings*> lists(W * shardCount, nullptr);
  std::size_t most = 0;
  for (std::size_t w = 0; w < W; ++w) {
    for (std::size_t s = 0; s < shardCount; ++s) {
      lists[w * shardCount + s] = shards[s].find(q.words[w]);
      if (lists[w * shardCount + s] != nullptr) most += lists[w * shardCount + s]->live;
    }
  }
  if (t.entries.size() < most) t.entries.resize(most);

  std::vector<std::uint32_t> df(W, 0);
  // Where each word's entries of each shard begin in the table.
  std::vector<std::array<std::uint32_t, shardCount + 1>> from(W);
  wordEntry* out = t.entries.data();
  for (std::size_t w = 0; w < W; ++w) {
    std::uint64_t* held = &t.held[w * blocks];
    std::uint64_t* titled = &t.titled[w * blocks];
    for (std::size_t s = 0; s < shardCount; ++s) {
      from[w][s] = static_cast<std::uint32_t>(out - t.entries.data());
      const Postings* list = lists[w * shardCount + s];
      if (list == nullptr) continue;
      // A shard without entries of dropped pages holds only live ones.
      const bool allLive = shards[s].deadEntries == 0;
      Cursor cursor(*list);
      Entry e;
      while (cursor.next(e)) {
        if (!allLive && !isLive(e.page)) continue;
        ++df[w];
        if (e.titleCount == 0 && e.bodyCount == 0) continue;
        *out++ = {e.page, {e.positions, e.titleCount, e.bodyCount}};
        const std::uint64_t bit = std::uint64_t{1} << (e.page & 63);
        held[e.page >> 6] |= bit;
        if (e.titleCount > 0) titled[e.page >> 6] |= bit;
      }
    }
    from[w][shardCount] = static_cast<std::uint32_t>(out - t.entries.data());
  }

  // The groups: pages without a word in the title are in one of two, by
  // whether they hold every word; the others are counted one by one.
  auto titleWords = [&](std::size_t block, unsigned bit) {
    std::uint32_t n = 0;
    for (std::size_t w = 0; w < W; ++w) n += t.titled[w * blocks + block] >> bit & 1u;
    return n;
  };
  auto groupAt = [&](std::size_t block, unsigned bit) {
    return groupOf((t.all[block] >> bit & 1u) != 0, titleWords(block, bit));
  };
  std::array<std::size_t, groupCount> inGroup{};
  std::size_t total = 0;
  const std::uint32_t allGroup = groupOf(true, 0), someGroup = groupOf(false, 0);
  for (std::size_t k = 0; k < blocks; ++k) {
    std::uint64_t all = ~std::uint64_t{0}, any = 0, inTitle = 0;
    for (std::size_t w = 0; w < W; ++w) {
      all &= t.held[w * blocks + k];
      any |= t.held[w * blocks + k];
      inTitle |= t.titled[w * blocks + k];
    }
    t.all[k] = all;
    t.any[k] = any;
    t.inTitle[k] = inTitle;
    total += static_cast<std::size_t>(std::popcount(any));
    inGroup[allGroup] += static_cast<std::size_t>(std::popcount(all & ~inTitle));
    inGroup[someGroup] += static_cast<std::size_t>(std::popcount(any & ~all & ~inTitle));
    for (std::uint64_t m = inTitle; m != 0; m &= m - 1) ++inGroup[groupAt(k, std::countr_zero(m))];
  }
  const std::uint32_t lowest = lowestContending(inGroup, limit);
  for (std::size_t k = 0; k < blocks; ++k) {
    std::uint64_t contend = 0;
    if (allGroup >= lowest) contend |= t.all[k] & ~t.inTitle[k];
    if (someGroup >= lowest) contend |= t.any[k] & ~t.all[k] & ~t.inTitle[k];
    for (std::uint64_t m = t.inTitle[k]; m != 0; m &= m - 1) {
      const int bit = std::countr_zero(m);
      if (groupAt(k, bit) >= lowest) contend |= std::uint64_t{1} << bit;
    }
    t.contend[k] = contend;
  }

  // Scores, each word's terms added in turn as the general path adds them.
  for (std::size_t k = 0; k < blocks; ++k) {
    for (std::uint64_t m = t.contend[k]; m != 0; m &= m - 1) t.score[k * 64 + std::countr_zero(m)] = 0;
  }
  const bm25 weights(livePages, liveBodyWords, liveTitleWords, df);
  for (std::size_t w = 0; w < W; ++w) {
    for (const wordEntry* e = t.entries.data() + from[w][0]; e != t.entries.data() + from[w][shardCount]; ++e) {
      if ((t.contend[e->page >> 6] >> (e->page & 63) & 1u) == 0) continue;
      const pageStat& st = stats[e->page];
      t.score[e->page] += weights.term(w, e->h, weights.norm(st.bodyWords, st.titleWords));
    }
  }
  t.contenders.clear();
  for (std::size_t k = 0; k < blocks; ++k) {
    for (std::uint64_t m = t.contend[k]; m != 0; m &= m - 1) {
      const int bit = std::countr_zero(m);
      // Filled in place: a record built aside and copied in would be
      // read back whole right after its fields were written one by one.
      candidate& c = t.contenders.emplace_back();
      c.page = static_cast<PageID>(k * 64 + static_cast<std::size_t>(bit));
      c.all = (t.all[k] >> bit & 1u) != 0;
      if ((t.inTitle[k] >> bit & 1u) != 0) c.titleItems = static_cast<std::uint8_t>(titleWords(k, static_cast<unsigned>(bit)));
      c.score = t.score[c.page];
    }
  }
  const std::size_t top = std::min(limit, t.contenders.size());
  std::partial_sort(t.contenders.begin(), t.contenders.begin() + static_cast<std::ptrdiff_t>(top),
                    t.contenders.end(), outranks([&](PageID id) -> const std::string& { return pages[id].path; }));

  // The best pages' hits, found in their shard's stretch of each word's
  // entries.
  r.total = total;
  r.best.assign(t.contenders.begin(), t.contenders.begin() + static_cast<std::ptrdiff_t>(top));
  r.hits.assign(top * W, hit{});
  for (std::size_t i = 0; i < top; ++i) {
    candidate& c = r.best[i];
    c.slot = static_cast<std::uint32_t>(i);
    const std::size_t s = pages[c.page].shard;
    for (std::size_t w = 0; w < W; ++w) {
      const wordEntry* begin = t.entries.data() + from[w][s];
      const wordEntry* end = t.entries.data() + from[w][s + 1];
      const wordEntry* at =
          std::lower_bound(begin, end, c.page, [](const wordEntry& e, PageID p) { return e.page < p; });
      if (at == end || at->page != c.page) continue;
      c.words |= 1u << w;
      r.hits[i * W + w] = at->h;
    }
  }
}

// Any query, phrases too: each page's entries are gathered in a table of
// candidates, and the items each holds are looked at there.
void Index::rankItems(const Query& q, std::size_t limit, ranking& r) const {
  const std::size_t W = q.words.size();
  // The lists of the query's words, and room for a candidate per entry
  // (or per page, when there are fewer pages).
  std::vector<std::pair<std::size_t, const Postings*>> lists;
  std::size_t entries = 0;
  for (std::size_t w = 0; w < W; ++w) {
    for (const Shard& shard : shards) {
      if (const Postings* list = shard.find(q.words[w])) {
        lists.emplace_back(w, list);
        entries += list->live;
      }
    }
  }
  thread_local gathered g;
  g.start(pages.size(), std::min(entries, pages.size()), W);
  std::vector<std::uint32_t> df(W, 0);
  auto live = [&](PageID id) { return isLive(id); };
  for (const auto& [w, list] : lists) gatherList(*list, w, W, live, g, df[w]);
  std::span<candidate> cands(g.cands.data(), g.count);
  const auto& hits = g.hits;

  const bm25 weights(livePages, liveBodyWords, liveTitleWords, df);
  auto score = [&](candidate& c) {
    const pageStat& st = stats[c.page];
    const hit* e = &hits[static_cast<std::size_t>(c.slot) * W];
    const double norm = weights.norm(st.bodyWords, st.titleWords);
    c.score = 0;
    for (std::uint32_t m = c.used; m != 0; m &= m - 1) {
      const int w = std::countr_zero(m);
      c.score += weights.term(static_cast<std::size_t>(w), e[w], norm);
    }
  };

  std::vector<std::vector<std::uint32_t>> positions;
  std::vector<std::uint32_t> starts;
  std::vector<std::string> titleWords;
  // Each item's words as bits, to see at once whether a page holds them.
  std::vector<std::uint32_t> itemBits(q.items.size(), 0);
  bool wordsOnly = true;  // no phrase
  for (std::size_t i = 0; i < q.items.size(); ++i) {
    for (auto w : q.items[i]) itemBits[i] |= 1u << w;
    wordsOnly = wordsOnly && q.items[i].size() == 1;
  }
  // Which items each page holds and in its title: a page holds a word
  // where its entry counts the word in the body or the title, a phrase
  // where its words follow each other there.
  std::array<std::size_t, groupCount> inGroup[2]{};
  std::size_t kept = 0;
  for (candidate& c : cands) {
    const hit* e = &hits[static_cast<std::size_t>(c.slot) * W];
    std::size_t held = 0;
    bool titleSplit = false;
    if (wordsOnly) {
      // Each word is an item: the merge has seen what the page holds.
      held = c.heldWords;
      c.titleItems = c.titledWords;
      c.used = c.held;
    }
    for (std::size_t i = 0; !wordsOnly && i < q.items.size(); ++i) {
      if ((c.words & itemBits[i]) != itemBits[i]) continue;
      const auto& item = q.items[i];
      bool inBody, inTitle;
      if (item.size() == 1) {
        inBody = e[item[0]].bodyCount > 0;
        inTitle = e[item[0]].titleCount > 0;
      } else {
        bool bodyWords = true, titleAll = true;
        for (auto w : item) {
          bodyWords = bodyWords && e[w].bodyCount > 0;
          titleAll = titleAll && e[w].titleCount > 0;
        }
        inBody = false;
        if (bodyWords) {
          clearRows(positions, item.size());
          for (std::size_t k = 0; k < item.size(); ++k) hitPositions(e[item[k]], positions[k]);
          starts.clear();
          phraseStarts(positions, starts);
          inBody = !starts.empty();
        }
        inTitle = false;
        if (titleAll) {
          if (!titleSplit) titleWords = splitWords(pages[c.page].title);
          titleSplit = true;
          inTitle = titleHasPhrase(titleWords, q, item);
        }
      }
      if (!inBody && !inTitle) continue;
      ++held;
      if (inTitle) ++c.titleItems;
      c.used |= itemBits[i];
    }
    if (held == 0) continue;
    c.all = held == q.items.size();
    // Two tables taken in turn: one alone would make each count wait for
    // the one before.
    ++inGroup[kept & 1][groupOf(c)];
    if (&cands[kept] != &c) cands[kept] = c;
    ++kept;
  }
  cands = cands.first(kept);

  // Only the pages of the best groups that hold `limit` pages between
  // them can be among the results: the others need no score.
  std::array<std::size_t, groupCount> groups{};
  for (std::size_t i = 0; i < groupCount; ++i) groups[i] = inGroup[0][i] + inGroup[1][i];
  const std::uint32_t lowest = lowestContending(groups, limit);
  const auto contenders = static_cast<std::size_t>(
      std::partition(cands.begin(), cands.end(), [&](const candidate& c) { return groupOf(c) >= lowest; }) -
      cands.begin());
  for (std::size_t i = 0; i < contenders; ++i) score(cands[i]);

  const std::size_t top = std::min(limit, contenders);
  std::partial_sort(cands.begin(), cands.begin() + static_cast<std::ptrdiff_t>(top),
                    cands.begin() + static_cast<std::ptrdiff_t>(contenders),
                    outranks([&](PageID id) -> const std::string& { return pages[id].path; }));

  r.total = cands.size();
  r.best.assign(cands.begin(), cands.begin() + static_cast<std::ptrdiff_t>(top));
  r.hits.resize(top * W);
  for (std::size_t i = 0; i < top; ++i) {
    candidate& c = r.best[i];
    std::copy_n(&hits[static_cast<std::size_t>(c.slot) * W], W, &r.hits[i * W]);
    c.slot = static_cast<std::uint32_t>(i);
  }
}

SearchAnswer Index::rank(const Query& q, std::size_t limit) const {
  const std::size_t W = q.words.size();
  const bool wordsOnly =
      std::all_of(q.items.begin(), q.items.end(), [](const auto& item) { return item.size() == 1; });
  ranking r;
  if (wordsOnly) {
    rankWords(q, limit, r);
  } else {
    rankItems(q, limit, r);
  }

  std::vector<std::vector<std::uint32_t>> positions;
  std::vector<std::uint32_t> starts;
  SearchAnswer answer;
  answer.Total = r.total;
  answer.Results.reserve(r.best.size());
  std::vector<Match> matches;
  for (const candidate& c : r.best) {
    const page& p = pages[c.page];
    const hit* e = &r.hits[static_cast<std::size_t>(c.slot) * W];
    matches.clear();
    for (std::uint32_t item = 0; item < q.items.size(); ++item) {
      const auto& words = q.items[item];
      bool all = true;
      for (auto w : words) all = all && (c.words >> w & 1u) && e[w].bodyCount > 0;
      if (!all) continue;
      clearRows(positions, words.size());
      for (std::size_t k = 0; k < words.size(); ++k) hitPositions(e[words[k]], positions[k]);
      starts.clear();
      if (words.size() == 1) {
        starts = positions[0];
      } else {
        phraseStarts(positions, starts);
      }
      for (std::uint32_t s : starts) {
        if (matches.size() == maxMatches) break;
        matches.push_back({s, static_cast<std::uint32_t>(words.size()), item});
      }
    }
    SearchResult r;
    r.Path = p.path;
    r.Title = p.title;
    r.allItems = c.all;
    r.titleItems = c.titleItems;
    r.score = c.score;
    r.Snippets = pageSnippets(p.source, p.facts, chooseSpans(std::move(matches), maxSnippets), &hostFiles, c.page);
    matches = {};
    answer.Results.push_back(std::move(r));
  }
  return answer;
}

}  // namespace lib::search
