// Host file system access in the shapes the rest of the code expects:
// file information with a portable mode word, whole-file read and write,
// directory listing, and lexical path joining and cleaning.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"

namespace platform::os {

// The mode word: nine permission bits and type flags in the high bits.
using FileMode = std::uint32_t;
inline constexpr FileMode ModeDir = 1u << 31;
inline constexpr FileMode ModeAppend = 1u << 30;
inline constexpr FileMode ModeExclusive = 1u << 29;
inline constexpr FileMode ModeTemporary = 1u << 28;
inline constexpr FileMode ModeSymlink = 1u << 27;
inline constexpr FileMode ModeDevice = 1u << 26;
inline constexpr FileMode ModeNamedPipe = 1u << 25;
inline constexpr FileMode ModeSocket = 1u << 24;
inline constexpr FileMode ModeSetuid = 1u << 23;
inline constexpr FileMode ModeSetgid = 1u << 22;
inline constexpr FileMode ModeCharDevice = 1u << 21;
inline constexpr FileMode ModeSticky = 1u << 20;
inline constexpr FileMode ModeIrregular = 1u << 19;
inline constexpr FileMode ModePerm = 0777;
inline constexpr FileMode ModeType = ModeDir | ModeSymlink | ModeNamedPipe | ModeSocket | ModeDevice |
                                     ModeCharDevice | ModeIrregular;

// "drwxr-xr-x", "-rw-r--r--", "Lrwxrwxrwx".
std::string modeString(FileMode mode);

// Instants with nanoseconds; the zero time point means "unset".
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// Seconds and nanoseconds since the Unix epoch.
Time timeFromUnix(std::int64_t sec, std::int64_t nsec);
// Whole seconds since the Unix epoch, rounded down.
std::int64_t unixSeconds(Time t);

// Whether err was caused by a missing file or directory (ENOENT).
inline bool isNotExist(const Error& err) { return is(err, std::errc::no_such_file_or_directory); }
// Whether err was caused by a denied permission (EACCES).
inline bool isDenied(const Error& err) { return is(err, std::errc::permission_denied); }

struct FileInfo {
  std::string name;  // base name
  std::int64_t size = 0;
  FileMode mode = 0;
  Time modTime{};
  std::uint64_t dev = 0;  // device and inode identify a directory on a walk
  std::uint64_t ino = 0;

  bool isDir() const { return (mode & ModeDir) != 0; }
  bool isRegular() const { return (mode & ModeType) == 0; }
  bool isSymlink() const { return (mode & ModeSymlink) != 0; }
};

// Information about path, following symbolic links ("stat PATH: cause").
Result<FileInfo> Stat(const std::string& path);
// Information about path itself, not following a final symbolic link.
Result<FileInfo> Lstat(const std::string& path);
// Information about the entry name of the open directory dirfd, following
// a final symbolic link when follow is set (Stat) or not (Lstat); errors
// read as theirs with path, the entry's full path, in the message.
Result<FileInfo> StatAt(int dirfd, const std::string& name, const std::string& path, bool follow);

// The entries of a directory (not following links), in the order the
// system yields them. Errors read "open PATH: cause".
Result<std::vector<FileInfo>> ReadDir(const std::string& path);
// ReadDir with only the names and the type bits of the mode (the rest is
// zero) as the listing itself gives them, sparing a stat per entry (one is
// made only where the file system gives no type): for walks that need to
// know no more than which entries are directories.
Result<std::vector<FileInfo>> ReadDirTypes(const std::string& path);

// The whole content of a file ("open PATH: cause", "read PATH: cause").
Result<std::string> ReadFile(const std::string& path);

// As ReadFile, for a file that must be a regular one, such as a page's
// source: a pipe, socket or device fails at once ("read PATH: not a
// regular file") instead of waiting for a writer or reading without end.
Result<std::string> ReadRegularFile(const std::string& path);

// Creates path (0666 less the umask) or overwrites it in place, and
// leaves exactly data in it. When sync is set the file is flushed to
// stable storage before closing. When written is given it receives the
// file's information once written, from the open file.
//
// An existing file is written over and then cut to the new length, not
// emptied first: emptying frees its blocks only to allocate them again,
// and ext4 flushes a file emptied and rewritten when it is closed, which
// makes every rewrite wait for the disk.
Result<void> WriteFile(const std::string& path, std::string_view data, bool sync = false,
                       FileInfo* written = nullptr);

// A file written in full beside its destination and then put in its place
// in one step (an old file is exchanged with it and removed; where there
// is none, the new file is made without a name and then given the
// destination's), so that a reader, a killed writer or a full disk sees
// either the old file or the new one, never a mix. A system crash is
// survived so only with sync: without it the new data reaches the disk
// when the system writes it back.
// The new file (named ".NAME.tmp-PID-N" in the same directory while it
// replaces one) keeps the old one's permission bits, or gets 0666 less the
// umask; a symbolic link is followed and its target replaced. Until
// Commit succeeds the destination is untouched; a file never committed is
// removed when this is destroyed. What exists and is not a regular file
// (a device, a pipe) cannot be replaced so: it is written in place.
class AtomicFile {
 public:
  // "open PATH: cause" when the new file cannot be made. With likelyNew
  // the caller has just seen that nothing is there (a walk found no such
  // file), and the name is not looked at again: the new file is made
  // without a name at once, and should a file appear there meanwhile, it
  // is replaced as a named new file replaces one.
  static Result<AtomicFile> Create(const std::string& path, bool likelyNew = false);
  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  ~AtomicFile();

  // The new file, open for writing.
  int fd() const { return fd_; }
  Result<void> Write(std::string_view data);
  // Closes the new file and renames it over the destination. With sync the
  // file and then its directory are flushed to stable storage first, so
  // the rename itself is durable. written, when given, receives the new
  // file's information. On failure the new file is removed.
  Result<void> Commit(bool sync = false, FileInfo* written = nullptr);

 private:
  // How the new file takes the destination's place.
  enum class Kind {
    inPlace,    // not a regular file: written where it is
    unnamed,    // no file there: made without a name, linked in at Commit
    named,      // made under a temporary name, renamed into place
    replacing,  // as named, exchanged with the old file
  };
  AtomicFile(int fd, std::string dest, std::string tmp, std::string name, Kind kind)
      : fd_(fd), dest_(std::move(dest)), tmp_(std::move(tmp)), name_(std::move(name)), kind_(kind) {}
  void discard();
  Result<void> closeFile();
  // Puts the closed named new file in the destination's place.
  Result<void> replace();
  // Links the unnamed new file in as the destination, or replaces what
  // another writer put there meanwhile; closes it.
  Result<void> commitUnnamed();

  int fd_ = -1;
  std::string dest_;  // the file replaced (a link's target)
  std::string tmp_;   // the named new file; "" when unnamed, or once renamed or removed
  std::string name_;  // the path as given, for messages
  Kind kind_;
};

// Replaces path with exactly data through an AtomicFile: on any failure
// the old file is left as it was. sync and written as for WriteFile.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, bool sync = false,
                             FileInfo* written = nullptr, bool likelyNew = false);

// The destination's base name when name is one AtomicFile gives its new
// files (".NAME.tmp-PID-N"); nothing for any other name.
std::optional<std::string_view> TemporaryDestination(std::string_view name);

// Removes the entry name of the open directory dirfd when it is the new
// file of an AtomicFile that can no longer be committed: a writer killed
// before Commit leaves it behind, and nothing else ever removes it. Only a
// regular file of ours with one link and such a name is taken, and only
// when its writer process is gone and it has not been written for ten
// seconds (a process id means nothing to a writer in another pid
// namespace, which may share the directory), or when it has not been
// written for an hour whatever its id says (ids are reused: a restarted
// container's process often has its predecessor's). True when removed.
bool RemoveStaleTemporary(int dirfd, std::string_view name);

// RemoveStaleTemporary over every entry of directory dir whose
// destination (TemporaryDestination) wanted accepts; the
// paths removed, in listing order. A directory that cannot be read has
// none.
std::vector<std::string> SweepStaleTemporaries(const std::string& dir,
                                               const std::function<bool(std::string_view)>& wanted);

// Lexical path cleaning: repeated separators collapsed, "." elements
// dropped, ".." resolved against the element before it, a trailing
// separator dropped; "" becomes ".". Works on host paths and on the
// slash-separated tree paths alike (the host separator is "/").
std::string Clean(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; "" when
// every element is empty.
std::string Join(std::string_view a, std::string_view b);
std::string Join(std::initializer_list<std::string_view> elems);

// The last element of path ("a/b.adoc" gives "b.adoc"); "." for "", "/" for "/".
std::string Base(std::string_view path);
// Everything but the last element, cleaned ("a/b" gives "a", "b" gives ".").
std::string Dir(std::string_view path);
// The extension from the last "." of the last element; "" when none.
std::string Ext(std::string_view path);

// The working directory.
Result<std::string> Getwd();

// Lets the allocator keep up to `bytes` of freed memory for the process
// instead of handing it back to the kernel, and serve blocks below that
// size from it. A server that builds answers of a few hundred KB would
// otherwise map, fault in and unmap them again for every request.
void KeepFreedMemory(std::size_t bytes);

}  // namespace platform::os
