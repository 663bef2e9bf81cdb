#include "velmo/page_temporaries.hpp"

#include <set>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/sync/parallel.hpp"

namespace velmo {

namespace {

void logRemoved(const std::vector<std::string>& paths) {
  for (const auto& p : paths) platform::log::Print("sweep: removed " + p + ", left by a write that was interrupted");
}

}  // namespace

void logSweptPages(const std::vector<std::string>& paths) { logRemoved(paths); }

void sweepStalePages(const FileMarkups& files) {
  std::set<std::string> dirSet;
  for (const auto& [path, markup] : files) dirSet.insert(platform::os::Dir(markup->pathHTML));
  const std::vector<std::string> dirs(dirSet.begin(), dirSet.end());
  // Listing a directory costs about what looking at its sources did, so
  // the directories are shared out as the walk shares them; the log keeps
  // their order.
  std::vector<std::vector<std::string>> removed(dirs.size());
  platform::parallelFor(dirs.size(), platform::workersFor(dirs.size(), 2, 4), [&](std::size_t i) {
    removed[i] = platform::os::SweepStaleTemporaries(dirs[i], [](std::string_view dest) { return dest.ends_with(".html"); });
  });
  for (const auto& paths : removed) logRemoved(paths);
}

void sweepStaleOutput(const std::string& path) {
  const std::string base = platform::os::Base(path);
  logRemoved(platform::os::SweepStaleTemporaries(platform::os::Dir(path),
                                                 [&](std::string_view dest) { return dest == base; }));
}

}  // namespace velmo
