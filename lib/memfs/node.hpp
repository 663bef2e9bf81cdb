// In-memory file nodes: one file or directory of a MemFS, with its host
// path, tree path, metadata, content and children, and the PathNode index
// from tree path to node.
//
// Thread safety
// -------------
// A Node has no lock of its own. Every node that belongs to a MemFS is
// guarded by that file system's reader-writer lock (MemFS::RLock/Lock, see
// memfs.hpp): MemFS operations take it themselves; code that reads node
// fields after a look-up (Content, ContentType, Size, ModTime, Mode, Childs,
// Parent) holds MemFS::RLock() while it reads, and code that changes a node
// outside MemFS (GenerateIndexHTML, Save, the setters) holds MemFS::Lock().
// Content is a Bytes handle: copying it under the lock keeps the bytes alive
// and unchanged after the lock is released (a later update swaps in a new
// buffer, it never writes into the old one), so serving a body needs no copy.
// The reader-offset operations (Read, Seek, Readdir, Close) share one offset:
// one caller at a time per node. A node that belongs to no MemFS (being
// built, or detached) is owned by whoever holds it.
//
// PathNode serialises every operation on its own mutex. Lock order: a
// MemFS lock may be held while calling PathNode; never the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/os/os.hpp"

namespace lib::memfs {

using platform::Error;
using platform::Result;
using platform::os::FileInfo;
using platform::os::FileMode;
using platform::os::Time;

// The default content-holding limit: 5 MiB.
inline constexpr std::int64_t defaultMaxFileSize = 5242880;
// A content limit that holds nothing for now: the bytes of a file are
// dropped and read again on demand (MemFS::Get with Options::OnDemandBytes).
inline constexpr std::int64_t deferContent = INT64_MIN;

// An immutable, shared byte buffer. Copies share the bytes (one reference
// count, no byte copy); the bytes never change once the buffer is made.
// A default Bytes is empty.
class Bytes {
 public:
  Bytes() = default;
  // Takes ownership of the string.
  explicit Bytes(std::string s);
  // Refers to bytes with static storage (a string literal) without copying.
  static Bytes Static(std::string_view s);
  // Takes ownership of the string and adds its size to held for as long
  // as any copy lives.
  static Bytes Counted(std::string s, std::shared_ptr<std::atomic<std::int64_t>> held);

  std::string_view view() const { return view_; }
  const char* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  operator std::string_view() const { return view_; }
  // How many Bytes share these bytes (0 for static bytes, which nobody owns).
  long owners() const { return own_.use_count(); }
  friend bool operator==(const Bytes& a, const Bytes& b) { return a.view_ == b.view_; }
  friend bool operator==(const Bytes& a, std::string_view b) { return a.view_ == b; }

 private:
  std::shared_ptr<const std::string> own_;
  std::string_view view_;
};

class Node;
class MemFS;
struct Options;
using NodePtr = std::shared_ptr<Node>;

// One file or directory. Nodes are always held by std::shared_ptr (make them
// with std::make_shared<Node>()); Parent is a non-owning back reference.
class Node : public std::enable_shared_from_this<Node> {
 public:
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  std::weak_ptr<Node> Parent;    // the directory holding this node; empty for the root
  std::string SysPath;           // host path, joined from the mounted root
  std::string Path;              // slash-separated tree path; "/" for the root
  std::string ContentType;       // MIME type, possibly with parameters
  std::string GenFuncName;       // generator function name in generated source
  std::vector<NodePtr> Childs;   // children in the order they were added
  Bytes Content;                 // the file's bytes when held in memory

  // Creates a child description of parent from host file information
  // (symbolic links followed). Null info gives a null node and no error.
  // Content is loaded per the size limit and the content type set; the node
  // is not attached to parent.Childs.
  static Result<NodePtr> NewNode(const NodePtr& parent, const FileInfo* info, std::int64_t maxFileSize);

  // Appends child (no duplicate check) and makes this node its parent; an
  // unset child modification time becomes the current time.
  void AddChild(const NodePtr& child);
  // The first child whose name equals name byte for byte, or null.
  NodePtr Child(std::string_view name) const;

  bool IsDir() const { return (mode_ & platform::os::ModeDir) != 0; }
  const std::string& Name() const { return name_; }
  FileMode Mode() const { return mode_; }
  Time ModTime() const { return modTime_; }
  std::int64_t Size() const { return size_; }
  // Host-specific data of the file information: the node itself.
  const Node* Sys() const { return this; }
  // The node as file information.
  FileInfo Stat() const;

  void SetModTime(Time t) { modTime_ = t; }
  // Seconds and nanoseconds since the Unix epoch; nanoseconds outside
  // 0..999,999,999 carry into the seconds.
  void SetModTimeUnix(std::int64_t sec, std::int64_t nsec);
  void SetMode(FileMode mode) { mode_ = mode; }
  void SetName(std::string name) { name_ = std::move(name); }
  void SetSize(std::int64_t size) { size_ = size; }

  // Reads from Content at the current offset; end of content fails with
  // "Read: EOF" (platform::is(err, ...) does not apply: test IsEOF).
  Result<std::size_t> Read(std::span<char> buf);
  // whence 0 start, 1 current, 2 end. "Seek: invalid whence",
  // "Seek: invalid offset".
  Result<std::int64_t> Seek(std::int64_t offset, int whence);
  // count > 0: the next count children from the offset; otherwise all.
  Result<std::vector<NodePtr>> Readdir(int count);
  // Resets the offset.
  Result<void> Close();

  // Writes content to the existing host file and adopts it ("Save: ...").
  Result<void> Save(std::string content);
  // Refreshes the node from the host (info null: stat SysPath). Directories
  // are re-listed on every call. "Node.Update <SysPath>: <cause>".
  Result<void> Update(const FileInfo* info, std::int64_t maxFileSize);
  // Refreshes a file node as Update would with the file's information, for
  // a caller that has just written the file and holds its bytes: they
  // become the content instead of being read back. False, with nothing
  // changed, when the bytes cannot stand in for reading: a directory, an
  // empty file, a size other than the info's, or a file beyond the size
  // limit.
  bool UpdateWritten(const FileInfo& info, std::string content, std::int64_t maxFileSize);
  // Loads or drops Content according to the size limit (0: 5 MiB,
  // deferContent: drop it, negative: never hold content).
  Result<void> UpdateContent(std::int64_t maxFileSize);

  // JSON text of the node: depth < 0 writes "childs":null; each level of
  // children is written with depth - 1.
  std::string JSON(int depth, bool withContent, bool withModTime) const;
  // JSON(0, true, true).
  std::string MarshalJSON() const;
  // For a directory: makes Content an HTML listing of its children and
  // ContentType "text/html; charset=utf-8". Changes the node: hold
  // MemFS::Lock() or call MemFS::GenerateIndexHTML.
  void GenerateIndexHTML();

  // True when err is the end-of-input failure of Read.
  static bool IsEOF(const Error& err);

  // Identity of a host file (device and inode), to detect symbolic-link
  // cycles and the generator's own output.
  struct DirID {
    std::uint64_t dev = 0, ino = 0;
    bool operator==(const DirID&) const = default;
  };

 private:
  friend class MemFS;
  friend class PathNode;
  friend struct NodeTestPeer;

  // Children by tree path, for scans of large directories.
  using ChildIndex = std::unordered_map<std::string_view, NodePtr>;

  static Result<NodePtr> newNode(const Node& parent, std::weak_ptr<Node> parentRef, const FileInfo& info,
                                 std::int64_t maxFileSize);
  Result<NodePtr> addChild(const std::string& sysPath, const FileInfo& info, std::int64_t maxFileSize);
  Result<NodePtr> addChildIndexed(const std::string& sysPath, const FileInfo& info, std::int64_t maxFileSize,
                                  const ChildIndex* existing);
  Result<void> updateContentType();
  Result<void> updateDir(std::int64_t maxFileSize);
  void generateFuncName(std::string_view path);

  // Update and updateDir with the file system's patterns (null: none) and
  // the directories on the current walk.
  Result<void> update(const FileInfo* info, std::int64_t maxFileSize, const Options* filter,
                      std::vector<DirID>& walk);
  Result<void> updateDirWalk(std::int64_t maxFileSize, const Options* filter, std::vector<DirID>& walk);
  void appendJSON(std::string& out, int depth, bool withContent, bool withModTime) const;

  Time modTime_{};
  std::string name_;
  std::int64_t size_ = 0;
  std::int64_t off_ = 0;
  FileMode mode_ = 0;
  DirID id_;  // host identity (directories), from the last information taken
};

// "generate_" followed by path with every byte other than an ASCII letter or
// digit replaced by "_".
std::string mangleFuncName(std::string_view path);

// The index from tree path to node; every operation holds mu, look-ups
// shared so that concurrent readers never wait for each other.
class PathNode {
 public:
  // The node at path, or null.
  NodePtr Get(std::string_view path) const;
  // Stores node under path (replacing); nothing for an empty path or null node.
  void Set(std::string_view path, NodePtr node);
  void Delete(std::string_view path);
  // All paths, ascending by byte order.
  std::vector<std::string> Paths() const;
  // All nodes, in no particular order.
  std::vector<NodePtr> Nodes() const;
  // {"<path>":<node JSON>,...} in path order, the index locked throughout.
  // It reads the nodes: hold the file system's RLock() around it.
  std::string MarshalJSON() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::shared_mutex mu;  // guards v
  std::unordered_map<std::string, NodePtr, Hash, std::equal_to<>> v;
};

std::shared_ptr<PathNode> NewPathNode();

}  // namespace lib::memfs
