#include "lib/search/page_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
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
// Scratch records kept from one page for the next, and bytes of
// positions each.
constexpr std::size_t keptWords = 16 * 1024;
constexpr std::size_t keptPositionBytes = 8 * 1024;

constexpr std::array<bool, 256> spaceBytes = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '\v'}) t[c] = true;
  return t;
}();

bool isSpace(char c) { return spaceBytes[static_cast<unsigned char>(c)]; }

using byteLanes = unsigned char __attribute__((vector_size(16)));

// The lanes of v that are white space (0x20 and 0x09 to 0x0D) as 0xFF.
byteLanes spaceLanes(byteLanes v) {
  return reinterpret_cast<byteLanes>(v == 0x20) | reinterpret_cast<byteLanes>(v - 9 < 5);
}

// The white-space lanes of the sixteen bytes of s at i, as two 64-bit
// halves whose bytes are 0xFF or 0, lane 0 the lowest byte of the first.
std::array<std::uint64_t, 2> spaceHalves(std::string_view s, std::size_t i) {
  static_assert(std::endian::native == std::endian::little);
  byteLanes v;
  std::memcpy(&v, s.data() + i, 16);
  const byteLanes space = spaceLanes(v);
  std::array<std::uint64_t, 2> half;
  std::memcpy(half.data(), &space, 16);
  return half;
}

// The first byte of s at or after `from` that is white space (s.size()
// when none), sixteen bytes at a time: words are looked for in the text
// of every snippet.
std::size_t nextSpace(std::string_view s, std::size_t from) {
  std::size_t i = from;
  for (; i + 16 <= s.size(); i += 16) {
    const auto half = spaceHalves(s, i);
    if (half[0] != 0) return i + static_cast<std::size_t>(std::countr_zero(half[0])) / 8;
    if (half[1] != 0) return i + 8 + static_cast<std::size_t>(std::countr_zero(half[1])) / 8;
  }
  while (i < s.size() && !isSpace(s[i])) ++i;
  return i;
}

// How many bytes of s are white space right after white space (before
// s: if `spaceBefore`). Sixteen bytes at a time: this looks at every
// byte of every page indexed.
std::size_t spacesAfterSpace(std::string_view s, bool spaceBefore) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  // The number of lanes set in a half whose lanes are 0xFF or 0.
  auto lanes = [&](std::uint64_t x) { return static_cast<std::size_t>(((x & ones) * ones) >> 56); };
  std::size_t n = 0, i = 0;
  std::uint64_t carry = spaceBefore ? 0xFF : 0;  // the lane before, as the lowest lane
  for (; i + 16 <= s.size(); i += 16) {
    const auto half = spaceHalves(s, i);
    const std::uint64_t before0 = half[0] << 8 | carry;
    const std::uint64_t before1 = half[1] << 8 | half[0] >> 56;
    n += lanes(half[0] & before0) + lanes(half[1] & before1);
    carry = half[1] >> 56;
  }
  bool prevSpace = carry != 0;
  for (; i < s.size(); ++i) {
    const bool space = isSpace(s[i]);
    n += space && prevSpace;
    prevSpace = space;
  }
  return n;
}

// A page's host file, opened on its first read and closed with this, so
// that the snippets of one page read it through one descriptor; or, given
// the index's kept files, taken from them (and left open there). Reads may
// be served from a stretch of the file read ahead at once (see readAhead).
class hostFile {
 public:
  explicit hostFile(const std::string& path, HostFiles* kept = nullptr, PageID page = 0)
      : path_(path), kept_(kept), page_(page) {}
  ~hostFile() {
    if (fd_ >= 0 && !keptFile_) ::close(fd_);
  }
  hostFile(const hostFile&) = delete;
  hostFile& operator=(const hostFile&) = delete;

  // Up to n bytes at offset into buf: their count, 0 at the end or on a
  // failed read, -1 when the file cannot be opened. The bytes are as a
  // read of n bytes would give, whether they come from the stretch read
  // ahead or from the file.
  ssize_t read(char* buf, std::size_t n, std::uint64_t offset) {
    if (ahead_ != nullptr && offset >= aheadAt_ && (offset + n <= aheadAt_ + aheadSize_ || aheadAtEnd_)) {
      const std::size_t skip = std::min<std::uint64_t>(offset - aheadAt_, aheadSize_);
      const std::size_t got = std::min(n, aheadSize_ - skip);
      std::memcpy(buf, ahead_ + skip, got);
      return static_cast<ssize_t>(got);
    }
    return pread(buf, n, offset);
  }

  // Reads n bytes at offset at once (at most a read piece), for the reads
  // that follow: the snippets of one page are read from a few places a
  // few KB apart, and one read costs less than one for each.
  void readAhead(std::uint64_t offset, std::size_t n) {
    static thread_local const std::unique_ptr<char[]> buf(new char[readPiece]);
    n = std::min(n, readPiece);
    const ssize_t got = pread(buf.get(), n, offset);
    if (got < 0) return;
    ahead_ = buf.get();
    aheadAt_ = offset;
    aheadSize_ = static_cast<std::size_t>(got);
    aheadAtEnd_ = aheadSize_ < n;
  }

 private:
  ssize_t pread(char* buf, std::size_t n, std::uint64_t offset) {
    if (fd_ < 0 && !failed_) {
      if (kept_ != nullptr) {
        keptFile_ = kept_->open(page_, path_);
        fd_ = keptFile_ ? keptFile_->fd() : -1;
      } else {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      }
      failed_ = fd_ < 0;
    }
    if (failed_) return -1;
    for (;;) {
      const ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
      if (got >= 0) return got;
      if (errno != EINTR) return 0;
    }
  }

  const std::string& path_;
  HostFiles* kept_;
  PageID page_;
  HostFiles::Handle keptFile_;
  int fd_ = -1;
  bool failed_ = false;
  const char* ahead_ = nullptr;
  std::uint64_t aheadAt_ = 0;
  std::size_t aheadSize_ = 0;
  bool aheadAtEnd_ = false;  // the stretch reaches the end of the file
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
      const std::size_t j = nextSpace(s, i + 1);
      out.append(s.data() + i, j - i);
      atSpace_ = false;
      i = j;
    }
  }
  // The bytes append would add, with the same effect on what follows:
  // every byte but white space right after white space.
  std::size_t count(std::string_view s) {
    const std::size_t doubled = spacesAfterSpace(s, atSpace_);
    if (!s.empty()) atSpace_ = isSpace(s.back());
    return s.size() - doubled;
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
      std::fill(s_.slot.begin(), s_.slot.end(), 0);
      s_.pageStamp = 1;
    }
    s_.used = 0;
  }

  // The words are split from the text as it is: white space only
  // separates them, as many bytes of it as one. The text's bytes are
  // counted as shown, white space collapsed.
  void bodyText(std::string_view text) override {
    facts.textBytes += text_.count(text);
    split_.feed(text);
  }
  void bodyBreak() override {
    if (!text_.space()) return;
    ++facts.textBytes;
    split_.feed(" ");
  }
  void restart() override {
    split_.reset();
    text_.reset();
    for (std::size_t i = 0; i < s_.used; ++i) {
      auto& w = s_.words[i];
      w.positions.clear();
      w.bodyCount = w.lastPosition = 0;
    }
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
    const std::uint32_t list = shard_.listOf(folded, Dictionary::hash(folded));
    if (list >= s_.slot.size()) s_.slot.resize(shard_.lists.size() + 1024, 0);
    std::uint64_t& slot = s_.slot[list];
    const std::uint64_t stamp = static_cast<std::uint64_t>(s_.pageStamp) << 32;
    if ((slot & ~std::uint64_t{0xFFFFFFFF}) != stamp) {
      slot = stamp | s_.used;
      if (s_.used == s_.words.size()) s_.words.emplace_back();
      auto& w = s_.words[s_.used++];
      w.list = list;
      w.titleCount = w.bodyCount = w.lastPosition = 0;
      w.positions.clear();
    }
    auto& w = s_.words[static_cast<std::uint32_t>(slot)];
    if (inTitle) {
      ++w.titleCount;
      ++facts.titleWords;
    } else {
      const std::uint32_t at = facts.bodyWords++;
      w.positions.put(at - w.lastPosition);
      w.lastPosition = at;
      ++w.bodyCount;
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
      const std::size_t n = nextSpace(text, std::min(text.size(), textPiece));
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

void PageScratch::positionBytes::grow() {
  const std::uint32_t cap = std::max<std::uint32_t>(32, 2 * cap_);
  auto data = std::make_unique_for_overwrite<std::uint8_t[]>(cap);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  cap_ = cap;
}

PageFacts indexPage(const PageSource& src, Shard& shard, PageID page, PageScratch& scratch) {
  indexSink sink(shard, scratch);
  HTMLText reader(sink);
  hostFile file(src.hostPath);
  if (!readPage(src, reader, file)) return {};
  sink.finish();
  for (std::size_t i = 0; i < scratch.used; ++i) {
    auto& w = scratch.words[i];
    if (w.titleCount == 0 && w.bodyCount == 0) continue;
    shard.append(w.list, page, w.titleCount, w.bodyCount, w.positions.bytes());
    ++sink.facts.lists;
    // What a very long page needed is not kept for the pages after it.
    if (w.positions.capacity() > keptPositionBytes) w.positions.release();
  }
  if (scratch.words.size() > keptWords) {
    scratch.words.clear();
    scratch.words.shrink_to_fit();
  }
  scratch.used = 0;
  return std::move(sink.facts);
}

std::vector<Snippet> pageSnippets(const PageSource& src, const PageFacts& facts, const std::vector<Span>& spans,
                                  HostFiles* kept, PageID page) {
  std::vector<Snippet> out;
  out.reserve(spans.size());
  const auto& points = facts.resume;
  hostFile file(src.hostPath, kept, page);
  // Where each span is read from: the last resume point at or before its
  // first word.
  auto pointBefore = [&](std::uint32_t word) {
    return std::upper_bound(points.begin(), points.end(), word,
                            [](std::uint32_t w, const BodyResume& r) { return w < r.word; });
  };
  auto offsetBefore = [&](std::uint32_t word) {
    auto next = pointBefore(word);
    return next == points.begin() ? std::uint64_t{0} : std::prev(next)->offset;
  };
  if (src.held.empty() && !src.hostPath.empty() && !spans.empty()) {
    // The first read of every span, at once.
    const std::uint64_t first = offsetBefore(spans.front().from), last = offsetBefore(spans.back().from);
    file.readAhead(first, static_cast<std::size_t>(last - first) + firstPiece);
  }
  std::size_t i = 0;
  while (i < spans.size()) {
    // The last resume point at or before the span's first word; the spans
    // that start before the next point are read in the same pass.
    auto next = pointBefore(spans[i].from);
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
