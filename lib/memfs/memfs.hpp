// MemFS mounts a host directory as a tree of nodes with a path index, answers
// look-ups by tree path (refreshing from the host with TryDirect), and writes
// the tree out as Go or C++ source that rebuilds it (GoEmbed).
//
// Thread safety
// -------------
// One reader-writer lock per file system guards its tree: every field of
// every node reachable from Root or the index, Root itself and the merged
// file systems. Get, MustGet and Open take it shared for the look-up and
// exclusive only when a refresh changes or scans something, so a Get of an
// unchanged indexed path with TryDirect costs one stat and no read.
// AddChild, AddFile, RemoveChild, Merge, Remount, Update and GoEmbed take it
// exclusive; MarshalJSON and ListNames take it shared. Callers that read
// nodes returned by Get hold RLock() while reading (copy the Content handle
// to keep the bytes after unlocking; see node.hpp); callers that change
// nodes hold Lock(). The PathNode index has its own mutex, always taken
// after (never around) the tree lock. Init and the public fields are for
// set-up, before other threads use the file system.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "lib/memfs/node.hpp"
#include "platform/sync/queue.hpp"

namespace re2 {
class RE2;
}

namespace lib::watchfs {
class DirWatcher;
}

namespace lib::memfs {

// Options of Watch. The zero value means the defaults.
struct WatchOptions {
  // The trigger file: each creation, change or deletion of it rescans the
  // tree. Empty: ".memfs_rescan" in the root.
  std::string File{};
  // Polling period of the trigger file; below 10 ms it is 5 s.
  std::chrono::nanoseconds Interval{};
  // Print a line on standard output for every created, updated and
  // deleted file.
  bool Verbose = false;
};

// The lists of changed nodes a watch delivers: created and updated nodes,
// removed ones (no longer in the tree), and null for a new file that the
// patterns leave out.
using WatchQueue = platform::Queue<std::vector<NodePtr>>;

// Options of the embedding generator.
struct EmbedOptions {
  std::string CommentHeader{};  // written at the top of the generated file
  std::string PackageName{};    // Go package, or C++ namespace; default "main"
  std::string VarName{};        // variable receiving the MemFS; default "memFS"
  // Output path; default "memfs_generate.go". A name ending in ".cpp", ".cc"
  // or ".cxx" writes C++, any other name Go.
  std::string GoFileName{};
  bool WithoutModTime = false;
};

struct Options {
  EmbedOptions Embed{};
  std::string Root{};                   // host directory to mount; default "."
  std::vector<std::string> Includes{};  // RE2 patterns on host paths
  std::vector<std::string> Excludes{};  // RE2 patterns on host paths
  // Compiled Includes and Excludes (filled by init).
  std::vector<std::shared_ptr<const re2::RE2>> incRE{};
  std::vector<std::shared_ptr<const re2::RE2>> excRE{};
  std::int64_t MaxFileSize = 0;  // 0: 5 MiB; negative: hold no content
  bool TryDirect = false;        // refresh from the host on look-up
  // Above 0: a file's content is not read when it is mounted or changes
  // but on its next look-up (Get), and held while the bytes held that way
  // stay within this many; beyond, it is read from the host when served.
  // Mounting a large tree then costs its listings, not its bytes.
  std::int64_t OnDemandBytes = 0;

  // Fills defaults and compiles the patterns (the compiler's error, unwrapped).
  Result<void> init();
  // True when an exclude pattern matches the host path anywhere.
  bool isExcluded(std::string_view sysPath) const;
  // True without include patterns, when one matches, or for a directory
  // (a symbolic link by its target) so that its content can be reached.
  bool isIncluded(std::string_view sysPath, const FileInfo& info) const;
};

// The look-up failure "file does not exist" (recognisable with
// platform::is(err, std::errc::no_such_file_or_directory)).
Error ErrNotExist();

// Writes message and a line feed to standard error and aborts; generated
// C++ source calls it when the rebuilt file system fails to initialise.
[[noreturn]] void Panic(std::string_view message);

class MemFS {
 public:
  MemFS() = default;
  ~MemFS();
  MemFS(const MemFS&) = delete;
  MemFS& operator=(const MemFS&) = delete;

  std::shared_ptr<PathNode> PathNodes;  // tree path -> node
  NodePtr Root;                         // the node of tree path "/"
  std::shared_ptr<Options> Opts;        // shared with the caller that gave them

  // A file system with these options (null: defaults), initialised.
  // Failures read "New: Init: ...".
  static Result<std::shared_ptr<MemFS>> New(std::shared_ptr<Options> opts);
  static Result<std::shared_ptr<MemFS>> New(Options opts);

  // Completes the options and mounts Opts->Root unless Root is already set
  // (a file system filled by generated source).
  Result<void> Init();

  // The node at a tree path ("Get: empty path", "Get \"/x\": file does not
  // exist"). Blanks around the path and one trailing "/" are ignored.
  Result<NodePtr> Get(std::string_view path);
  // Get without the error.
  NodePtr MustGet(std::string_view path);
  // Get, for callers that want an open file.
  Result<NodePtr> Open(std::string_view path);

  // Adds one host entry below parent when the patterns let it in; null when
  // they do not or the entry vanished.
  Result<NodePtr> AddChild(const NodePtr& parent, const FileInfo& info);
  // Adds the host file at hostPath under a tree path such as
  // "_internal/.template", creating the directories on the way. A leading
  // "/" of the tree path is ignored. The patterns do not apply.
  Result<NodePtr> AddFile(std::string_view treePath, std::string_view hostPath);
  // Puts content at a tree path as a file held in memory only (no host
  // file behind it, so look-ups never refresh it); its directory must be
  // in the tree. An existing file node becomes such a file. For pages that
  // cannot be written to the host. Errors read "PutMemory ...".
  Result<NodePtr> PutMemory(std::string_view treePath, std::string content, platform::os::Time modTime);
  // Detaches child from parent and the index; null when it is not a child.
  NodePtr RemoveChild(const NodePtr& parent, const NodePtr& child);
  // Consults other after this file system's own index misses. Null, this
  // file system itself, or one that already reaches it is not merged.
  void Merge(std::shared_ptr<MemFS> other);
  // The indexed tree paths, sorted.
  std::vector<std::string> ListNames() const;
  // Forgets the tree and the index and mounts again.
  Result<void> Remount();
  // Refreshes one node (info null: stat it); failures go to the log.
  void Update(const NodePtr& node, const FileInfo* info);

  // Writes the source file named by Opts->Embed.GoFileName (Go or C++ by its
  // extension) that rebuilds this tree. Failures read "GoEmbed: ...".
  Result<void> GoEmbed();

  // Scans the mounted root again, adding entries that appeared since it
  // was mounted (existing nodes are kept as they are); for watchers.
  Result<void> scanRoot();

  // Keeps the tree in step with the host: adds entries that appeared since
  // mounting, then rescans whenever the trigger file changes and delivers
  // the changed nodes of each rescan on the returned queue (room for one
  // list). A watch already running is stopped first. Errors read
  // "Watch: ...".
  Result<std::shared_ptr<WatchQueue>> Watch(WatchOptions opts);
  // Stops the running watch, whose queue then closes; nothing without one.
  void StopWatch();

  // JSON of the root (depth 0, with content and time).
  std::string MarshalJSON() const;

  // Generates a directory's listing page under the exclusive lock.
  void GenerateIndexHTML(const NodePtr& node);

  // The tree lock: shared for reading node fields, exclusive for changing them.
  std::shared_lock<std::shared_mutex> RLock() const { return std::shared_lock(mu_); }
  std::unique_lock<std::shared_mutex> Lock() const {
    std::unique_lock lock(mu_);
    generation_.fetch_add(1, std::memory_order_relaxed);
    return lock;
  }
  // The bytes of content read on demand and still held (OnDemandBytes).
  std::int64_t OnDemandHeld() const { return onDemandHeld_->load(std::memory_order_relaxed); }
  // How many times the tree lock has been taken exclusively. Read under
  // RLock(): the same number later (under RLock() again) means nothing in
  // the tree changed in between; for readers that keep something made
  // from the tree (the search index).
  std::uint64_t Generation() const { return generation_.load(std::memory_order_relaxed); }

 private:
  friend struct MemFSTestPeer;

  Result<NodePtr> lookup(std::string_view path);
  Result<NodePtr> getLocked(std::string_view path);
  // The content limit for reading files now: deferContent when content is
  // read on demand.
  std::int64_t contentLimit() const;
  // Reads the content of a file node that is to hold it on demand.
  void loadOnDemand(const NodePtr& node);
  Result<NodePtr> addChildLocked(const NodePtr& parent, const FileInfo& info, const Node::ChildIndex* index);
  Result<void> mount();
  Result<void> createRoot();
  // Adds what is below node on the host (keeping the nodes already there).
  Result<void> scanDir(const NodePtr& node, std::vector<Node::DirID>& walk);
  struct dirScan;
  struct dirListing;
  dirListing listDir(const dirScan& dir);
  static Error wrapScans(const NodePtr& top, const NodePtr& dir, Error err);
  // A child of parent for one host entry (or the one already made), not
  // yet in the index; null when the patterns leave it out.
  Result<NodePtr> makeChild(const NodePtr& parent, const FileInfo& info, const Node::ChildIndex* index);
  Result<NodePtr> refresh(std::string_view path);
  Result<NodePtr> refreshShared(std::string_view path);
  void refreshNode(const NodePtr& node);

  Result<NodePtr> addWatchFile(const std::string& treePath, const FileInfo& info);
  void removeWatched(const NodePtr& node);
  void watchLoop(lib::watchfs::DirWatcher* dw, std::shared_ptr<WatchQueue> out, WatchOptions opts);
  bool watchVerbose();

  mutable std::shared_mutex mu_;  // guards the tree, Root and subfs
  mutable std::atomic<std::uint64_t> generation_{0};  // see Generation
  std::vector<std::shared_ptr<MemFS>> subfs;
  std::shared_ptr<std::atomic<std::int64_t>> onDemandHeld_ = std::make_shared<std::atomic<std::int64_t>>(0);

  // The running watch. watchMu guards dw, watchopts, watchOut and
  // watchTask; it is never taken while the tree lock is held.
  std::mutex watchMu;
  std::shared_ptr<lib::watchfs::DirWatcher> dw;
  WatchOptions watchopts;
  std::shared_ptr<WatchQueue> watchOut;
  std::jthread watchTask;
};

}  // namespace lib::memfs
