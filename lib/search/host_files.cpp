/*
 * Hands out shared handles to open host files, keeping up to capacity_ of them by page. On a miss,
 * open works without the lock and then looks again before keeping the file. mu_ guards entries_
 * and clock_.
 */
#include "lib/search/host_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace lib::search {

OpenFile::~OpenFile() { ::close(fd_); }

HostFiles::Handle HostFiles::open(PageID page, const std::string& path) {
  {
    std::lock_guard lock(mu_);
    for (entry& e : entries_) {
      if (e.page != page) continue;
      e.used = ++clock_;
      return e.file;
    }
  }
  // Opened without the lock, so that other searches need not wait for it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto file = std::make_shared<const OpenFile>(fd);
  std::lock_guard lock(mu_);
  for (entry& e : entries_) {
    // Returning drops the only handle to the file just opened, which closes it.
    if (e.page == page) return e.file;  // another search opened it meanwhile
  }
  if (capacity_ == 0) return file;
  if (entries_.size() == capacity_) {
    // Order in entries_ carries no meaning, so the last entry takes the oldest one's place.
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const entry& a, const entry& b) { return a.used < b.used; });
    *oldest = entries_.back();
    entries_.pop_back();
  }
  entries_.push_back({page, file, ++clock_});
  return file;
}

void HostFiles::forget(PageID page) {
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const entry& e) { return e.page == page; });
}

std::size_t HostFiles::kept() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace lib::search
