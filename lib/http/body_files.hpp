// The memory files behind large in-memory bodies. Bodies of at least
// minBytes that are sent more than once are copied into a sealed anonymous
// memory file; later answers send that file's pages (sendfile) instead of
// copying the bytes into the socket. The first answer only records the
// body, so a page that is replaced after one answer (a page being edited in
// the preview) costs no file. The key is the content buffer, which never
// changes while an entry holds it; a changed node has a new buffer, and
// entries whose buffer nobody else holds any more are dropped whenever a
// body is recorded, with their files. Bounded, least recently used first
// out. Internal to the server.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "lib/memfs/memfs.hpp"

namespace lib::http {

class BodyFiles {
 public:
  static constexpr std::size_t minBytes = 16384;
  static constexpr std::size_t maxTotal = 256u << 20;  // bytes copied into files
  static constexpr std::size_t maxEntries = 256;       // and so at most this many descriptors

  struct fd {
    int v = -1;
    ~fd();
  };

  // The memory file of b, made on its second use; null on the first use,
  // when b is too small or when no file can be made. Hits take the lock
  // shared only.
  std::shared_ptr<fd> get(const lib::memfs::Bytes& b);

 private:
  struct entry {
    lib::memfs::Bytes bytes;
    std::shared_ptr<fd> file;  // null until the body is sent a second time
    std::unique_ptr<std::atomic<std::uint64_t>> used;  // clock value of the last use
  };
  using map = std::unordered_map<const char*, entry>;

  static std::shared_ptr<fd> makeFile(const lib::memfs::Bytes& b);
  // Records the first use of b.
  void record(const lib::memfs::Bytes& b);
  // Drops the entries whose content only this cache still holds: their node
  // has moved on to new bytes, so they are never asked for again.
  void dropSuperseded();
  // Least recently used out until `bytes` more file bytes and `entries`
  // more entries fit.
  void makeRoom(std::size_t bytes, std::size_t entries);
  map::iterator erase(map::iterator it);

  std::shared_mutex mu;  // guards m and total
  map m;
  std::size_t total = 0;  // bytes of the entries that have a file
  std::atomic<std::uint64_t> clock{0};
};

}  // namespace lib::http
