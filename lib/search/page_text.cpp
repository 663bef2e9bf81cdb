#include "lib/search/page_text.hpp"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>

#include "lib/search/html_text.hpp"
#include "lib/search/words.hpp"

namespace lib::search {

namespace {

constexpr std::size_t readPiece = 64 * 1024;
constexpr std::size_t firstPiece = 4 * 1024;
// Bytes of body text a snippet's reader takes at a time.
constexpr std::size_t textPiece = 64;
// Scratch records kept from one page for the next, and positions each.
constexpr std::size_t keptWords = 16 * 1024;
constexpr std::size_t keptPositions = 4 * 1024;

constexpr std::array<bool, 256> spaceBytes = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '\v'}) t[c] = true;
  return t;
}();

bool isSpace(char c) { return spaceBytes[static_cast<unsigned char>(c)]; }

// A page's host file, opened on its first read and closed with this, so
// that the snippets of one page read it through one descriptor.
class hostFile {
 public:
  explicit hostFile(const std::string& path) : path_(path) {}
  ~hostFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  hostFile(const hostFile&) = delete;
  hostFile& operator=(const hostFile&) = delete;

  // Up to n bytes at offset into buf: their count, 0 at the end or on a
  // failed read, -1 when the file cannot be opened.
  ssize_t read(char* buf, std::size_t n, std::uint64_t offset) {
    if (fd_ < 0 && !failed_) {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      failed_ = fd_ < 0;
    }
    if (failed_) return -1;
    for (;;) {
      const ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
      if (got >= 0) return got;
      if (errno != EINTR) return 0;
    }
  }

 private:
  const std::string& path_;
  int fd_ = -1;
  bool failed_ = false;
};

// The buffer pieces of host files are read into, one per thread and left
// uninitialised: a snippet reads a few KB of a page, and clearing 64 KB
// for each would cost more than the read.
char* pieceBuffer() {
  thread_local const std::unique_ptr<char[]> buf(new char[readPiece]);
  return buf.get();
}

// Feeds the page from byte `from` on to the reader; false when the host
// file cannot be read. A page held in memory is fed whole (the reader
// stops once its sink is done); a host file in pieces that start small
// and grow, since snippets need a few KB after a resume point and an
// index a whole page.
bool readPage(const PageSource& src, HTMLText& reader, hostFile& file, std::uint64_t from = 0) {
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
  char* buf = pieceBuffer();
  std::uint64_t at = from;
  for (std::size_t piece = firstPiece; !reader.done(); piece = std::min(piece * 2, readPiece)) {
    const ssize_t n = file.read(buf, piece, at);
    if (n < 0) return false;
    if (n == 0) break;
    reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    at += static_cast<std::uint64_t>(n);
  }
  reader.finish();
  return true;
}

// The body text with each run of white space made one space, as the
// snippets show it; the words are split from this text.
class collapsing {
 public:
  // Appends s to out, a run of white space (also one that began in an
  // earlier piece) as one space.
  void append(std::string& out, std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
      if (isSpace(s[i])) {
        while (i < s.size() && isSpace(s[i])) ++i;
        if (!atSpace_) out.push_back(' ');
        atSpace_ = true;
        continue;
      }
      std::size_t j = i + 1;
      while (j < s.size() && !isSpace(s[j])) ++j;
      out.append(s.data() + i, j - i);
      atSpace_ = false;
      i = j;
    }
  }
  // Whether a break between blocks shows as a space (one is then due).
  bool space() {
    const bool due = !atSpace_;
    atSpace_ = true;
    return due;
  }
  void reset() { atSpace_ = true; }

 private:
  bool atSpace_ = true;  // no space at the start
};

class indexSink final : public TextSink {
 public:
  indexSink(Shard& shard, PageScratch& s)
      : shard_(shard), s_(s), split_([this](const Word& w) { add(w.folded, false); }) {
    if (++s_.pageStamp == 0) {  // stamps wrapped around: none may look current
      std::fill(s_.stamp.begin(), s_.stamp.end(), 0);
      s_.pageStamp = 1;
    }
    s_.used = 0;
  }

  void bodyText(std::string_view text) override {
    shown_.clear();
    text_.append(shown_, text);
    facts.textBytes += shown_.size();
    split_.feed(shown_);
  }
  void bodyBreak() override {
    if (!text_.space()) return;
    ++facts.textBytes;
    split_.feed(" ");
  }
  void restart() override {
    split_.reset();
    text_.reset();
    for (std::size_t i = 0; i < s_.used; ++i) s_.words[i].positions.clear();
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
      s_.slot[list] = static_cast<std::uint32_t>(s_.used);
      if (s_.used == s_.words.size()) s_.words.emplace_back();
      auto& w = s_.words[s_.used++];
      w.list = list;
      w.titleCount = 0;
      w.positions.clear();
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
  std::string shown_;  // the piece of body text at hand, collapsed
  WordSplitter split_;
  std::string heading_;
};

// The snippets of spans read from a resume point on, where the body's
// word `firstWord` is the first to come.
class snippetSink final : public TextSink {
 public:
  snippetSink(std::span<const Span> spans, std::uint32_t firstWord)
      : spans_(spans), split_([this](const Word& w) { word(w); }, false), ordinal_(firstWord) {
    // Room for the text from a resume point to the end of a few spans,
    // made once instead of growing a few bytes at a time.
    buf_.reserve(1024);
  }

  // The text is taken in pieces, so that reading stops soon after the
  // last span is closed. A piece ends at white space: a snippet's text
  // runs on to the white space after its last word, and must find it in
  // the text at hand.
  void bodyText(std::string_view text) override {
    while (!text.empty() && !done()) {
      std::size_t n = std::min(text.size(), textPiece);
      while (n < text.size() && !isSpace(text[n])) ++n;
      append(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  void bodyBreak() override {
    if (done() || !text_.space()) return;
    buf_.push_back(' ');
    take(buf_.size() - 1);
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
  // Adds a piece of body text, collapsed, to the text at hand.
  void append(std::string_view piece) {
    const std::size_t start = buf_.size();
    text_.append(buf_, piece);
    take(start);
  }

  // Finds the words of the text at hand from `start` on.
  void take(std::size_t start) {
    split_.feed(std::string_view(buf_).substr(start));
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
  hostFile file(src.hostPath);
  if (!readPage(src, reader, file)) return {};
  sink.finish();
  for (std::size_t i = 0; i < scratch.used; ++i) {
    auto& w = scratch.words[i];
    if (w.titleCount == 0 && w.positions.empty()) continue;
    shard.append(w.list, page, w.titleCount, w.positions);
    ++sink.facts.lists;
    // What a very long page needed is not kept for the pages after it.
    if (w.positions.capacity() > keptPositions) std::vector<std::uint32_t>().swap(w.positions);
  }
  if (scratch.words.size() > keptWords) {
    scratch.words.clear();
    scratch.words.shrink_to_fit();
  }
  scratch.used = 0;
  return std::move(sink.facts);
}

std::vector<Snippet> pageSnippets(const PageSource& src, const PageFacts& facts, const std::vector<Span>& spans) {
  std::vector<Snippet> out;
  out.reserve(spans.size());
  const auto& points = facts.resume;
  hostFile file(src.hostPath);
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
    if (!readPage(src, reader, file, from)) return out;
    sink.finish();
    for (auto& s : sink.out) out.push_back(std::move(s));
    i = j;
  }
  return out;
}

}  // namespace lib::search
