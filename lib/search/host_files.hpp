// Descriptors of the host files of the pages shown most recently, kept
// open: a results page reads the snippets of twenty pages that the file
// system does not hold, and opening a file costs more than the few KB read
// from it. A page's descriptor is closed when the index drops the page
// (changed or gone: a page read again has a new id) or when more than
// `capacity` pages are kept and it is the least recently used; a reader
// that holds the handle meanwhile reads on, and the file closes after it.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/search/postings.hpp"

namespace lib::search {

// An open file, closed with the last handle to it.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class HostFiles {
 public:
  using Handle = std::shared_ptr<const OpenFile>;

  explicit HostFiles(std::size_t capacity) : capacity_(capacity) {}

  // The open file of page `page` at host path `path`: the one kept, or one
  // opened now (and kept); null when it cannot be opened.
  Handle open(PageID page, const std::string& path);
  // Lets go of the page's file: the next open opens it anew.
  void forget(PageID page);
  // Pages whose files are kept.
  std::size_t kept() const;

 private:
  struct entry {
    PageID page;
    Handle file;
    std::uint64_t used;  // the clock's value at its last open
  };
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::vector<entry> entries_;  // a few dozen: looked through in turn
  std::uint64_t clock_ = 0;
};

}  // namespace lib::search
