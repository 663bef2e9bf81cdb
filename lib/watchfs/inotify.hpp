// A tree watcher on kernel events (inotify): every directory below the
// root is watched, directories are added and dropped as they come and go,
// and each burst of events is delivered as one batch of changed paths.
// Idle, it costs nothing: its thread sleeps in poll().
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/sync/queue.hpp"

namespace lib::watchfs {

// A changed path: created, written, moved in or touched; or gone (deleted
// or moved away). A directory that is gone takes everything below it.
struct change {
  std::string path;
  bool removed = false;
  bool dir = false;
};

struct TreeWatcherOptions {
  std::string Root;
  // Directories (host paths) that are not watched, nor anything below.
  std::function<bool(const std::string& dir)> SkipDir;
  // Single files watched besides the tree (their directories are watched
  // for them alone), such as a template kept outside it.
  std::vector<std::string> Files;
  // The most directories watched; 0: as many as the kernel allows. More
  // fails like the kernel's own limit (for tests of the fallback).
  std::size_t MaxWatches = 0;
};

class TreeWatcher {
 public:
  // Watches the tree. Fails when inotify is not available or the watch
  // limit is reached ("inotify: ..."), so that the caller can poll instead.
  static platform::Result<std::unique_ptr<TreeWatcher>> Watch(TreeWatcherOptions opts);
  ~TreeWatcher();
  TreeWatcher(const TreeWatcher&) = delete;
  TreeWatcher& operator=(const TreeWatcher&) = delete;

  // Batches of changes, in the order they happened. Closed after Stop, or
  // when the watch limit is reached later (Err tells).
  platform::Queue<std::vector<change>>& C() { return c_; }
  platform::Error Err() const;
  void Stop();

 private:
  explicit TreeWatcher(TreeWatcherOptions opts) : opts_(std::move(opts)) {}
  platform::Result<void> addTree(const std::string& dir, std::vector<change>* found);
  platform::Result<void> addWatch(const std::string& dir);
  void loop();
  void read(std::vector<change>& batch);

  TreeWatcherOptions opts_;
  int fd_ = -1;
  int stopFd_ = -1;
  std::map<int, std::string> dirs_;         // watch descriptor -> directory (loop thread only)
  std::map<int, std::vector<std::string>> fileOnly_;  // directories watched for single files only: their names
  mutable std::mutex errMu;                    // guards err_
  platform::Error err_;
  platform::Queue<std::vector<change>> c_{64};
  std::jthread task_;
};

}  // namespace lib::watchfs
