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
std::uint32_t groupOf(const candidate& c) { return (c.all ? maxQueryWords + 1 : 0) + c.titleItems; }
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

}  // namespace

SearchAnswer Index::rank(const Query& q, std::size_t limit) const {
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

  const double n = static_cast<double>(std::max<std::size_t>(livePages, 1));
  const double avgLength =
      std::max(1.0, (static_cast<double>(liveBodyWords) + titleWeight * static_cast<double>(liveTitleWords)) / n);
  std::vector<double> idf(W);
  for (std::size_t w = 0; w < W; ++w) {
    idf[w] = std::log(1.0 + (n - df[w] + 0.5) / (df[w] + 0.5));
  }
  auto score = [&](candidate& c) {
    const pageStat& st = stats[c.page];
    const hit* e = &hits[static_cast<std::size_t>(c.slot) * W];
    const double length = st.bodyWords + titleWeight * st.titleWords;
    const double norm = k1 * (1 - b + b * length / avgLength);
    c.score = 0;
    for (std::uint32_t m = c.used; m != 0; m &= m - 1) {
      const int w = std::countr_zero(m);
      const double f = e[w].bodyCount + titleWeight * e[w].titleCount;
      c.score += idf[w] * f * (k1 + 1) / (f + norm);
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
  std::uint32_t lowest = groupCount;
  for (std::size_t inBetter = 0; lowest > 0 && inBetter < limit;) {
    --lowest;
    inBetter += inGroup[0][lowest] + inGroup[1][lowest];
  }
  const auto contenders = static_cast<std::size_t>(
      std::partition(cands.begin(), cands.end(), [&](const candidate& c) { return groupOf(c) >= lowest; }) -
      cands.begin());
  for (std::size_t i = 0; i < contenders; ++i) score(cands[i]);

  auto better = [&](const candidate& x, const candidate& y) {
    if (x.all != y.all) return x.all;
    if (x.titleItems != y.titleItems) return x.titleItems > y.titleItems;
    if (x.score != y.score) return x.score > y.score;
    return pages[x.page].path < pages[y.page].path;
  };
  const std::size_t top = std::min(limit, contenders);
  std::partial_sort(cands.begin(), cands.begin() + static_cast<std::ptrdiff_t>(top),
                    cands.begin() + static_cast<std::ptrdiff_t>(contenders), better);

  SearchAnswer answer;
  answer.Total = cands.size();
  answer.Results.reserve(top);
  std::vector<Match> matches;
  for (std::size_t i = 0; i < top; ++i) {
    const candidate& c = cands[i];
    const page& p = pages[c.page];
    const hit* e = &hits[static_cast<std::size_t>(c.slot) * W];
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
