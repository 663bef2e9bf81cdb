// What search reads of one page: its words for the index, and the text
// around chosen words for snippets. Both read the page through HTMLText in
// pieces, from memory or from the host file, and split its body text into
// the same words in the same order, so that a word's number in the index
// finds it again in the text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/memfs/node.hpp"
#include "lib/search/host_files.hpp"
#include "lib/search/html_text.hpp"
#include "lib/search/postings.hpp"

namespace lib::search {

// Where a page's bytes are: held by the file system, or (for a page
// beyond its limit for held content) in the host file.
struct PageSource {
  lib::memfs::Bytes held;
  std::string hostPath;
};

// A resume point of a page's body (see ResumePoint) with the number of
// body words before it, so that snippets read the page from near the
// words they show instead of from its start.
struct BodyResume {
  std::uint64_t offset = 0;
  std::uint32_t word = 0;
  std::uint16_t markedDepth = 0;
  bool marked = false, titleSeen = false;
};

// Body words between the resume points a page keeps: a snippet reads at
// most about this many words before its own.
inline constexpr std::uint32_t resumeSpacing = 16;

// A page's own figures, kept by the index.
struct PageFacts {
  std::string title;
  std::uint32_t bodyWords = 0, titleWords = 0;
  std::uint64_t textBytes = 0;  // body and title text, white space runs counted once
  std::uint32_t lists = 0;      // distinct words, one list entry each
  // Resume points, ascending, about resumeSpacing words apart; all of the
  // marked content element named contentTag (empty when the page marks
  // none).
  std::vector<BodyResume> resume;
  std::string contentTag;
};

// Reads a page and appends its entries to the shard's lists under page id
// `page`. `scratch` is reused from page to page by one thread.
struct PageScratch;
PageFacts indexPage(const PageSource& src, Shard& shard, PageID page, PageScratch& scratch);

// What indexing a page keeps of each distinct word until its entry is
// written: its counts, and its body positions written as the entry holds
// them, as they come. The records (and their positions' buffers) are
// reused from page to page; words[0, used) are the current page's.
struct PageScratch {
  // A word's positions as list bytes. Each position adds a few bytes to
  // one of thousands of these: the append is inline, with room for a
  // whole value made at once.
  class positionBytes {
   public:
    void put(std::uint32_t v) {
      if (cap_ - size_ < 5) grow();
      std::uint8_t* out = data_.get() + size_;
      writeVarint(out, v);
      size_ = static_cast<std::uint32_t>(out - data_.get());
    }
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
    void clear() { size_ = 0; }
    std::size_t capacity() const { return cap_; }
    void release() {
      data_.reset();
      size_ = cap_ = 0;
    }

   private:
    void grow();
    std::unique_ptr<std::uint8_t[]> data_;
    std::uint32_t size_ = 0, cap_ = 0;
  };
  struct word {
    std::uint32_t list;
    std::uint32_t titleCount;
    std::uint32_t bodyCount;
    std::uint32_t lastPosition;
    positionBytes positions;
  };
  std::vector<word> words;
  std::size_t used = 0;
  // By list: the page that last used it in the upper half, and its
  // record's index in words in the lower.
  std::vector<std::uint64_t> slot;
  std::uint32_t pageStamp = 0;
};

// A stretch of a page's body, by word numbers (to inclusive), and the
// words in it to mark (ascending).
struct Span {
  std::uint32_t from = 0, to = 0;
  std::vector<std::uint32_t> marks;
};

// Byte offsets of a marked word in a snippet's text (end exclusive).
struct Mark {
  std::size_t begin = 0, end = 0;
};

struct Snippet {
  std::string text;
  std::vector<Mark> marks;
  bool fromStart = false;  // the text is where the body starts
  bool toEnd = false;      // the text is where the body ends
};

// The text of each span (non-overlapping, ascending), white space
// collapsed; spans beyond the end of the body are cut there or left out.
// Each span is read from the last of the page's resume points before it.
// A host file is opened through `kept` (as page `page`) when given.
std::vector<Snippet> pageSnippets(const PageSource& src, const PageFacts& facts, const std::vector<Span>& spans,
                                  HostFiles* kept = nullptr, PageID page = 0);

}  // namespace lib::search
