#include "platform/os/os.hpp"

#include <dirent.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <optional>
#include <utility>

namespace platform::os {

std::string modeString(FileMode mode) {
  static constexpr std::string_view letters = "dalTLDpSugct?";
  std::string out;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    if (mode & (1u << (31 - i))) out.push_back(letters[i]);
  }
  if (out.empty()) out.push_back('-');
  static constexpr std::string_view rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) {
    out.push_back((mode & (1u << (8 - i))) ? rwx[static_cast<std::size_t>(i)] : '-');
  }
  return out;
}

Time timeFromUnix(std::int64_t sec, std::int64_t nsec) {
  // Carry nanoseconds outside 0..999,999,999 into the seconds.
  sec += nsec / 1'000'000'000;
  nsec %= 1'000'000'000;
  if (nsec < 0) {
    nsec += 1'000'000'000;
    --sec;
  }
  return Time(std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec));
}

std::int64_t unixSeconds(Time t) { return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count(); }

namespace {

FileMode modeFromStat(mode_t m) {
  FileMode mode = m & 0777;
  switch (m & S_IFMT) {
    case S_IFDIR: mode |= ModeDir; break;
    case S_IFLNK: mode |= ModeSymlink; break;
    case S_IFBLK: mode |= ModeDevice; break;
    case S_IFCHR: mode |= ModeDevice | ModeCharDevice; break;
    case S_IFIFO: mode |= ModeNamedPipe; break;
    case S_IFSOCK: mode |= ModeSocket; break;
    default: break;
  }
  if (m & S_ISUID) mode |= ModeSetuid;
  if (m & S_ISGID) mode |= ModeSetgid;
  if (m & S_ISVTX) mode |= ModeSticky;
  return mode;
}

FileInfo infoFromStat(std::string name, const struct stat& st) {
  FileInfo info;
  info.name = std::move(name);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.mode = modeFromStat(st.st_mode);
  info.modTime = timeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info.dev = static_cast<std::uint64_t>(st.st_dev);
  info.ino = static_cast<std::uint64_t>(st.st_ino);
  if (info.isDir()) info.size = st.st_size;
  return info;
}

// Closes a descriptor on every path out of a scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes all of data to fd, retrying short and interrupted writes.
Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<FileInfo> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(pathError("stat", path, errno));
  return infoFromStat(Base(path), st);
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(pathError("lstat", path, errno));
  return infoFromStat(Base(path), st);
}

Result<FileInfo> StatAt(int dirfd, const std::string& name, const std::string& path, bool follow) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(pathError(follow ? "stat" : "lstat", path, errno));
  }
  return infoFromStat(name, st);
}

namespace {

// The type bits of the mode for a listing's entry type; unknown for none.
std::optional<FileMode> modeFromEntryType(unsigned char type) {
  switch (type) {
    case DT_REG: return FileMode{0};
    case DT_DIR: return ModeDir;
    case DT_LNK: return ModeSymlink;
    case DT_FIFO: return ModeNamedPipe;
    case DT_SOCK: return ModeSocket;
    case DT_BLK: return ModeDevice;
    case DT_CHR: return ModeDevice | ModeCharDevice;
    default: return std::nullopt;
  }
}

// Lists path, making each entry's information with info(entry, made),
// which returns false when it needs the entry's stat (not following it)
// instead. An entry that vanished before its stat is left out.
template <class Info>
Result<std::vector<FileInfo>> listDir(const std::string& path, Info info) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return fail(pathError("open", path, errno));
  std::vector<FileInfo> out;
  int dfd = ::dirfd(dir);
  errno = 0;
  while (struct dirent* ent = ::readdir(dir)) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    FileInfo made;
    if (!info(*ent, made)) {
      struct stat st {};
      if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
          errno = 0;
          continue;
        }
        int err = errno;
        ::closedir(dir);
        return fail(pathError("lstat", Join(path, name), err));
      }
      made = infoFromStat(std::string(name), st);
    }
    out.push_back(std::move(made));
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(pathError("readdirent", path, err));
  return out;
}

}  // namespace

Result<std::vector<FileInfo>> ReadDir(const std::string& path) {
  return listDir(path, [](const dirent&, FileInfo&) { return false; });
}

Result<std::vector<FileInfo>> ReadDirTypes(const std::string& path) {
  auto list = listDir(path, [](const dirent& ent, FileInfo& made) {
    auto mode = modeFromEntryType(ent.d_type);
    if (!mode) return false;
    made.name = ent.d_name;
    made.mode = *mode;
    return true;
  });
  if (!list) return list;
  // Entries that needed a stat keep only what the listing would give.
  for (FileInfo& e : *list) {
    e = FileInfo{.name = std::move(e.name), .mode = e.mode & ModeType};
  }
  return list;
}

namespace {

// The rest of the file open as fd, whose status is st.
Result<std::string> readOpenFile(int fd, const struct stat& st, const std::string& path) {
  // Read straight into the string, sized as the file is and one byte
  // over, so that the read finding the end has room; a file that grows
  // meanwhile (or reports no size, as those of /proc) makes it grow.
  // The bytes are read straight into the string's room, never first
  // filled with zeros: on a large file that would cost a pass over memory
  // as long as the file.
  // A regular file read to the size fstat gave, in a read that had room
  // for more, is read to its end as it stood then: no read is made to be
  // told so (a file that grew meanwhile is read as it was).
  std::string data;
  std::size_t used = 0;
  int err = 0;
  bool more = true;
  const bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
  const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  auto readInto = [&](char* p, std::size_t room) {
    while (used < room) {
      ssize_t n = ::read(fd, p + used, room - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      if (n <= 0) {
        more = false;
        break;
      }
      used += static_cast<std::size_t>(n);
      if (sized && used == size) {
        more = false;
        break;
      }
    }
    return used;
  };
  data.resize_and_overwrite(size + 1, readInto);
  while (more) data.resize_and_overwrite(std::max<std::size_t>(2 * data.size(), 65536), readInto);
  if (err != 0) return fail(pathError("read", path, err));
  return data;
}

// The whole file at path; with regularOnly, failing at once for anything
// but a regular file. Such a file is opened without waiting: opening a
// pipe for reading would wait for a writer, maybe forever, and reading a
// regular file never waits either way.
Result<std::string> readWholeFile(const std::string& path, bool regularOnly) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
  if (fd < 0) return fail(pathError("open", path, errno));
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(pathError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return fail(pathError("read", path, EISDIR));
  if (regularOnly && !S_ISREG(st.st_mode)) return fail("read " + path + ": not a regular file");
  return readOpenFile(fd, st, path);
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) { return readWholeFile(path, false); }

Result<std::string> ReadRegularFile(const std::string& path) { return readWholeFile(path, true); }

Result<void> WriteFile(const std::string& path, std::string_view data, bool sync, FileInfo* written) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(pathError("open", path, errno));
  FdCloser closer{fd};
  const auto size = static_cast<off_t>(data.size());
  if (auto r = writeAll(fd, data, path); !r) return r;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(pathError("stat", path, errno));
  if (S_ISREG(st.st_mode) && (st.st_size != size || size == 0)) {
    // A longer old content is cut off; an empty write must still mark
    // the file as written now, as truncating does. (Pipes and devices
    // have no length to cut.)
    if (::ftruncate(fd, size) != 0) return fail(pathError("truncate", path, errno));
    if (size == 0 && ::futimens(fd, nullptr) != 0) return fail(pathError("truncate", path, errno));
    if (written != nullptr && ::fstat(fd, &st) != 0) return fail(pathError("stat", path, errno));
  }
  if (sync && ::fsync(fd) != 0) return fail(pathError("sync", path, errno));
  closer.fd = -1;
  if (::close(fd) != 0) return fail(pathError("close", path, errno));
  if (written != nullptr) *written = infoFromStat(Base(path), st);
  return {};
}

namespace {

// Flushes the directory holding path, making a rename in it durable.
Result<void> syncDir(const std::string& path) {
  const std::string dir = Dir(path);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", dir, errno));
  FdCloser closer{fd};
  if (::fsync(fd) != 0) return fail(pathError("sync", dir, errno));
  return {};
}

}  // namespace

namespace {

// The prefix of the names of new files beside dest: no other writer,
// thread or process, uses the same.
std::string temporaryPrefix(const std::string& dest) {
  return Join(Dir(dest), "." + Base(dest) + ".tmp-" + std::to_string(::getpid()) + "-");
}

std::string nextTemporary(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  return prefix + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

// A file with no name yet in dir, or -1 where the system makes none (or
// there is no /proc to name it through later).
int openUnnamed(const std::string& dir) {
#ifdef O_TMPFILE
  static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
  if (!procFds) return -1;
  return ::open(dir.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
#else
  (void)dir;
  return -1;
#endif
}

// Gives the unnamed file fd the name path; errno is set on failure. The
// descriptor itself names the file where the kernel lets a process link
// what it opened (Linux 6.10 on, or with CAP_DAC_READ_SEARCH): that spares
// looking up a path in /proc for every page. Elsewhere the kernel answers
// ENOENT, and the link goes through /proc; once that works where the
// descriptor did not, the descriptor is not tried again.
bool linkUnnamed(int fd, const std::string& path) {
  static std::atomic<bool> byDescriptor{true};
  const bool tried = byDescriptor.load(std::memory_order_relaxed);
  if (tried && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (tried && errno != ENOENT && errno != EPERM) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  if (tried) byDescriptor.store(false, std::memory_order_relaxed);
  return true;
}

}  // namespace

Result<AtomicFile> AtomicFile::Create(const std::string& path, bool likelyNew) {
  if (likelyNew) {
    if (int fd = openUnnamed(Dir(path)); fd >= 0) return AtomicFile(fd, path, "", path, Kind::unnamed);
  }
  std::string dest = path;
  // The name itself first: for the usual plain file that one look is all.
  struct stat old {};
  bool exists = ::lstat(path.c_str(), &old) == 0;
  const bool nameFree = !exists && errno == ENOENT;
  if (exists && S_ISLNK(old.st_mode)) {
    // A link is followed: its target is the file replaced, or made.
    char real[PATH_MAX];
    if (::stat(path.c_str(), &old) != 0) {
      if (errno != ENOENT) return fail(pathError("open", path, errno));
      exists = false;
    } else if (::realpath(path.c_str(), real) == nullptr) {
      return fail(pathError("open", path, errno));
    } else {
      dest = real;
    }
  }
  if (exists && S_ISDIR(old.st_mode)) return fail(pathError("open", path, EISDIR));
  if (exists && !S_ISREG(old.st_mode)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail(pathError("open", path, errno));
    return AtomicFile(fd, path, "", path, Kind::inPlace);
  }
  // A new file is made without a name and given the destination's when
  // committed: one step fewer than naming and renaming it, and a writer
  // killed before then leaves nothing behind.
  if (nameFree) {
    if (int fd = openUnnamed(Dir(dest)); fd >= 0) return AtomicFile(fd, std::move(dest), "", path, Kind::unnamed);
  }
  const std::string prefix = temporaryPrefix(dest);
  for (int attempt = 0;; ++attempt) {
    std::string tmp = nextTemporary(prefix);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 100) continue;
      return fail(pathError("open", path, errno));
    }
    AtomicFile f(fd, std::move(dest), std::move(tmp), path, exists ? Kind::replacing : Kind::named);
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) return fail(pathError("chmod", path, errno));
    return f;
  }
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      dest_(std::move(o.dest_)),
      tmp_(std::exchange(o.tmp_, {})),
      name_(std::move(o.name_)),
      kind_(o.kind_) {}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!tmp_.empty()) ::unlink(std::exchange(tmp_, {}).c_str());
}

Result<void> AtomicFile::Write(std::string_view data) { return writeAll(fd_, data, name_); }

Result<void> AtomicFile::replace() {
  // An old file is exchanged with the new one rather than renamed over:
  // ext4 writes back the data of a file renamed over another before the
  // rename returns (so that a crash without fsync finds the new data), and
  // on a busy disk that wait is most of the cost of a page. The exchange is
  // as atomic for readers; the old file, now under the temporary name, is
  // then removed. Where the file system has no exchange, or the old file is
  // gone meanwhile, a plain rename does.
#ifdef RENAME_EXCHANGE
  if (kind_ == Kind::replacing) {
    if (::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, dest_.c_str(), RENAME_EXCHANGE) == 0) {
      ::unlink(std::exchange(tmp_, {}).c_str());
      return {};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOENT) {
      return fail(pathError("rename", name_, errno));
    }
  }
#endif
  if (::rename(tmp_.c_str(), dest_.c_str()) != 0) return fail(pathError("rename", name_, errno));
  tmp_.clear();
  return {};
}

Result<void> AtomicFile::closeFile() {
  // close reports the errors of delayed writes (NFS, quotas).
  if (::close(std::exchange(fd_, -1)) != 0) return fail(pathError("close", name_, errno));
  return {};
}

Result<void> AtomicFile::commitUnnamed() {
  if (linkUnnamed(fd_, dest_)) {
    if (auto r = closeFile(); !r) {
      ::unlink(dest_.c_str());  // there was no file before: a failed write leaves none
      return r;
    }
    return {};
  }
  if (errno != EEXIST) return fail(pathError("link", name_, errno));
  // Another writer made the file meanwhile: this one replaces it as a
  // named new file would.
  const std::string prefix = temporaryPrefix(dest_);
  for (int attempt = 0;; ++attempt) {
    std::string tmp = nextTemporary(prefix);
    if (linkUnnamed(fd_, tmp)) {
      tmp_ = std::move(tmp);
      break;
    }
    if (errno != EEXIST || attempt >= 100) return fail(pathError("link", name_, errno));
  }
  kind_ = Kind::replacing;
  if (auto r = closeFile(); !r) return r;
  return replace();
}

Result<void> AtomicFile::Commit(bool sync, FileInfo* written) {
  const bool inPlace = kind_ == Kind::inPlace;
  auto outcome = [&]() -> Result<void> {
    if (sync && !inPlace && ::fsync(fd_) != 0) return fail(pathError("sync", name_, errno));
    if (written != nullptr) {
      struct stat st {};
      if (::fstat(fd_, &st) != 0) return fail(pathError("stat", name_, errno));
      *written = infoFromStat(Base(name_), st);
    }
    if (kind_ == Kind::unnamed) return commitUnnamed();
    if (auto r = closeFile(); !r) return r;
    if (inPlace) return {};
    return replace();
  }();
  if (!outcome) {
    discard();
    return outcome;
  }
  if (sync && !inPlace) return syncDir(dest_);
  return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, bool sync, FileInfo* written,
                             bool likelyNew) {
  auto f = AtomicFile::Create(path, likelyNew);
  if (!f) return fail(f.error());
  if (auto r = f->Write(data); !r) return r;
  return f->Commit(sync, written);
}

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    std::string_view elem = path.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);  // a relative path may climb
      }
      continue;  // ".." at the root stays at the root
    }
    parts.push_back(elem);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string joined;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(e);
  }
  if (joined.empty()) return "";
  return Clean(joined);
}

std::string Join(std::string_view a, std::string_view b) { return Join({a, b}); }

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return Clean(path.substr(0, slash + 1));
}

std::string Ext(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

Result<std::string> Getwd() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return fail(syscallError("getwd", errno));
  return std::string(buf);
}

void KeepFreedMemory(std::size_t bytes) {
#ifdef __GLIBC__
  // glibc maps blocks above its threshold (at most 32 MB) on their own and
  // unmaps them when freed; below it they come from the heaps it keeps.
  constexpr std::size_t maxMapThreshold = 32u << 20;
  const auto limit = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX));
  ::mallopt(M_TRIM_THRESHOLD, limit);
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<std::size_t>(bytes / 4, maxMapThreshold)));
  // A heap grows by this much at a time: each growth takes the process's
  // memory map for writing, which stalls the page faults of every other
  // thread, and converting on every core grew each thread's heap in
  // hundreds of small steps.
  ::mallopt(M_TOP_PAD, static_cast<int>(std::min<std::size_t>(bytes / 4, maxMapThreshold)));
#else
  (void)bytes;
#endif
}

}  // namespace platform::os
