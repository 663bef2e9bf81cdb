// Ranking of the pages that match a query; see index.hpp for the order.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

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
  std::uint32_t words;   // bit i: has an entry in word i's list
  std::uint32_t held;    // bit i: the entry counts word i in the body or the title
  std::uint32_t used;    // bit i: word i belongs to an item the page holds
  std::uint8_t heldWords, titledWords;  // entries that count their word anywhere, in the title
  bool all = false;
  std::uint32_t titleItems = 0;
  double score = 0;
  std::size_t slot;  // its row in the hits table
};

// Candidates fall in groups by what outranks the score: holding every
// item, then the items in the title. A group's number is higher for a
// better group.
std::uint32_t groupOf(const candidate& c) { return (c.all ? maxQueryWords + 1 : 0) + c.titleItems; }
constexpr std::size_t groupCount = 2 * (maxQueryWords + 1);

// Merges the query words' lists of one shard by page id, lowest first,
// appending a candidate for each live page found (and its hits) and
// counting the pages that hold each word.
template <class Live>
void mergeShard(const Shard& shard, const Query& q, Live&& live, std::vector<candidate>& cands,
                std::vector<hit>& hits, std::size_t& hitsUsed, std::vector<std::uint32_t>& df) {
  const std::size_t W = q.words.size();
  std::array<Cursor, maxQueryWords> cursors;
  std::array<Entry, maxQueryWords> cur;
  std::uint32_t more = 0;  // bit w: word w's list has entries left
  for (std::size_t w = 0; w < W; ++w) {
    if (const Postings* p = shard.find(q.words[w])) {
      cursors[w] = Cursor(*p);
      if (cursors[w].next(cur[w])) more |= 1u << w;
    }
  }
  while (more != 0) {
    PageID low = UINT32_MAX;
    for (std::uint32_t m = more; m != 0; m &= m - 1) low = std::min(low, cur[std::countr_zero(m)].page);
    const bool isLive = live(low);
    candidate c{low, 0, 0, 0, 0, 0, false, 0, 0, hitsUsed};
    if (isLive) {
      hitsUsed += W;
      if (hits.size() < hitsUsed) hits.resize(std::max<std::size_t>(hitsUsed, 2 * hits.size()));
    }
    for (std::uint32_t m = more; m != 0; m &= m - 1) {
      const int w = std::countr_zero(m);
      if (cur[w].page != low) continue;
      if (isLive) {
        c.words |= 1u << w;
        if (cur[w].titleCount > 0 || cur[w].bodyCount > 0) {
          c.held |= 1u << w;
          ++c.heldWords;
        }
        if (cur[w].titleCount > 0) ++c.titledWords;
        hits[c.slot + static_cast<std::size_t>(w)] = {cur[w].positions, cur[w].titleCount, cur[w].bodyCount};
        ++df[static_cast<std::size_t>(w)];
      }
      if (!cursors[w].next(cur[w])) more &= ~(1u << w);
    }
    if (isLive) cands.push_back(c);
  }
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
  // Kept from search to search on the thread: a common word makes
  // thousands of candidates.
  thread_local std::vector<candidate> cands;
  thread_local std::vector<hit> hits;  // W per candidate
  cands.clear();
  std::size_t hitsUsed = 0;
  std::vector<std::uint32_t> df(W, 0);
  for (const Shard& shard : shards) {
    mergeShard(shard, q, [&](PageID id) { return stats[id].live; }, cands, hits, hitsUsed, df);
  }

  const double n = static_cast<double>(std::max<std::size_t>(livePages, 1));
  const double avgLength =
      std::max(1.0, (static_cast<double>(liveBodyWords) + titleWeight * static_cast<double>(liveTitleWords)) / n);
  std::vector<double> idf(W);
  for (std::size_t w = 0; w < W; ++w) {
    idf[w] = std::log(1.0 + (n - df[w] + 0.5) / (df[w] + 0.5));
  }
  auto score = [&](candidate& c) {
    const pageStat& st = stats[c.page];
    const hit* e = &hits[c.slot];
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
  std::array<std::size_t, groupCount> inGroup{};
  std::size_t kept = 0;
  for (candidate& c : cands) {
    const hit* e = &hits[c.slot];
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
          positions.assign(item.size(), {});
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
    ++inGroup[groupOf(c)];
    cands[kept++] = c;
  }
  cands.resize(kept);

  // Only the pages of the best groups that hold `limit` pages between
  // them can be among the results: the others need no score.
  std::uint32_t lowest = groupCount;
  for (std::size_t inBetter = 0; lowest > 0 && inBetter < limit;) inBetter += inGroup[--lowest];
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
    const hit* e = &hits[c.slot];
    matches.clear();
    for (std::uint32_t item = 0; item < q.items.size(); ++item) {
      const auto& words = q.items[item];
      bool all = true;
      for (auto w : words) all = all && (c.words >> w & 1u) && e[w].bodyCount > 0;
      if (!all) continue;
      positions.assign(words.size(), {});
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
    r.Snippets = pageSnippets(p.source, p.facts, chooseSpans(std::move(matches), maxSnippets));
    matches = {};
    answer.Results.push_back(std::move(r));
  }
  return answer;
}

}  // namespace lib::search
