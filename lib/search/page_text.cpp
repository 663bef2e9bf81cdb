#include "lib/search/page_text.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>

#include "lib/search/html_text.hpp"
#include "lib/search/words.hpp"

namespace lib::search {

namespace {

constexpr std::size_t readPiece = 64 * 1024;
constexpr std::size_t firstPiece = 4 * 1024;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Feeds the page from byte `from` on to the reader; false when the host
// file cannot be read.
bool readPage(const PageSource& src, HTMLText& reader, std::uint64_t from = 0) {
  if (!src.held.empty()) {
    const std::string_view all = src.held.view();
    if (from < all.size()) reader.feed(all.substr(from));
    reader.finish();
    return true;
  }
  if (src.hostPath.empty()) {
    reader.finish();
    return true;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(src.hostPath.c_str(), "rb"), std::fclose);
  if (!f) return false;
  if (from > 0 && ::fseeko(f.get(), static_cast<off_t>(from), SEEK_SET) != 0) return false;
  // Snippets need a few KB after a resume point: pieces start small and
  // grow for a whole page.
  std::string buf(readPiece, '\0');
  for (std::size_t piece = firstPiece; !reader.done(); piece = std::min(piece * 2, readPiece)) {
    const std::size_t n = std::fread(buf.data(), 1, piece, f.get());
    if (n == 0) break;
    reader.feed(std::string_view(buf.data(), n));
  }
  reader.finish();
  return true;
}

// The body text with each run of white space made one space, as the
// snippets show it; the words are split from this text.
class collapsing {
 public:
  template <class F>
  void each(std::string_view s, F&& run) {
    std::size_t i = 0;
    while (i < s.size()) {
      if (isSpace(s[i])) {
        while (i < s.size() && isSpace(s[i])) ++i;
        space(run);
        continue;
      }
      std::size_t j = i;
      while (j < s.size() && !isSpace(s[j])) ++j;
      run(s.substr(i, j - i));
      atSpace_ = false;
      i = j;
    }
  }
  template <class F>
  void space(F&& run) {
    if (!atSpace_) run(" ");
    atSpace_ = true;
  }
  void reset() { atSpace_ = true; }

 private:
  bool atSpace_ = true;  // no space at the start
};

class indexSink final : public TextSink {
 public:
  indexSink(Shard& shard, PageScratch& s)
      : shard_(shard), s_(s), split_([this](const Word& w) { add(w.folded, false); }) {
    ++s_.pageStamp;
    s_.words.clear();
  }

  void bodyText(std::string_view text) override {
    text_.each(text, [&](std::string_view run) {
      facts.textBytes += run.size();
      split_.feed(run);
    });
  }
  void bodyBreak() override {
    text_.space([&](std::string_view run) {
      facts.textBytes += run.size();
      split_.feed(run);
    });
  }
  void restart() override {
    split_.reset();
    text_.reset();
    for (auto& w : s_.words) w.positions.clear();
    facts.textBytes = facts.title.size();
    facts.bodyWords = 0;
    facts.resume.clear();
    facts.contentTag.clear();
  }
  void resumable(const ResumePoint& at, std::string_view markedName) override {
    if (!facts.resume.empty() && facts.bodyWords - facts.resume.back().word < resumeSpacing) return;
    if (at.markedDepth > UINT16_MAX) return;
    // Points are kept for one content element only: its name is the page's.
    if (facts.resume.empty()) {
      facts.contentTag = markedName;
    } else if (markedName != facts.contentTag) {
      return;
    }
    facts.resume.push_back(
        {at.offset, facts.bodyWords, static_cast<std::uint16_t>(at.markedDepth), at.marked, at.titleSeen});
  }
  void title(std::string_view text) override {
    facts.title = text;
    facts.textBytes += text.size();
    for (const auto& w : splitWords(text)) add(w, true);
  }
  void heading(std::string_view text) override { heading_ = text; }
  void finish() {
    split_.finish();
    // A page with an empty title is known by its first heading.
    if (facts.title.empty() && !heading_.empty()) {
      facts.title = std::move(heading_);
      for (const auto& w : splitWords(facts.title)) add(w, true);
    }
  }

  PageFacts facts;

 private:
  void add(std::string_view folded, bool inTitle) {
    const std::uint32_t list = shard_.listOf(folded);
    if (list >= s_.slot.size()) {
      s_.slot.resize(shard_.lists.size() + 1024);
      s_.stamp.resize(s_.slot.size(), 0);
    }
    if (s_.stamp[list] != s_.pageStamp) {
      s_.stamp[list] = s_.pageStamp;
      s_.slot[list] = static_cast<std::uint32_t>(s_.words.size());
      if (s_.words.size() < s_.words.capacity()) {
        s_.words.resize(s_.words.size() + 1);
        auto& w = s_.words.back();
        w.list = list;
        w.titleCount = 0;
        w.positions.clear();
      } else {
        s_.words.push_back({list, 0, {}});
      }
    }
    auto& w = s_.words[s_.slot[list]];
    if (inTitle) {
      ++w.titleCount;
      ++facts.titleWords;
    } else {
      w.positions.push_back(facts.bodyWords++);
    }
  }

  Shard& shard_;
  PageScratch& s_;
  collapsing text_;
  WordSplitter split_;
  std::string heading_;
};

// The snippets of spans read from a resume point on, where the body's
// word `firstWord` is the first to come.
class snippetSink final : public TextSink {
 public:
  snippetSink(std::span<const Span> spans, std::uint32_t firstWord)
      : spans_(spans), split_([this](const Word& w) { word(w); }, false), ordinal_(firstWord) {}

  void bodyText(std::string_view text) override {
    text_.each(text, [&](std::string_view run) { append(run); });
  }
  void bodyBreak() override {
    text_.space([&](std::string_view run) { append(run); });
  }
  void restart() override {
    split_.reset();
    text_.reset();
    buf_.clear();
    base_ = 0;
    ordinal_ = 0;
    next_ = 0;
    open_ = false;
    out.clear();
  }
  void title(std::string_view) override {}
  bool done() const override { return next_ == spans_.size(); }

  void finish() {
    split_.finish();
    if (open_) close(lastEnd_, true);
  }

  std::vector<Snippet> out;

 private:
  void append(std::string_view run) {
    if (done()) return;
    buf_.append(run);
    split_.feed(run);
    // Text before the next span is not needed: it is dropped as the page
    // goes by, keeping the words that may still begin the span.
    if (!open_ && buf_.size() > 256 * 1024) {
      const std::size_t keep = 1024;
      base_ += buf_.size() - keep;
      buf_.erase(0, buf_.size() - keep);
    }
  }

  void word(const Word& w) {
    const std::uint32_t k = ordinal_++;
    lastEnd_ = w.end;
    if (done()) return;
    const Span& s = spans_[next_];
    if (!open_ && k == s.from) {
      open_ = true;
      // The snippet starts and ends at white space: punctuation next to
      // its first and last words stays with them.
      begin_ = std::max(w.begin, base_);
      while (begin_ > base_ && buf_[begin_ - base_ - 1] != ' ') --begin_;
      mark_ = 0;
      cur_ = Snippet{};
      cur_.fromStart = k == 0;
    }
    if (!open_) return;
    while (mark_ < s.marks.size() && s.marks[mark_] < k) ++mark_;
    if (mark_ < s.marks.size() && s.marks[mark_] == k) {
      cur_.marks.push_back({std::max(w.begin, begin_) - begin_, w.end - begin_});
    }
    if (k == s.to) close(w.end, false);
  }

  void close(std::size_t end, bool atEnd) {
    while (end - base_ < buf_.size() && buf_[end - base_] != ' ') ++end;
    cur_.text = buf_.substr(begin_ - base_, end - begin_);
    cur_.toEnd = atEnd;
    out.push_back(std::move(cur_));
    open_ = false;
    ++next_;
  }

  std::span<const Span> spans_;
  collapsing text_;
  WordSplitter split_;
  std::string buf_;
  std::size_t base_ = 0;  // bytes of text dropped before buf_
  std::uint32_t ordinal_ = 0;
  std::size_t next_ = 0;  // the span being looked for
  bool open_ = false;
  std::size_t begin_ = 0, lastEnd_ = 0, mark_ = 0;
  Snippet cur_;
};

}  // namespace

PageFacts indexPage(const PageSource& src, Shard& shard, PageID page, PageScratch& scratch) {
  indexSink sink(shard, scratch);
  HTMLText reader(sink);
  if (!readPage(src, reader)) return {};
  sink.finish();
  for (const auto& w : scratch.words) {
    if (w.titleCount == 0 && w.positions.empty()) continue;
    shard.append(w.list, page, w.titleCount, w.positions);
    ++sink.facts.lists;
  }
  return std::move(sink.facts);
}

std::vector<Snippet> pageSnippets(const PageSource& src, const PageFacts& facts, const std::vector<Span>& spans) {
  std::vector<Snippet> out;
  const auto& points = facts.resume;
  std::size_t i = 0;
  while (i < spans.size()) {
    // The last resume point at or before the span's first word; the spans
    // that start before the next point are read in the same pass.
    auto next = std::upper_bound(points.begin(), points.end(), spans[i].from,
                                 [](std::uint32_t w, const BodyResume& r) { return w < r.word; });
    const std::uint32_t nextWord = next == points.end() ? UINT32_MAX : next->word;
    std::size_t j = i + 1;
    while (j < spans.size() && spans[j].from < nextWord) ++j;
    const std::span<const Span> group(spans.data() + i, j - i);
    snippetSink sink(group, next == points.begin() ? 0 : std::prev(next)->word);
    HTMLText reader(sink);
    std::uint64_t from = 0;
    if (next != points.begin()) {
      const BodyResume& at = *std::prev(next);
      reader.resumeAt({at.offset, at.markedDepth, at.marked, at.titleSeen}, facts.contentTag);
      from = at.offset;
    }
    if (!readPage(src, reader, from)) return out;
    sink.finish();
    for (auto& s : sink.out) out.push_back(std::move(s));
    i = j;
  }
  return out;
}

}  // namespace lib::search
