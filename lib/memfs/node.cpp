/*
 * Builds in-memory nodes from host files and directories, refreshes them from the host, and
 * presents them through file-like calls, JSON text and an HTML listing. newNode creates a node,
 * loading its bytes through UpdateContent before updateContentType picks a type. update refreshes
 * a node and, for a directory, recurses through updateDirWalk, the two sharing a list of the
 * directory ids being visited. Access-denied failures met while walking below a directory are
 * tolerated, while other failures mostly end the walk. PathNode maps tree paths to nodes; its lock
 * covers the map, not the fields of the nodes.
 */
#include "lib/memfs/node.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "lib/memfs/internal.hpp"
#include "lib/memfs/memfs.hpp"
#include "platform/fmt/html.hpp"
#include "platform/fmt/quote.hpp"
#include "platform/mime/mime.hpp"

namespace lib::memfs {

namespace os = platform::os;
using platform::fail;
using platform::wrap;

// view_ is built from *own_, so own_ must stay declared before view_. The string object itself
// lives on the heap, so view_ stays valid when a Bytes is copied or moved, even for short strings.
Bytes::Bytes(std::string s) : own_(std::make_shared<const std::string>(std::move(s))), view_(*own_) {}

// own_ stays null, so nothing keeps these bytes alive: they must outlive every copy of the result.
Bytes Bytes::Static(std::string_view s) {
  Bytes b;
  b.view_ = s;
  return b;
}

Bytes Bytes::Counted(std::string s, std::shared_ptr<std::atomic<std::int64_t>> held) {
  // The size is taken before s is moved from, and the deleter subtracts this same n, so additions
  // and subtractions balance.
  const auto n = static_cast<std::int64_t>(s.size());
  held->fetch_add(n, std::memory_order_relaxed);
  Bytes b;
  // The deleter runs when the last copy lets go. It holds its own reference to the counter, so the
  // counter outlives the bytes even if the caller drops it first.
  b.own_ = std::shared_ptr<const std::string>(new std::string(std::move(s)), [held = std::move(held), n](const std::string* p) {
    held->fetch_sub(n, std::memory_order_relaxed);
    delete p;
  });
  b.view_ = *b.own_;
  return b;
}

// Works byte by byte: "/a/b-1.txt" gives "generate__a_b_1_txt", and a two-byte UTF-8 character
// gives two underscores.
std::string mangleFuncName(std::string_view path) {
  std::string out = "generate_";
  out.reserve(out.size() + path.size());
  for (char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out.push_back(keep ? c : '_');
  }
  return out;
}

namespace {

// IsEOF recognises this error by its exact text and its lack of a code, so the two must change
// together.
Error eofError() { return Error("EOF"); }

using os::isDenied;
using os::isNotExist;

}  // namespace

// Follows the causes down to the innermost error, because Read wraps the end marker. The code test
// keeps a system error that carries the same text from counting as end of input.
bool Node::IsEOF(const Error& err) {
  const Error* e = &err;
  while (e->cause() != nullptr) e = e->cause();
  return e->message() == "EOF" && !e->code();
}

Result<NodePtr> Node::NewNode(const NodePtr& parent, const FileInfo* info, std::int64_t maxFileSize) {
  if (info == nullptr) return NodePtr{};
  if (!parent) return fail("NewNode: no parent node");
  return newNode(*parent, parent, *info, maxFileSize);
}

// parent is used only to join the two paths; parentRef is what the node stores. A symbolic link
// keeps its own name and path but takes mode, time, size and identity from its target.
Result<NodePtr> Node::newNode(const Node& parent, std::weak_ptr<Node> parentRef, const FileInfo& info0,
                              std::int64_t maxFileSize) {
  const FileInfo* info = &info0;
  auto node = std::make_shared<Node>();
  node->SysPath = os::Join(parent.SysPath, info->name);
  node->Path = os::Join(parent.Path, info->name);
  node->name_ = info->name;
  node->Parent = std::move(parentRef);
  node->generateFuncName(node->SysPath);

  FileInfo fi = *info;
  if (fi.isSymlink()) {
    // A link whose target is gone fails here; updateDirWalk skips such an entry when the cause is
    // not-exist or access denied.
    auto target = os::Stat(node->SysPath);
    if (!target) return fail(wrap("NewNode", target.error()));
    fi = *target;
  }
  node->mode_ = fi.mode;
  node->modTime_ = fi.modTime;
  node->id_ = DirID{fi.dev, fi.ino};
  if (node->IsDir()) {
    node->size_ = 0;
    return node;
  }
  node->size_ = fi.size;
  // size_ must already be set, since UpdateContent decides by it. Loading comes before typing so
  // that updateContentType can sniff the bytes in memory instead of opening the file again.
  if (auto r = node->UpdateContent(maxFileSize); !r) return fail(wrap("NewNode", r.error()));
  if (auto r = node->updateContentType(); !r) return fail(wrap("NewNode", r.error()));
  return node;
}

void Node::AddChild(const NodePtr& child) {
  if (!child) return;
  if (child->modTime_ == Time{}) {
    child->modTime_ = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  Childs.push_back(child);
  // The node must already be owned by a shared_ptr; otherwise weak_from_this gives an empty
  // reference and the child looks parentless.
  child->Parent = weak_from_this();
}

NodePtr Node::Child(std::string_view name) const {
  for (const auto& c : Childs) {
    if (c && c->name_ == name) return c;
  }
  return nullptr;
}

FileInfo Node::Stat() const {
  FileInfo fi;
  fi.name = name_;
  fi.size = size_;
  fi.mode = mode_;
  fi.modTime = modTime_;
  fi.dev = id_.dev;
  fi.ino = id_.ino;
  return fi;
}

void Node::SetModTimeUnix(std::int64_t sec, std::int64_t nsec) { modTime_ = os::timeFromUnix(sec, nsec); }

Result<std::size_t> Node::Read(std::span<char> buf) {
  // An empty buffer yields 0 even at the end, so 0 does not signal end of input; the error does.
  if (buf.empty()) return std::size_t{0};
  const auto len = static_cast<std::int64_t>(Content.size());
  // Both the recorded size and the held bytes bound the offset. With 10 bytes held, size 10,
  // offset 8 and a buffer of 4, two bytes are copied and the next call reports the end. A file
  // whose content is not held reports the end at once.
  if (off_ < size_ && off_ < len) {
    auto n = std::min<std::int64_t>(len - off_, static_cast<std::int64_t>(buf.size()));
    std::copy_n(Content.data() + off_, n, buf.data());
    off_ += n;
    return static_cast<std::size_t>(n);
  }
  return fail(wrap("Read", eofError()));
}

Result<std::int64_t> Node::Seek(std::int64_t offset, int whence) {
  std::int64_t pos = 0;
  switch (whence) {
    case 0: pos = offset; break;
    case 1: pos = off_ + offset; break;
    case 2: pos = size_ + offset; break;
    default: return fail("Seek: invalid whence");
  }
  // A refused seek leaves off_ unchanged. Positions beyond the end are accepted, and Read then
  // reports the end. With size 10, offset -3 from the end gives 7.
  if (pos < 0) return fail("Seek: invalid offset");
  off_ = pos;
  return pos;
}

Result<std::vector<NodePtr>> Node::Readdir(int count) {
  if (!IsDir()) return std::vector<NodePtr>{};
  const auto n = static_cast<std::int64_t>(Childs.size());
  if (count > 0 && count < n) {
    // off_ may lie past the list after a Seek or after children were removed, so it is checked
    // before it is used as an iterator offset. Five children read two at a time come as 2, 2, 1,
    // then an empty list.
    if (off_ >= n) return std::vector<NodePtr>{};
    auto end = std::min<std::int64_t>(off_ + count, n);
    std::vector<NodePtr> out(Childs.begin() + off_, Childs.begin() + end);
    off_ = end;
    return out;
  }
  off_ = 0;
  return Childs;
}

Result<void> Node::Close() {
  off_ = 0;
  return {};
}

Result<void> Node::Save(std::string content) {
  // Without O_CREAT a missing file is an error rather than being created. The node's own fields
  // change only after the close succeeds.
  int fd = ::open(SysPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return fail(wrap("Save", platform::pathError("open", SysPath, errno)));
  std::string_view rest = content;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      int err = errno;
      ::close(fd);
      return fail(wrap("Save", platform::pathError("write", SysPath, err)));
    }
    // write may accept only part of the data, so the loop continues with what remains.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(wrap("Save", platform::pathError("close", SysPath, errno)));
  // The size is read before content is moved away on the next line.
  size_ = static_cast<std::int64_t>(content.size());
  Content = Bytes(std::move(content));
  modTime_ = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return {};
}

Result<void> Node::Update(const FileInfo* info, std::int64_t maxFileSize) {
  // The walk starts empty because update pushes this directory's own id.
  std::vector<DirID> walk;
  return update(info, maxFileSize, nullptr, walk);
}

Result<void> Node::update(const FileInfo* info, std::int64_t maxFileSize, const Options* filter,
                          std::vector<DirID>& walk) {
  FileInfo fi;
  if (info == nullptr) {
    auto st = os::Stat(SysPath);
    if (!st) return fail(wrap("Node.Update " + SysPath, st.error()));
    fi = std::move(*st);
  } else {
    fi = *info;
  }
  if (fi.mode != mode_) mode_ = fi.mode;
  // A file counts as changed when its time is later or its size differs: growing from 10 to 12
  // bytes under the same time is a change, an earlier time with equal size is not.
  const bool changed = fi.modTime > modTime_ || (!fi.isDir() && fi.size != size_);
  if (!fi.isDir() && !changed) return {};
  modTime_ = fi.modTime;
  if (fi.isDir()) {
    // Device and inode both zero mean the information carries no identity, so the known id is kept
    // for cycle detection.
    if (fi.dev != 0 || fi.ino != 0) id_ = DirID{fi.dev, fi.ino};
    // The id is on the list only while this directory is being walked, so the list holds just the
    // chain of open directories. The pop comes before the error test so that a failure leaves the
    // list balanced.
    walk.push_back(id_);
    auto r = updateDirWalk(maxFileSize, filter, walk);
    walk.pop_back();
    if (!r) return fail(wrap("Node.Update " + SysPath, r.error()));
    return {};
  }
  size_ = fi.size;
  if (auto r = UpdateContent(maxFileSize); !r) return fail(wrap("Node.Update " + SysPath, r.error()));
  return {};
}

namespace {
// Whether a file of this size has its content held under the limit.
bool holdsContent(std::int64_t size, std::int64_t maxFileSize) {
  if (maxFileSize < 0) return false;
  // Zero selects the default, and the limit is inclusive: 5242880 bytes are held, 5242881 are not.
  if (maxFileSize == 0) maxFileSize = defaultMaxFileSize;
  return size <= maxFileSize;
}
}  // namespace

bool Node::UpdateWritten(const FileInfo& fi, std::string content, std::int64_t maxFileSize) {
  // Every refusal comes before the first assignment, which is how a false result leaves the node
  // untouched.
  if (fi.isDir() || IsDir() || fi.size <= 0 || static_cast<std::size_t>(fi.size) != content.size()) return false;
  if (!holdsContent(fi.size, maxFileSize)) return false;
  if (fi.mode != mode_) mode_ = fi.mode;
  // Uses the same change test as update; when it finds no change, the passed bytes are discarded
  // and the result is still true.
  if (fi.modTime > modTime_ || fi.size != size_) {
    modTime_ = fi.modTime;
    size_ = fi.size;
    Content = Bytes(std::move(content));
  }
  return true;
}

Result<void> Node::UpdateContent(std::int64_t maxFileSize) {
  // deferContent is itself negative, so it must be tested before the general negative case, which
  // returns without dropping the held bytes.
  if (maxFileSize == deferContent) {
    Content = Bytes();
    return {};
  }
  if (maxFileSize < 0) return {};
  if (!holdsContent(size_, maxFileSize)) {
    // A file that outgrew the limit is read from the host from now on;
    // keeping what was held would serve its old bytes.
    Content = Bytes();
    return {};
  }
  if (size_ == 0) {
    Content = Bytes();
    return {};
  }
  auto data = os::ReadFile(SysPath);
  // A failed read returns before Content is assigned, so the earlier bytes stay.
  if (!data) return fail(wrap("UpdateContent", data.error()));
  Content = Bytes(std::move(*data));
  return {};
}

// Tries the cheapest source first: the extension, then bytes already held, then the empty-file
// default, and last the start of the host file. An extension with no known type falls through to
// the later steps.
Result<void> Node::updateContentType() {
  std::string ext = os::Ext(name_);
  if (!ext.empty()) {
    ContentType = platform::mime::TypeByExtension(ext);
    if (!ContentType.empty()) return {};
  }
  if (!Content.empty()) {
    ContentType = platform::mime::DetectContentType(Content.view());
    return {};
  }
  if (size_ == 0) {
    ContentType = "text/plain";
    return {};
  }
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO with no writer.
  int fd = ::open(SysPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(wrap("updateContentType", platform::pathError("open", SysPath, errno)));
  char buf[platform::mime::sniffLen];
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it repeats until the buffer is full or the file
  // ends.
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(wrap("updateContentType", platform::pathError("read", SysPath, err)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  ContentType = platform::mime::DetectContentType(std::string_view(buf, got));
  return {};
}

Result<void> Node::updateDir(std::int64_t maxFileSize) {
  // Unlike update, updateDirWalk does not push the directory's own id, so it is put on the list
  // here.
  std::vector<DirID> walk{id_};
  return updateDirWalk(maxFileSize, nullptr, walk);
}

// Rebuilds Childs from a fresh listing, reusing nodes by name so that pointers held elsewhere stay
// current. Children no longer listed, or rejected by the filter, drop out. File nodes already
// present are kept as they are; only directories are refreshed further.
Result<void> Node::updateDirWalk(std::int64_t maxFileSize, const Options* filter, std::vector<DirID>& walk) {
  std::unordered_map<std::string_view, NodePtr> byName;
  byName.reserve(Childs.size());
  for (const auto& c : Childs) {
    if (c) byName.emplace(c->name_, c);
  }
  auto entries = os::ReadDir(SysPath);
  if (!entries) {
    // A directory that may not be listed keeps its present children, since Childs has not been
    // touched yet.
    if (isDenied(entries.error())) return {};
    return fail(wrap(platform::quote(SysPath), entries.error()));
  }
  std::stable_sort(entries->begin(), entries->end(),
                   [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  // byName refers to names owned by the old children: keep them alive.
  std::vector<NodePtr> old = std::move(Childs);
  Childs.clear();
  for (const FileInfo& e : *entries) {
    std::string childSys = os::Join(SysPath, e.name);
    if (filter != nullptr && (filter->isExcluded(childSys) || !filter->isIncluded(childSys, e))) continue;
    NodePtr child;
    if (auto it = byName.find(e.name); it != byName.end()) {
      child = it->second;
      byName.erase(it);
    } else {
      auto made = newNode(*this, weak_from_this(), e, maxFileSize);
      if (!made) {
        // One unreadable or vanished entry, or a dangling link, is left out without ending the
        // walk.
        if (isDenied(made.error()) || isNotExist(made.error())) continue;
        return fail(made.error());
      }
      child = std::move(*made);
      child->SysPath = childSys;
    }
    if (!child->IsDir()) {
      Childs.push_back(std::move(child));
      continue;
    }
    // Stat follows links, so a linked directory shows its target's identity, which the cycle test
    // below needs.
    auto st = os::Stat(child->SysPath);
    if (!st) {
      if (isNotExist(st.error())) continue;  // vanished since the listing
      if (!isDenied(st.error())) return fail(wrap("Node.Update " + child->SysPath, st.error()));
      Childs.push_back(std::move(child));
      continue;
    }
    // A directory already on this walk (a symbolic-link cycle) is skipped.
    if (st->isDir() && std::find(walk.begin(), walk.end(), DirID{st->dev, st->ino}) != walk.end()) continue;
    Childs.push_back(child);
    // Passing the information just taken saves a second stat. Denial deeper down is ignored, and
    // the child stays listed.
    if (auto r = child->update(&*st, maxFileSize, filter, walk); !r && !isDenied(r.error())) return fail(r.error());
  }
  return {};
}

Result<NodePtr> Node::addChild(const std::string& sysPath, const FileInfo& info, std::int64_t maxFileSize) {
  return addChildIndexed(sysPath, info, maxFileSize, nullptr);
}

// A child already at the tree path is returned unchanged, with info unused. The index replaces the
// linear scan and is trusted alone; it is const here, so a node created by this call is not added
// to it.
Result<NodePtr> Node::addChildIndexed(const std::string& sysPath, const FileInfo& info, std::int64_t maxFileSize,
                                      const ChildIndex* existing) {
  std::string treePath = os::Join(Path, info.name);
  if (existing != nullptr) {
    if (auto it = existing->find(treePath); it != existing->end()) return it->second;
  } else {
    for (const auto& c : Childs) {
      if (c && c->Path == treePath) return c;
    }
  }
  auto made = newNode(*this, weak_from_this(), info, maxFileSize);
  if (!made) return fail(made.error());
  if (!*made) return NodePtr{};
  (*made)->SysPath = sysPath;
  Childs.push_back(*made);
  return *made;
}

void Node::generateFuncName(std::string_view path) { GenFuncName = mangleFuncName(path); }

// ---- JSON form ------------------------------------------------------------

void Node::appendJSON(std::string& out, int depth, bool withContent, bool withModTime) const {
  out += "{\"path\":";
  appendJSONString(out, Path);
  out += ",\"name\":";
  appendJSONString(out, name_);
  out += ",\"content_type\":";
  appendJSONString(out, ContentType);
  out += ',';
  if (withModTime) {
    fmt::format_to(std::back_inserter(out), "\"mod_time\":{},", os::unixSeconds(modTime_));
  }
  out += "\"mode_string\":";
  appendJSONString(out, os::modeString(mode_));
  fmt::format_to(std::back_inserter(out), ",\"size\":{},\"is_dir\":{},", size_, IsDir() ? "true" : "false");
  // Directories carry no content field, so a generated index page is not written out. For a file
  // whose bytes are not held, the field is empty while size keeps its value.
  if (withContent && !IsDir()) {
    out += "\"content\":\"";
    appendBase64(out, Content.view());
    out += "\",";
  }
  out += "\"childs\":";
  // Depth 0 still writes the direct children, each with null for its own; depth 1 goes one level
  // further.
  if (depth < 0) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = 0; i < Childs.size(); ++i) {
      if (i > 0) out += ',';
      if (Childs[i]) {
        Childs[i]->appendJSON(out, depth - 1, withContent, withModTime);
      } else {
        out += "null";
      }
    }
    out += ']';
  }
  out += '}';
}

std::string Node::JSON(int depth, bool withContent, bool withModTime) const {
  std::string out;
  appendJSON(out, depth, withContent, withModTime);
  return out;
}

std::string Node::MarshalJSON() const { return JSON(0, true, true); }

// ---- Directory index page -------------------------------------------------

void Node::GenerateIndexHTML() {
  if (!IsDir()) return;
  std::string page =
      "<!DOCTYPE html><html>\n<head>\n<meta name=\"viewport\" content=\"width=device-width\">\n<style>\n"
      "body{font-family:monospace; white-space:pre;}\n</style>\n</head>\n<body>\n";
  page += "<h3>Index of ";
  platform::appendHTML(page, name_);
  page += "</h3>\n";
  // A node without a living parent, such as the root, gets no link upwards.
  if (!Parent.expired()) page += "<div><a href='..'>..</a></div><br/>\n";
  for (const auto& c : Childs) {
    if (!c) continue;
    // floor drops the fraction and rounds down before the epoch too, so -1.5 seconds becomes -2.
    auto secs = std::chrono::floor<std::chrono::seconds>(c->modTime_);
    fmt::format_to(std::back_inserter(page), "<div>{} <tt>{:12d}</tt> {:%Y-%m-%dT%H:%M:%S}Z <a href=\"",
                   os::modeString(c->mode_), c->size_, secs);
    platform::appendHTML(page, c->Path);
    page += "\">";
    platform::appendHTML(page, c->name_);
    page += "</a></div><br/>\n";
  }
  page += "</body></html>\n";
  ContentType = "text/html; charset=utf-8";
  // Read stops at size_, and a directory otherwise has size 0, so the page can be read only once
  // its length is recorded.
  size_ = static_cast<std::int64_t>(page.size());
  Content = Bytes(std::move(page));
}

// ---- PathNode -------------------------------------------------------------

NodePtr PathNode::Get(std::string_view path) const {
  std::shared_lock lock(mu);
  // The transparent hash and comparison allow a look-up by string_view without building a
  // std::string.
  auto it = v.find(path);
  return it == v.end() ? nullptr : it->second;
}

void PathNode::Set(std::string_view path, NodePtr node) {
  if (path.empty() || !node) return;
  std::lock_guard lock(mu);
  auto it = v.find(path);
  if (it != v.end()) {
    it->second = std::move(node);
  } else {
    v.emplace(std::string(path), std::move(node));
  }
}

void PathNode::Delete(std::string_view path) {
  std::lock_guard lock(mu);
  // Erasing through the iterator avoids building a std::string key; an unknown path does nothing.
  if (auto it = v.find(path); it != v.end()) v.erase(it);
}

std::vector<std::string> PathNode::Paths() const {
  std::vector<std::string> out;
  {
    std::shared_lock lock(mu);
    out.reserve(v.size());
    for (const auto& [k, n] : v) out.push_back(k);
  }
  // Only the copying needs the lock; sorting the private list happens after it is released.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<NodePtr> PathNode::Nodes() const {
  std::shared_lock lock(mu);
  std::vector<NodePtr> out;
  out.reserve(v.size());
  for (const auto& [k, n] : v) out.push_back(n);
  return out;
}

std::string PathNode::MarshalJSON() const {
  std::shared_lock lock(mu);
  // Pointers into the map avoid copying keys and nodes. They stay valid because the shared lock is
  // held to the end, which keeps Set and Delete out.
  std::vector<const std::pair<const std::string, NodePtr>*> entries;
  entries.reserve(v.size());
  for (const auto& e : v) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    appendJSONString(out, entries[i]->first);
    out += ':';
    // No null test is needed because Set, the only method that inserts, refuses null nodes.
    entries[i]->second->appendJSON(out, 0, true, true);
  }
  out += '}';
  return out;
}

std::shared_ptr<PathNode> NewPathNode() { return std::make_shared<PathNode>(); }

}  // namespace lib::memfs
