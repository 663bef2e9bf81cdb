// Recognising and removing the new files that killed AtomicFile writers
// leave behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <charconv>

#include "platform/os/os.hpp"

namespace platform::os {

namespace {

constexpr std::string_view tmpMark = ".tmp-";
constexpr auto deadWriterQuiet = std::chrono::seconds(10);
constexpr auto anyWriterQuiet = std::chrono::hours(1);

// Parses a run of decimal digits; false for an empty or overlong run.
bool parseDigits(std::string_view s, long& out) {
  if (s.empty() || s.size() > 18) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// The writer's process id in a name of AtomicFile's form, or -1.
long writerOf(std::string_view name) {
  const auto mark = name.rfind(tmpMark);
  if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark < 2) return -1;
  std::string_view rest = name.substr(mark + tmpMark.size());
  const auto dash = rest.find('-');
  long pid = 0, n = 0;
  if (dash == std::string_view::npos || !parseDigits(rest.substr(0, dash), pid) ||
      !parseDigits(rest.substr(dash + 1), n) || pid <= 0) {
    return -1;
  }
  return pid;
}

// Whether a process with this id runs here (one of another user counts).
bool processRuns(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

}  // namespace

std::optional<std::string_view> TemporaryDestination(std::string_view name) {
  if (writerOf(name) < 0) return std::nullopt;
  return name.substr(1, name.rfind(tmpMark) - 1);
}

bool RemoveStaleTemporary(int dirfd, std::string_view name) {
  const long pid = writerOf(name);
  if (pid < 0) return false;
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(dirfd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) return false;
  const auto written = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const auto quiet = std::chrono::system_clock::now() - written;
  // This process counts as running: its own new files are in flight.
  const bool stale = quiet >= anyWriterQuiet || (quiet >= deadWriterQuiet && !processRuns(pid));
  return stale && ::unlinkat(dirfd, entry.c_str(), 0) == 0;
}

std::vector<std::string> SweepStaleTemporaries(const std::string& dir,
                                               const std::function<bool(std::string_view)>& wanted) {
  std::vector<std::string> removed;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return removed;
  const int dfd = ::dirfd(d);
  while (struct dirent* ent = ::readdir(d)) {
    const std::string_view name = ent->d_name;
    if (ent->d_type != DT_REG && ent->d_type != DT_UNKNOWN) continue;
    auto dest = TemporaryDestination(name);
    if (dest && wanted(*dest) && RemoveStaleTemporary(dfd, name)) removed.push_back(Join(dir, name));
  }
  ::closedir(d);
  return removed;
}

}  // namespace platform::os
