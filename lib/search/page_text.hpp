// What search reads of one page: its words for the index, and the text
// around chosen words for snippets. Both read the page through HTMLText in
// pieces, from memory or from the host file, and split its body text into
// the same words in the same order, so that a word's number in the index
// finds it again in the text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/memfs/node.hpp"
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
inline constexpr std::uint32_t resumeSpacing = 32;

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
// written. The records (and their positions' buffers) are reused from
// page to page; words[0, used) are the current page's.
struct PageScratch {
  struct word {
    std::uint32_t list;
    std::uint32_t titleCount;
    std::vector<std::uint32_t> positions;
  };
  std::vector<word> words;
  std::size_t used = 0;
  std::vector<std::uint32_t> slot;   // by list: index into words when stamped this page
  std::vector<std::uint32_t> stamp;  // by list: the page that last used slot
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
std::vector<Snippet> pageSnippets(const PageSource& src, const PageFacts& facts, const std::vector<Span>& spans);

}  // namespace lib::search
