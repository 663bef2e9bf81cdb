// Watching: the directory watcher keeps a mounted tree in step with the
// host, and the watch thread turns each rescan's batch into changed nodes.
#include <cstdio>

#include "lib/memfs/internal.hpp"
#include "lib/memfs/memfs.hpp"
#include "lib/watchfs/watchfs.hpp"
#include "platform/fmt/quote.hpp"

namespace lib::memfs {

namespace os = platform::os;
using platform::fail;
using platform::wrap;

namespace {

constexpr std::chrono::nanoseconds minWatchInterval = std::chrono::milliseconds(10);
constexpr std::chrono::nanoseconds defaultWatchInterval = std::chrono::seconds(5);

// The tree path of a host path below root: the root itself is removed as
// a leading path (whole elements only), the rest joined to "/".
std::string treePathOf(std::string_view root, std::string_view host) {
  std::string r = os::Clean(root);
  std::string h = os::Clean(host);
  std::string_view rest = h;
  if (r != ".") {
    if (rest == r) {
      rest = "";
    } else if (rest.size() > r.size() && rest.starts_with(r) && (r == "/" || rest[r.size()] == '/')) {
      rest.remove_prefix(r == "/" ? 1 : r.size() + 1);
    }
  }
  return os::Clean("/" + std::string(rest));
}

void printVerbose(const char* what, const std::string& path) {
  std::string line = std::string("MemFS: file ") + what + ": " + platform::quote(path) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

MemFS::~MemFS() { StopWatch(); }

Result<std::shared_ptr<WatchQueue>> MemFS::Watch(WatchOptions opts) {
  if (opts.File.empty()) opts.File = os::Join(Opts ? Opts->Root : ".", ".memfs_rescan");
  if (opts.Interval < minWatchInterval) opts.Interval = defaultWatchInterval;
  StopWatch();

  if (auto r = scanRoot(); !r) return fail(wrap("Watch", r.error()));

  lib::watchfs::DirWatcherOptions dwOptions;
  dwOptions.fileOptions.File = opts.File;
  dwOptions.fileOptions.Interval = opts.Interval;
  {
    auto lock = RLock();
    dwOptions.Root = Opts->Root;
    dwOptions.Includes = Opts->Includes;
    dwOptions.Excludes = Opts->Excludes;
  }
  auto w = lib::watchfs::DirWatcher::WatchDir(std::move(dwOptions));
  if (!w) return fail(wrap("Watch", w.error()));

  auto out = std::make_shared<WatchQueue>(1);
  std::lock_guard lock(watchMu);
  watchopts = opts;
  dw = std::move(*w);
  watchOut = out;
  watchTask = std::jthread([this, raw = dw.get(), out, opts] { watchLoop(raw, out, opts); });
  return out;
}

void MemFS::StopWatch() {
  std::shared_ptr<lib::watchfs::DirWatcher> w;
  std::shared_ptr<WatchQueue> out;
  std::jthread task;
  {
    std::lock_guard lock(watchMu);
    w = std::move(dw);
    out = std::move(watchOut);
    task = std::move(watchTask);
  }
  if (!w) return;
  // The directory watcher's queue closes, and so does ours, so that a
  // watch thread waiting for its reader ends too.
  w->Stop();
  if (out) out->close();
  if (task.joinable()) task.join();
}

void MemFS::watchLoop(lib::watchfs::DirWatcher* w, std::shared_ptr<WatchQueue> out, WatchOptions opts) {
  std::string root;
  {
    auto lock = RLock();
    root = Opts ? Opts->Root : ".";
  }
  while (auto batch = w->C().receive()) {
    std::vector<NodePtr> list;
    for (const auto& ev : *batch) {
      std::string path = treePathOf(root, ev.name);
      FileInfo info;
      info.name = os::Base(ev.name);
      info.size = ev.size;
      info.mode = ev.mode;
      info.modTime = ev.mtime;

      auto got = Get(path);
      if (!got) {
        if (!platform::is(got.error(), std::errc::no_such_file_or_directory)) continue;
        if (ev.size == lib::watchfs::sizeDeleted) continue;  // gone before it was known
        auto added = addWatchFile(path, info);
        if (!added) {
          logLine(added.error().message());
          continue;
        }
        list.push_back(*added);
        continue;
      }
      NodePtr node = *got;
      if (ev.size == lib::watchfs::sizeDeleted) {
        if (opts.Verbose) printVerbose("deleted", path);
        removeWatched(node);
        list.push_back(node);
        continue;
      }
      if (opts.Verbose) printVerbose("updated", path);
      Update(node, &info);
      list.push_back(node);
    }
    // A closed queue (StopWatch) drops the list; the loop ends when the
    // directory watcher's queue is drained.
    (void)out->send(std::move(list));
  }
  out->close();
}

Result<NodePtr> MemFS::addWatchFile(const std::string& treePath, const FileInfo& info) {
  auto parent = Get(os::Dir(treePath));
  if (!parent && platform::is(parent.error(), std::errc::no_such_file_or_directory)) {
    // The file is in a directory that is new too: adding what appeared
    // since the last scan brings in the directory with its files.
    if (auto r = scanRoot(); !r) return fail(r.error());
    if (auto n = Get(treePath)) return *n;
    parent = Get(os::Dir(treePath));
  }
  if (!parent) return fail(parent.error());
  auto node = AddChild(*parent, info);
  if (!node) return fail(node.error());
  if (*node && watchVerbose()) printVerbose("created", treePath);
  return *node;
}

bool MemFS::watchVerbose() {
  std::lock_guard lock(watchMu);
  return watchopts.Verbose;
}

void MemFS::removeWatched(const NodePtr& node) {
  auto lock = Lock();
  if (NodePtr parent = node->Parent.lock()) {
    auto& childs = parent->Childs;
    for (auto it = childs.begin(); it != childs.end(); ++it) {
      if (*it == node) {
        childs.erase(it);
        break;
      }
    }
  }
  // A removed directory takes its whole subtree out of the index.
  std::vector<NodePtr> todo{node};
  while (!todo.empty()) {
    NodePtr n = std::move(todo.back());
    todo.pop_back();
    if (PathNodes) PathNodes->Delete(n->Path);
    for (const auto& c : n->Childs) {
      if (c) todo.push_back(c);
    }
  }
  node->Parent.reset();
  node->Childs.clear();
}

}  // namespace lib::memfs
