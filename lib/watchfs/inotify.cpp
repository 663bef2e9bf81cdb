/*
 * Turns inotify events for a directory tree, and for single files outside it, into batches of
 * changed paths. Watch opens both descriptors, registers the tree and then starts the thread, so
 * the maps from watch descriptor to directory are filled before the loop uses them. The loop
 * sleeps in poll, drains the events through read and sends what was gathered; a new directory met
 * there goes back through addTree, which may add to the same batch. Stop wakes the loop through an
 * eventfd and joins it before closing the queue.
 */
#include "lib/watchfs/inotify.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os/os.hpp"

namespace lib::watchfs {

namespace os = platform::os;
using platform::fail;

namespace {

// IN_ONLYDIR makes the call fail with ENOTDIR when the path is no longer a directory, which
// addWatch accepts as nothing to watch. IN_CREATE serves new directories; read drops it for files.
constexpr std::uint32_t treeMask = IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// inotify_add_watch uses ENOSPC for the watch limit, not a full disk, so the strerror text would
// mislead. addWatch passes the same code when MaxWatches is reached.
platform::Error inotifyError(std::string_view what, int err) {
  if (err == ENOSPC) {
    return platform::Error(std::string("inotify: ") + std::string(what) +
                           ": watch limit reached (raise fs.inotify.max_user_watches)");
  }
  return platform::Error(std::string("inotify: ") + std::string(what) + ": " + std::strerror(err));
}

}  // namespace

platform::Result<std::unique_ptr<TreeWatcher>> TreeWatcher::Watch(TreeWatcherOptions opts) {
  std::unique_ptr<TreeWatcher> w(new TreeWatcher(std::move(opts)));
  w->fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (w->fd_ < 0) return fail(inotifyError("init", errno));
  w->stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (w->stopFd_ < 0) return fail(inotifyError("eventfd", errno));
  if (auto r = w->addTree(w->opts_.Root, nullptr); !r) return fail(r.error());
  for (const std::string& file : w->opts_.Files) {
    const std::string dir = os::Dir(file);
    const bool inTree = std::any_of(w->dirs_.begin(), w->dirs_.end(), [&](const auto& d) { return d.second == dir; });
    if (inTree) continue;
    int wd = ::inotify_add_watch(w->fd_, dir.c_str(), treeMask & ~(IN_DELETE_SELF | IN_MOVE_SELF));
    if (wd < 0) continue;  // its directory is missing: the file is not there to change
    w->fileOnly_[wd].push_back(os::Base(file));
    w->dirs_[wd] = dir;
  }
  // Started last because dirs_ and fileOnly_ have no lock: from here on they belong to the loop
  // thread.
  w->task_ = std::jthread([p = w.get()] { p->loop(); });
  return w;
}

TreeWatcher::~TreeWatcher() {
  Stop();
  if (fd_ >= 0) ::close(fd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void TreeWatcher::Stop() {
  if (stopFd_ >= 0) {
    // The loop does not read this counter back, so the eventfd stays readable and a stop written
    // while the loop is busy is seen at its next poll.
    std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
  }
  if (task_.joinable()) task_.join();
  c_.close();
}

platform::Error TreeWatcher::Err() const {
  std::lock_guard lock(errMu);
  return err_;
}

platform::Result<void> TreeWatcher::addWatch(const std::string& dir) {
  // dirs_ also holds the directories watched for single files, which do not count towards
  // MaxWatches: 5 entries with 1 of them file-only make 4.
  std::size_t treeDirs = dirs_.size() - fileOnly_.size();
  if (opts_.MaxWatches != 0 && treeDirs >= opts_.MaxWatches) return fail(inotifyError(dir, ENOSPC));
  int wd = ::inotify_add_watch(fd_, dir.c_str(), treeMask);
  if (wd < 0) {
    // A directory that vanished meanwhile, or that cannot be read, is not
    // watched; the limit and a missing kernel facility are failures.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return {};
    return fail(inotifyError(dir, errno));
  }
  dirs_[wd] = dir;
  return {};
}

// Watches dir and the directories below it. With found, the files met are
// reported too: they may have been written before their directory was
// watched.
platform::Result<void> TreeWatcher::addTree(const std::string& dir, std::vector<change>* found) {
  if (opts_.SkipDir && dir != opts_.Root && opts_.SkipDir(dir)) return {};
  // The watch comes before the listing, so a file created in between shows up as an event, in the
  // listing, or in both; the same path may then be reported twice.
  if (auto r = addWatch(dir); !r) return r;
  auto entries = os::ReadDirTypes(dir);
  if (!entries) return {};
  for (const auto& e : *entries) {
    const std::string path = os::Join(dir, e.name);
    if (e.isDir()) {
      if (auto r = addTree(path, found); !r) return r;
    } else if (found != nullptr) {
      found->push_back({path, false, false});
    }
  }
  return {};
}

void TreeWatcher::loop() {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) break;
    std::vector<change> batch;
    read(batch);
    // read returns nothing, so a failed addTree shows only through err_. The batch gathered so far
    // is dropped.
    if (!Err().message().empty()) {
      c_.close();
      return;
    }
    if (!batch.empty() && !c_.send(std::move(batch))) return;
  }
}

void TreeWatcher::read(std::vector<change>& batch) {
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return;  // drained (EAGAIN)
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      // len counts the padding after the name, so the step must use it and not the string length:
      // a 16-byte header with "a.md" padded to 16 bytes advances 32.
      p += sizeof(inotify_event) + ev->len;
      // An overflow event carries descriptor -1, so it must be handled before the lookup in dirs_
      // would discard it.
      if ((ev->mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: the owner rescans from the root.
        batch.push_back({opts_.Root, false, true});
        continue;
      }
      auto it = dirs_.find(ev->wd);
      if (it == dirs_.end()) continue;
      const std::string dir = it->second;
      if ((ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
        // IN_IGNORED is the last event of a watch; the entries stay until then so that events
        // queued earlier still find their directory.
        if ((ev->mask & IN_IGNORED) != 0) {
          dirs_.erase(it);
          fileOnly_.erase(ev->wd);
        }
        continue;
      }
      if (ev->len == 0) continue;
      const std::string name(ev->name);
      if (auto only = fileOnly_.find(ev->wd); only != fileOnly_.end()) {
        if (std::find(only->second.begin(), only->second.end(), name) == only->second.end()) continue;
      }
      const std::string path = os::Join(dir, name);
      const bool isDir = (ev->mask & IN_ISDIR) != 0;
      if ((ev->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        batch.push_back({path, true, isDir});
        continue;
      }
      if (isDir) {
        if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && fileOnly_.find(ev->wd) == fileOnly_.end()) {
          // The directory may have been filled before this event was read, so its present files go
          // into the batch.
          if (auto r = addTree(path, &batch); !r) {
            std::lock_guard lock(errMu);
            err_ = r.error();
            return;
          }
        }
        continue;
      }
      // A new file is reported once it is closed after writing (or moved
      // in), never half written.
      if ((ev->mask & IN_CREATE) != 0) continue;
      batch.push_back({path, false, false});
    }
  }
}

}  // namespace lib::watchfs
