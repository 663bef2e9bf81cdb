// Polling watchers: FileWatcher looks at one path at a fixed interval and
// reports its creation, change and deletion; DirWatcher indexes a directory
// tree and rescans it whenever a trigger file changes (or a rescan is
// forced), reporting each rescan's created, changed and deleted files as one
// batch. Both deliver through queues of capacity one that their owners drain.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/os/os.hpp"
#include "platform/sync/queue.hpp"

namespace re2 {
class RE2;
}

namespace lib::watchfs {

// File information as the watchers keep and report it. Sizes below zero mark
// special values: -1 deleted, -2 ignored, -3 forced rescan.
struct node {
  platform::os::Time mtime{};
  std::string name;  // full path (base name for a FileWatcher's reports)
  std::int64_t size = 0;
  platform::os::FileMode mode = 0;

  bool IsDir() const { return (mode & platform::os::ModeDir) != 0; }
  const std::string& Name() const { return name; }
  std::int64_t Size() const { return size; }
  platform::os::FileMode Mode() const { return mode; }
  platform::os::Time ModTime() const { return mtime; }

  // Same instant, size and mode.
  bool operator==(const node& o) const { return mtime == o.mtime && size == o.size && mode == o.mode; }
};

inline constexpr std::int64_t sizeDeleted = -1;
inline constexpr std::int64_t sizeIgnored = -2;
inline constexpr std::int64_t sizeForced = -3;
inline constexpr const char* forcedRescanName = ".watchfs_v2_forced";

struct FileWatcherOptions {
  std::string File;
  std::chrono::nanoseconds Interval{std::chrono::seconds(1)};
};

// A present value is a creation or change; an absent one a deletion.
using FileEvent = std::optional<node>;

class FileWatcher {
 public:
  // Starts polling; the first look happens one interval from now.
  static std::unique_ptr<FileWatcher> WatchFile(FileWatcherOptions opts);
  ~FileWatcher();

  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // What the owner reads. Closed after Stop or after a look failed for a
  // reason other than the file not existing (then Err tells why).
  platform::Queue<FileEvent>& C() { return c_; }
  // The error of the last look; empty message after a successful one.
  platform::Error Err() const;
  // Stops polling and closes the queue; nothing is delivered afterwards.
  void Stop();

 private:
  explicit FileWatcher(FileWatcherOptions opts);
  void poll(std::stop_token stop);

  mutable std::mutex mu_;           // guards fstat_, err_ and stopped_
  std::condition_variable_any tick_;  // the ticker: waits one interval or until stopped
  std::optional<node> fstat_;
  platform::Error err_;
  bool stopped_ = false;
  platform::Queue<FileEvent> c_{1};
  FileWatcherOptions opts_;
  std::jthread task_;
};

struct DirWatcherOptions {
  FileWatcherOptions fileOptions;  // File = the trigger file, Interval = its polling period
  std::string Root;
  std::vector<std::string> Excludes;
  std::vector<std::string> Includes;
  std::vector<std::shared_ptr<re2::RE2>> reExcludes;
  std::vector<std::shared_ptr<re2::RE2>> reIncludes;
};

class DirWatcher {
 public:
  // Indexes Root (without reporting it) and starts watching the trigger
  // file. Fails only when a pattern does not compile ("WatchDir: ...").
  static platform::Result<std::unique_ptr<DirWatcher>> WatchDir(DirWatcherOptions opts);
  ~DirWatcher();

  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Batches of created, changed (size >= 0) and deleted (size -1) files.
  platform::Queue<std::vector<node>>& C() { return c_; }
  // Every indexed file that is not ignored, by path.
  std::map<std::string, node> Files() const;
  // Runs one rescan at once (blocks while a trigger is already queued).
  void ForceRescan();
  // Stops the trigger watcher; the scanning task then closes C.
  void Stop();

 private:
  explicit DirWatcher(DirWatcherOptions opts);
  bool excluded(const std::string& path) const;
  bool included(const std::string& path) const;
  std::optional<node> indexingFile(const std::string& path) const;
  std::vector<node> initialScan(const std::string& dir);
  std::vector<node> rescan();
  void scanLoop();

  mutable std::mutex mu_;  // guards the three indexes
  std::map<std::string, node> idxDir_;
  std::map<std::string, node> idxFile_;
  std::map<std::string, node> idxNewFile_;
  platform::Queue<std::vector<node>> c_{1};
  std::unique_ptr<FileWatcher> fwatch_;
  DirWatcherOptions opts_;
  std::string triggerPath_;
  std::jthread task_;
};

}  // namespace lib::watchfs
