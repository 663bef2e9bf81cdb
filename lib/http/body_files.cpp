/*
 * Decides which large bodies get a sealed memory file and keeps those files within fixed limits.
 * The first get for a body records its buffer; the next makes the file without holding the lock
 * and stores it under the exclusive lock; later ones find it under the shared lock. Callers share
 * ownership of the descriptor, so evicting an entry does not close a file still being sent.
 */
#include "lib/http/body_files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace lib::http {

BodyFiles::fd::~fd() {
  if (v >= 0) ::close(v);
}

std::shared_ptr<BodyFiles::fd> BodyFiles::get(const lib::memfs::Bytes& b) {
  // The upper limit is 64 MiB, a quarter of maxTotal, so that no single body takes up most of the
  // budget.
  if (b.size() < minBytes || b.size() > maxTotal / 4) return nullptr;
  bool known = false;
  {
    std::shared_lock lock(mu);
    auto it = m.find(b.data());
    known = it != m.end() && it->second.bytes.size() == b.size();
    if (known) {
      // Hits only read the clock (insertions advance it) and write the
      // entry's stamp when it changes, so that loops serving the same
      // files do not contend for one cache line per answer.
      const std::uint64_t now = clock.load(std::memory_order_relaxed);
      if (it->second.used->load(std::memory_order_relaxed) != now) {
        it->second.used->store(now, std::memory_order_relaxed);
      }
      if (it->second.file) return it->second.file;
    }
  }
  if (!known) {
    record(b);
    return nullptr;
  }
  // The copy runs unlocked so that other lookups go on meanwhile. The entry must then be looked up
  // again, and when two threads both made a file, the one stored first is kept.
  auto f = makeFile(b);
  if (!f) return nullptr;
  std::unique_lock lock(mu);
  auto it = m.find(b.data());
  if (it == m.end() || it->second.bytes.size() != b.size()) return f;  // dropped meanwhile: use it once
  if (it->second.file) return it->second.file;                         // made meanwhile
  makeRoom(b.size(), 0);
  // makeRoom may have evicted this very entry, so the old iterator cannot be used.
  it = m.find(b.data());
  if (it == m.end()) return f;
  it->second.file = f;
  total += b.size();
  return f;
}

std::shared_ptr<BodyFiles::fd> BodyFiles::makeFile(const lib::memfs::Bytes& b) {
  auto f = std::make_shared<fd>();
  f->v = ::memfd_create("velmo-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (f->v < 0) return nullptr;
  std::size_t done = 0;
  while (done < b.size()) {
    ssize_t n = ::write(f->v, b.data() + done, b.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Returning here releases the last reference to f, which closes the half-written file.
    if (n <= 0) return nullptr;
    done += static_cast<std::size_t>(n);
  }
  ::fcntl(f->v, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return f;
}

void BodyFiles::record(const lib::memfs::Bytes& b) {
  std::unique_lock lock(mu);
  auto it = m.find(b.data());
  if (it != m.end()) {
    if (it->second.bytes.size() == b.size()) return;  // recorded meanwhile
    erase(it);
  }
  dropSuperseded();
  makeRoom(0, 1);
  // fetch_add returns the old value, so the added 1 makes the stamp equal the advanced clock: from
  // 4, both become 5.
  auto used = std::make_unique<std::atomic<std::uint64_t>>(clock.fetch_add(1, std::memory_order_relaxed) + 1);
  m.emplace(b.data(), entry{b, nullptr, std::move(used)});
}

void BodyFiles::dropSuperseded() {
  for (auto it = m.begin(); it != m.end();) {
    if (it->second.bytes.owners() == 1) {
      it = erase(it);
    } else {
      ++it;
    }
  }
}

void BodyFiles::makeRoom(std::size_t bytes, std::size_t entries) {
  // Evicting an entry without a file frees no bytes, so several may go before the new ones fit.
  while (!m.empty() && (total + bytes > maxTotal || m.size() + entries > maxEntries)) {
    auto oldest = m.begin();
    for (auto i = m.begin(); i != m.end(); ++i) {
      if (i->second.used->load(std::memory_order_relaxed) < oldest->second.used->load(std::memory_order_relaxed)) {
        oldest = i;
      }
    }
    erase(oldest);
  }
}

BodyFiles::map::iterator BodyFiles::erase(map::iterator it) {
  if (it->second.file) total -= it->second.bytes.size();
  return m.erase(it);
}

}  // namespace lib::http
