/*
 * Polls file information to find changes, without kernel events. A FileWatcher thread compares a
 * fresh stat of one path with the last one and queues the difference. DirWatcher uses such a
 * watcher on its trigger file: scanLoop takes each event, whatever it holds, as the signal for one
 * rescan, which compares the tree with the directory and file indexes and queues the result as a
 * batch. WatchDir fills the indexes before either thread starts, and mu_ guards them afterwards.
 * Closing the trigger queue is what ends scanLoop.
 */
#include "lib/watchfs/watchfs.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <deque>

namespace lib::watchfs {

namespace os = platform::os;

namespace {

// The zero time makes unrecorded() treat an ignored path as unknown, so it is tested against the
// patterns again whenever its parent directory is re-listed; the size is what marks it as ignored.
const node& ignoredMarker() {
  static const node marker{os::Time{}, "", sizeIgnored, 0};
  return marker;
}

bool notExist(const platform::Error& e) { return platform::is(e, std::errc::no_such_file_or_directory); }

// The path's information (links followed) with the path as its name and a
// directory's size set to zero.
platform::Result<node> newNode(const std::string& path) {
  auto info = os::Stat(path);
  if (!info) return platform::fail(info.error());
  // The zero is a placeholder for directories: initialScan and rescan replace it with the number
  // of entries.
  node n{info->modTime, path, info->isDir() ? 0 : info->size, info->mode};
  return n;
}

std::vector<os::FileInfo> sortedEntries(const std::vector<os::FileInfo>& entries) {
  // Sorting by name makes the order of scanning and reporting independent of the order in which
  // the system lists a directory.
  std::vector<os::FileInfo> sorted = entries;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return sorted;
}

// No record, or one with a zero time such as the ignored marker.
bool unrecorded(const std::map<std::string, node>& index, const std::string& path) {
  auto it = index.find(path);
  return it == index.end() || it->second.mtime == os::Time{};
}

}  // namespace

// ---- FileWatcher ----

FileWatcher::FileWatcher(FileWatcherOptions opts) : opts_(std::move(opts)) {}

std::unique_ptr<FileWatcher> FileWatcher::WatchFile(FileWatcherOptions opts) {
  std::unique_ptr<FileWatcher> w(new FileWatcher(std::move(opts)));
  auto info = os::Stat(w->opts_.File);
  if (info) {
    w->fstat_ = node{info->modTime, info->name, info->size, info->mode};
  } else {
    // A missing file is no failure here: fstat_ stays empty, so the first successful look is
    // reported as a creation.
    w->err_ = info.error();
  }
  w->task_ = std::jthread([raw = w.get()](std::stop_token stop) { raw->poll(stop); });
  return w;
}

FileWatcher::~FileWatcher() { Stop(); }

platform::Error FileWatcher::Err() const {
  std::lock_guard lock(mu_);
  return err_;
}

void FileWatcher::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  task_.request_stop();
  tick_.notify_all();
  // Closing the queue before the join releases a poll thread that is blocked in send. The thread
  // check avoids a join on itself.
  c_.close();
  if (task_.joinable() && task_.get_id() != std::this_thread::get_id()) task_.join();
}

void FileWatcher::poll(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // The predicate and the stop token end the wait early, so Stop need not sit out a long
      // interval.
      tick_.wait_for(lock, stop, opts_.Interval, [&] { return stopped_; });
      if (stopped_ || stop.stop_requested()) return;
    }
    auto info = os::Stat(opts_.File);
    FileEvent event;
    {
      std::lock_guard lock(mu_);
      if (!info) {
        err_ = info.error();
        if (!notExist(info.error())) break;  // an unexpected failure ends the watcher
        // With no earlier record the absence is already known, so a deletion is reported once and
        // not at every interval.
        if (!fstat_) continue;
        fstat_.reset();
        event = std::nullopt;
      } else {
        err_ = platform::Error();
        node fresh{info->modTime, info->name, info->size, info->mode};
        if (fstat_ && *fstat_ == fresh) continue;
        fstat_ = fresh;
        event = fresh;
      }
    }
    // Sent without holding mu_, so Err and Stop are not held up while the queue is full. No looks
    // are taken meanwhile; several writes in that time merge into one later event.
    if (!c_.send(event)) return;  // stopped while waiting for the owner
  }
  c_.close();
}

// ---- DirWatcher ----

DirWatcher::DirWatcher(DirWatcherOptions opts) : opts_(std::move(opts)) {}

platform::Result<std::unique_ptr<DirWatcher>> DirWatcher::WatchDir(DirWatcherOptions opts) {
  auto compile = [](const std::vector<std::string>& texts,
                    std::vector<std::shared_ptr<re2::RE2>>& out) -> platform::Result<void> {
    for (const std::string& text : texts) {
      std::string_view trimmed = text;
      while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
      while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
      // A blank pattern must be dropped: an empty expression matches every path, so as an exclude
      // it would hide the whole tree.
      if (trimmed.empty()) continue;
      re2::RE2::Options reOpts;
      reOpts.set_log_errors(false);
      auto re = std::make_shared<re2::RE2>(re2::StringPiece(trimmed.data(), trimmed.size()), reOpts);
      if (!re->ok()) {
        return platform::fail(platform::wrap(
            "WatchDir", platform::Error("error parsing regexp: " + re->error() + ": `" + std::string(trimmed) + "`")));
      }
      out.push_back(std::move(re));
    }
    return {};
  };
  opts.reExcludes.clear();
  opts.reIncludes.clear();
  if (auto r = compile(opts.Excludes, opts.reExcludes); !r) return platform::fail(r.error());
  if (auto r = compile(opts.Includes, opts.reIncludes); !r) return platform::fail(r.error());

  std::unique_ptr<DirWatcher> w(new DirWatcher(std::move(opts)));
  // Cleaned because indexingFile compares it as plain text with the joined paths of the scan.
  w->triggerPath_ = os::Clean(w->opts_.fileOptions.File);
  {
    std::lock_guard lock(w->mu_);
    w->initialScan(os::Clean(w->opts_.Root));
  }
  // Must be set before the next line, since scanLoop reads from fwatch_ at once.
  w->fwatch_ = FileWatcher::WatchFile(w->opts_.fileOptions);
  w->task_ = std::jthread([raw = w.get()] { raw->scanLoop(); });
  return w;
}

DirWatcher::~DirWatcher() {
  Stop();
  if (task_.joinable()) task_.join();
}

bool DirWatcher::excluded(const std::string& path) const {
  for (const auto& re : opts_.reExcludes) {
    if (re2::RE2::PartialMatch(path, *re)) return true;
  }
  return false;
}

bool DirWatcher::included(const std::string& path) const {
  if (opts_.reIncludes.empty()) return true;
  for (const auto& re : opts_.reIncludes) {
    if (re2::RE2::PartialMatch(path, *re)) return true;
  }
  return false;
}

std::optional<node> DirWatcher::indexingFile(const std::string& path) const {
  // An exclude wins over an include, and the trigger file is ignored even when an include matches
  // it.
  if (excluded(path) || !included(path) || path == triggerPath_) return ignoredMarker();
  auto n = newNode(path);
  // The file went away or became unreadable after the listing; it gets no record, so a later
  // re-listing can still pick it up.
  if (!n) return std::nullopt;
  return *n;
}

// Breadth-first scan of dir, recording what it finds; returns the files
// that are not ignored. Called with mu_ held.
std::vector<node> DirWatcher::initialScan(const std::string& dir) {
  std::vector<node> found;
  std::deque<std::string> queue{dir};
  while (!queue.empty()) {
    std::string path = std::move(queue.front());
    queue.pop_front();
    auto n = newNode(path);
    if (!n) continue;
    // Tested before listing, so nothing below an excluded directory is visited. This applies to
    // the starting directory too.
    if (excluded(path)) {
      idxDir_[path] = ignoredMarker();
      continue;
    }
    auto entries = os::ReadDirTypes(path);
    if (!entries) continue;
    // The entry count stands in as the directory's size, so going from 3 entries to 4 counts as a
    // change even if the modification time looks the same.
    n->size = static_cast<std::int64_t>(entries->size());
    idxDir_[path] = *n;
    for (const os::FileInfo& entry : sortedEntries(*entries)) {
      std::string full = os::Join(path, entry.name);
      if (entry.isDir()) {
        queue.push_back(std::move(full));
        continue;
      }
      std::optional<node> file = indexingFile(full);
      if (!file) continue;
      idxFile_[full] = *file;
      if (file->size != sizeIgnored) found.push_back(*file);
    }
  }
  return found;
}

// One rescan: directories whose information changed are re-listed, every
// indexed file is looked at, and new files are added. Called with mu_ held.
std::vector<node> DirWatcher::rescan() {
  std::vector<node> dirReports;
  std::vector<std::string> dirPaths;
  dirPaths.reserve(idxDir_.size());
  // The paths are copied because the loop erases from idxDir_ and initialScan adds to it.
  // Directories added on the way are already scanned and need no visit in this round.
  for (const auto& [path, n] : idxDir_) dirPaths.push_back(path);

  for (const std::string& path : dirPaths) {
    auto rec = idxDir_.find(path);
    if (rec == idxDir_.end() || rec->second.size == sizeIgnored) continue;
    auto fresh = newNode(path);
    if (!fresh) {
      if (notExist(fresh.error())) {
        // The report carries ModeDir so that the owner can tell it from a file. The files below
        // have their own records and are reported as deleted by the file pass.
        dirReports.push_back(node{os::Time{}, path, sizeDeleted, os::ModeDir});
        idxDir_.erase(rec);
      }
      continue;
    }
    auto entries = os::ReadDirTypes(path);
    if (!entries) continue;
    fresh->size = static_cast<std::int64_t>(entries->size());
    if (*fresh == rec->second) continue;
    rec->second = *fresh;
    for (const os::FileInfo& entry : sortedEntries(*entries)) {
      std::string full = os::Join(path, entry.name);
      if (entry.isDir()) {
        if (unrecorded(idxDir_, full)) {
          // initialScan puts these files straight into idxFile_, so they are reported here; the
          // file pass finds them unchanged unless they were modified since.
          std::vector<node> found = initialScan(full);
          dirReports.insert(dirReports.end(), found.begin(), found.end());
        }
      } else if (unrecorded(idxFile_, full)) {
        // Kept apart until the file pass is over, so that a file just looked at is not looked at
        // again.
        if (std::optional<node> file = indexingFile(full)) idxNewFile_[full] = *file;
      }
    }
  }

  std::vector<node> fileReports;
  for (auto it = idxFile_.begin(); it != idxFile_.end();) {
    if (it->second.size == sizeIgnored) {
      ++it;
      continue;
    }
    // Each file needs its own look because writing to an existing file does not alter its
    // directory's time or entry count.
    auto fresh = newNode(it->first);
    if (!fresh) {
      if (notExist(fresh.error())) {
        fileReports.push_back(node{os::Time{}, it->first, sizeDeleted, 0});
        it = idxFile_.erase(it);
        continue;
      }
      // Other failures, such as missing permission, leave the record as it is, so the file is not
      // reported as deleted.
      ++it;
      continue;
    }
    if (!(*fresh == it->second)) {
      it->second = *fresh;
      fileReports.push_back(*fresh);
    }
    ++it;
  }

  // The order is deleted directories and files of new ones, then changed and deleted files, then
  // new files in known directories.
  std::vector<node> batch = std::move(dirReports);
  batch.insert(batch.end(), fileReports.begin(), fileReports.end());
  for (auto& [path, n] : idxNewFile_) {
    idxFile_[path] = n;
    if (n.size != sizeIgnored) batch.push_back(n);
  }
  idxNewFile_.clear();
  return batch;
}

void DirWatcher::scanLoop() {
  // This tests whether an event came, not what it holds: a deleted trigger file arrives as an
  // empty FileEvent and still starts a rescan.
  while (fwatch_->C().receive()) {
    std::vector<node> batch;
    {
      std::lock_guard lock(mu_);
      // The lock ends before the send, so Files() stays usable while the owner is slow to take the
      // batch.
      batch = rescan();
    }
    if (!c_.send(std::move(batch))) break;
  }
  c_.close();
}

std::map<std::string, node> DirWatcher::Files() const {
  std::lock_guard lock(mu_);
  std::map<std::string, node> out;
  for (const auto& [path, n] : idxFile_) {
    if (n.size != sizeIgnored) out.emplace(path, n);
  }
  return out;
}

void DirWatcher::ForceRescan() {
  // Goes through the trigger's queue, so the rescan itself runs on the scanning task, in turn with
  // the others. The call does not wait for the batch.
  node forced{std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
              forcedRescanName, sizeForced, 0};
  fwatch_->C().send(FileEvent(forced));
}

void DirWatcher::Stop() {
  if (fwatch_) fwatch_->Stop();
  // Releases a scanLoop blocked in send; stopping fwatch_ alone would end only its wait for a
  // trigger.
  c_.close();
}

}  // namespace lib::watchfs
