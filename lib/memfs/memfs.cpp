/*
 * Mounts a host directory as a tree of nodes and answers look-ups by path from an index over it.
 * Init compiles the options and scans the root level by level; listing makes the nodes, and
 * scanDir enters them in the index between levels. Get asks the index, then the merged file
 * systems, then, with TryDirect, the host disk, and finally loads content that was put off. A tree
 * lock guards the nodes: look-ups share it, changes hold it exclusively, and helpers such as
 * scanDir, refresh and getLocked expect their caller to hold it already.
 */
#include "lib/memfs/memfs.hpp"

#include <algorithm>
#include <optional>

#include <re2/re2.h>

#include "lib/memfs/internal.hpp"
#include "platform/fmt/ascii.hpp"
#include "platform/fmt/quote.hpp"
#include "platform/sync/parallel.hpp"

namespace lib::memfs {

namespace os = platform::os;
using platform::fail;
using platform::wrap;

namespace {

using os::isDenied;
using os::isNotExist;
using platform::trimSpace;

// Directories are compared by device and inode, so one reached again under another path is still
// recognised.
bool onWalk(const std::vector<Node::DirID>& walk, const Node::DirID& id) {
  return std::find(walk.begin(), walk.end(), id) != walk.end();
}

}  // namespace

// The error code is what lets look-ups tell a missing path, after which they try the next source,
// from a real failure, which they report.
Error ErrNotExist() {
  return Error("file does not exist", std::make_error_code(std::errc::no_such_file_or_directory));
}

// ---- Options --------------------------------------------------------------

Result<void> Options::init() {
  // Only zero takes the default. A negative limit stays as it is, and loadOnDemand then loads
  // nothing.
  if (MaxFileSize == 0) MaxFileSize = defaultMaxFileSize;
  if (!Root.empty() && Root.back() == '/') Root.pop_back();
  if (Root.empty()) Root = ".";
  // Emptied first, so running init again on the same options does not add every pattern twice.
  incRE.clear();
  excRE.clear();
  auto compile = [](const std::string& pattern) -> Result<std::shared_ptr<const re2::RE2>> {
    re2::RE2::Options o;
    // A bad pattern is reported through the returned error, so RE2 need not log it as well.
    o.set_log_errors(false);
    auto re = std::make_shared<const re2::RE2>(pattern, o);
    if (!re->ok()) return fail(re->error());
    return re;
  };
  for (const auto& p : Includes) {
    auto re = compile(p);
    if (!re) return fail(re.error());
    incRE.push_back(std::move(*re));
  }
  for (const auto& p : Excludes) {
    auto re = compile(p);
    if (!re) return fail(re.error());
    excRE.push_back(std::move(*re));
  }
  return {};
}

bool Options::isExcluded(std::string_view sysPath) const {
  for (const auto& re : excRE) {
    // The match is unanchored: the pattern "tmp" also excludes "/srv/tmpfile". Patterns meant for
    // a whole name need their own anchors.
    if (re2::RE2::PartialMatch(sysPath, *re)) return true;
  }
  return false;
}

bool Options::isIncluded(std::string_view sysPath, const FileInfo& info) const {
  // With no include patterns everything is included; exclusion is tested separately by the
  // callers.
  if (incRE.empty()) return true;
  for (const auto& re : incRE) {
    if (re2::RE2::PartialMatch(sysPath, *re)) return true;
  }
  // A directory passes even when no pattern matches it, or the files below would never be reached:
  // with only "\.css$" given, "/srv/theme" must still be entered. A link is judged by its target,
  // and a broken one is left out.
  if (info.isSymlink()) {
    auto target = os::Stat(std::string(sysPath));
    return target && target->isDir();
  }
  return info.isDir();
}

// ---- Mounting -------------------------------------------------------------

Result<std::shared_ptr<MemFS>> MemFS::New(std::shared_ptr<Options> opts) {
  auto fs = std::make_shared<MemFS>();
  fs->Opts = std::move(opts);
  if (auto r = fs->Init(); !r) return fail(wrap("New", r.error()));
  return fs;
}

Result<std::shared_ptr<MemFS>> MemFS::New(Options opts) { return New(std::make_shared<Options>(std::move(opts))); }

Result<void> MemFS::Init() {
  auto lock = Lock();
  if (!Opts) Opts = std::make_shared<Options>();
  if (!PathNodes) PathNodes = NewPathNode();
  // Must come before mount, which needs the cleaned Root and the compiled patterns.
  if (auto r = Opts->init(); !r) return fail(wrap("Init", r.error()));
  if (auto r = mount(); !r) return fail(wrap("Init", r.error()));
  return {};
}

Result<void> MemFS::mount() {
  // A tree that already has a root is kept, so a second Init does not scan again; Remount clears
  // Root to get past this.
  if (Opts->Root.empty() || Root) return {};
  if (!PathNodes) PathNodes = NewPathNode();
  if (auto r = createRoot(); !r) return fail(wrap("mount", r.error()));
  // The root itself starts the walk, so a link leading back to it is recognised as a cycle.
  std::vector<Node::DirID> walk{Root->id_};
  if (auto r = scanDir(Root, walk); !r) return fail(wrap("mount", r.error()));
  return {};
}

Result<void> MemFS::createRoot() {
  const std::string& root = Opts->Root;
  auto st = os::Stat(root);
  if (!st) return fail(wrap("createRoot: " + root, st.error()));
  if (!st->isDir()) return fail("createRoot: " + root + " must be a directory");
  auto node = std::make_shared<Node>();
  node->SysPath = root;
  node->Path = "/";
  node->name_ = "/";
  node->modTime_ = st->modTime;
  node->mode_ = st->mode;
  node->size_ = 0;
  node->id_ = Node::DirID{st->dev, st->ino};
  node->generateFuncName(root);
  // Set only once the host directory has been examined, so after a failure Root stays null and
  // mount can be tried again.
  Root = node;
  PathNodes->Set("/", node);
  return {};
}

// One directory of a scan: its node and the directories from the start
// of the scan down to it (for cycles).
struct MemFS::dirScan {
  NodePtr node;
  std::vector<Node::DirID> walk;
};

// What listing one directory gave: the children made or found, its
// subdirectories to scan next, or the failure.
struct MemFS::dirListing {
  std::vector<NodePtr> children;
  std::vector<dirScan> subdirs;
  std::optional<Error> err;
};

Result<void> MemFS::scanDir(const NodePtr& node, std::vector<Node::DirID>& walk) {
  // Breadth first, a level of directories at a time, the directories of a
  // level listed on several threads: each lists its own directory and
  // touches no other node, and the index is filled here between levels.
  std::vector<dirScan> level{{node, walk}};
  while (!level.empty()) {
    std::vector<dirListing> listed(level.size());
    // The slots are allocated beforehand and each call writes only its own, so the workers need no
    // lock among themselves.
    platform::parallelFor(level.size(), platform::workersFor(level.size(), 4, 8),
                          [&](std::size_t i) { listed[i] = listDir(level[i]); });
    std::vector<dirScan> next;
    // Results are taken in level order, not in the order threads finish, so the same failure is
    // reported each time. Children indexed before a failure stay indexed.
    for (std::size_t i = 0; i < level.size(); ++i) {
      if (listed[i].err) return fail(wrapScans(node, level[i].node, std::move(*listed[i].err)));
      for (const auto& child : listed[i].children) PathNodes->Set(child->Path, child);
      for (auto& sub : listed[i].subdirs) next.push_back(std::move(sub));
    }
    level = std::move(next);
  }
  return {};
}

// The failure in dir as the nested scans from top down to it report it.
Error MemFS::wrapScans(const NodePtr& top, const NodePtr& dir, Error err) {
  // The climb stops at top, not at the root, because a refresh may start its scan further down the
  // tree. It also ends if a parent no longer exists.
  for (NodePtr at = dir; at; at = at == top ? nullptr : at->Parent.lock()) {
    err = wrap("scanDir " + platform::quote(at->SysPath), std::move(err));
  }
  return err;
}

MemFS::dirListing MemFS::listDir(const dirScan& dir) {
  dirListing out;
  const NodePtr& node = dir.node;
  auto entries = os::ReadDir(node->SysPath);
  if (!entries) {
    // A directory that may not be read counts as empty, so it does not stop the scan of the
    // others.
    if (!isDenied(entries.error())) out.err = entries.error();
    return out;
  }
  // Sorting makes the order of the children independent of the order in which the host lists them.
  std::stable_sort(entries->begin(), entries->end(),
                   [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });

  // Children from an earlier scan are found by tree path in O(1).
  Node::ChildIndex existing;
  existing.reserve(node->Childs.size());
  for (const auto& c : node->Childs) {
    if (c) existing.emplace(c->Path, c);
  }

  for (const FileInfo& e : *entries) {
    // A directory already on the current walk (reached again through a
    // symbolic link or a bind mount) would make the scan endless: skip it.
    if (e.isDir() && onWalk(dir.walk, Node::DirID{e.dev, e.ino})) continue;
    // A link's entry carries the link's own inode, so the check above cannot see a cycle through
    // it. For "/srv/a/up" pointing to "/srv", only the target's device and inode match the walk.
    if (e.isSymlink()) {
      auto target = os::Stat(os::Join(node->SysPath, e.name));
      if (target && target->isDir() && onWalk(dir.walk, Node::DirID{target->dev, target->ino})) continue;
    }
    auto child = makeChild(node, e, &existing);
    if (!child) {
      if (isNotExist(child.error())) continue;
      out.err = child.error();
      return out;
    }
    // An empty result is no failure: the entry is left out by the patterns or has gone since it
    // was listed.
    if (!*child) continue;
    out.children.push_back(*child);
    if (!(*child)->IsDir()) continue;
    // Each subdirectory gets its own copy of the walk, holding only its ancestors. Two sibling
    // links to one directory are therefore both scanned, since neither is a cycle.
    dirScan sub{*child, dir.walk};
    sub.walk.push_back((*child)->id_);
    out.subdirs.push_back(std::move(sub));
  }
  return out;
}

Result<NodePtr> MemFS::AddChild(const NodePtr& parent, const FileInfo& info) {
  auto lock = Lock();
  return addChildLocked(parent, info, nullptr);
}

// Adds the index entry that makeChild leaves out; the caller holds the tree lock exclusively.
Result<NodePtr> MemFS::addChildLocked(const NodePtr& parent, const FileInfo& info, const Node::ChildIndex* index) {
  auto child = makeChild(parent, info, index);
  if (child && *child) PathNodes->Set((*child)->Path, *child);
  return child;
}

// Runs on several threads during a scan, so it must not touch the index. It gives a node, an empty
// handle for an entry that is filtered out or has vanished, or an error; callers must test for the
// empty handle.
Result<NodePtr> MemFS::makeChild(const NodePtr& parent, const FileInfo& info, const Node::ChildIndex* index) {
  if (!parent) return NodePtr{};
  std::string sysPath = os::Join(parent->SysPath, info.name);
  if (Opts->isExcluded(sysPath) || !Opts->isIncluded(sysPath, info)) return NodePtr{};
  auto child = parent->addChildIndexed(sysPath, info, contentLimit(), index);
  if (!child) {
    if (isNotExist(child.error())) return NodePtr{};
    return fail(wrap("AddChild " + platform::quote(sysPath), child.error()));
  }
  return child;
}

Result<NodePtr> MemFS::AddFile(std::string_view treePath, std::string_view hostPath) {
  if (treePath.empty()) return NodePtr{};
  auto lock = Lock();
  std::string host(hostPath);
  // Examined before anything is created, so a missing host file leaves no new directories in the
  // tree.
  auto st = os::Stat(host);
  if (!st) return fail(wrap("AddFile", st.error()));
  if (!PathNodes) PathNodes = NewPathNode();

  std::string clean = os::Clean(treePath);
  // Tree paths of added files carry no leading "/"; one given is ignored.
  std::string_view rel = clean;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  // Paths such as "/" and "." name no file and give an empty handle without an error.
  if (rel.empty() || rel == ".") return NodePtr{};
  std::vector<std::string_view> pieces;
  // Splits "a/b/c.txt" into "a", "b" and "c.txt". The pieces are views into clean, which must stay
  // unchanged while they are used.
  for (std::size_t start = 0;;) {
    std::size_t slash = rel.find('/', start);
    pieces.push_back(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }

  // A first-level piece has no dir yet and hangs from the root; without a mounted root it is
  // reachable through the index alone.
  auto attach = [&](const NodePtr& dir, const NodePtr& child) {
    if (dir) {
      dir->Childs.push_back(child);
    } else if (Root) {
      Root->Childs.push_back(child);
    }
  };

  std::string dirPath;
  NodePtr dir;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    // Grows by one piece a round: for "a/b/c.txt" it is "a", then "a/b".
    dirPath = os::Join(dirPath, pieces[i]);
    NodePtr found;
    // Get would take the tree lock that is already held here. Any error counts as not found, and
    // the directory is then created.
    if (auto g = getLocked(dirPath); g) found = *g;
    if (!found) {
      found = std::make_shared<Node>();
      found->SysPath = dirPath;
      found->Path = dirPath;
      found->name_ = std::string(pieces[i]);
      found->mode_ = os::ModeDir;
      if (dir) found->Parent = dir;
      found->generateFuncName(dirPath);
      attach(dir, found);
      PathNodes->Set(dirPath, found);
    }
    dir = found;
  }

  auto file = std::make_shared<Node>();
  file->Path = os::Join(dirPath, pieces.back());
  file->SysPath = host;
  file->name_ = std::string(pieces.back());
  file->modTime_ = st->modTime;
  file->mode_ = st->mode;
  file->size_ = st->size;
  file->id_ = Node::DirID{st->dev, st->ino};
  if (dir) file->Parent = dir;
  file->generateFuncName(file->Path);
  // Content and type are settled before the file is attached, so a failure here leaves no
  // half-made file in the tree, though directories created above remain.
  if (auto r = file->UpdateContent(contentLimit()); !r) return fail(wrap("AddFile", r.error()));
  if (auto r = file->updateContentType(); !r) return fail(wrap("AddFile", r.error()));
  attach(dir, file);
  PathNodes->Set(file->Path, file);
  return file;
}

Result<NodePtr> MemFS::PutMemory(std::string_view treePath, std::string content, Time modTime) {
  std::string path = os::Clean(treePath);
  // Keys made here start with "/", as scanned ones do: "a.txt" is stored as "/a.txt".
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  if (path == "/") return fail("PutMemory: empty path");
  auto lock = Lock();
  if (!PathNodes || !Root) return fail(wrap("PutMemory " + platform::quote(path), ErrNotExist()));
  NodePtr file = PathNodes->Get(path);
  if (file && file->IsDir()) return fail("PutMemory " + platform::quote(path) + ": is a directory");
  if (!file) {
    const std::string dirPath = os::Dir(path);
    // Directories are not created on the way, unlike in AddFile: "/new/a.txt" fails until "/new"
    // is in the tree.
    NodePtr dir = dirPath == "/" ? Root : PathNodes->Get(dirPath);
    if (!dir || !dir->IsDir()) return fail(wrap("PutMemory " + platform::quote(dirPath), ErrNotExist()));
    file = std::make_shared<Node>();
    file->Path = path;
    file->name_ = os::Base(path);
    file->mode_ = 0644;
    // The parent link is weak while Childs owns its nodes, so parent and child do not keep each
    // other alive.
    file->Parent = dir;
    file->generateFuncName(path);
    dir->Childs.push_back(file);
    PathNodes->Set(path, file);
  }
  // No host file: look-ups leave the node as it is (a refresh needs one).
  file->SysPath.clear();
  // Must be read before content is moved away two lines below.
  file->size_ = static_cast<std::int64_t>(content.size());
  file->modTime_ = modTime;
  file->Content = Bytes(std::move(content));
  if (auto r = file->updateContentType(); !r) return fail(wrap("PutMemory", r.error()));
  return file;
}

// ---- Look-up --------------------------------------------------------------

Result<NodePtr> MemFS::Get(std::string_view path) {
  auto found = lookup(path);
  // Runs after lookup has released its lock. If loading does not succeed, the node is still
  // returned, just without content.
  if (found && *found) loadOnDemand(*found);
  return found;
}

// With an on-demand budget, scans are given deferContent instead of the size limit, and
// loadOnDemand applies MaxFileSize itself.
std::int64_t MemFS::contentLimit() const {
  if (!Opts) return 0;
  return Opts->OnDemandBytes > 0 ? deferContent : Opts->MaxFileSize;
}

void MemFS::loadOnDemand(const NodePtr& node) {
  if (!Opts || Opts->OnDemandBytes <= 0) return;
  std::string sysPath;
  std::int64_t size = 0;
  Time modTime{};
  {
    auto lock = RLock();
    // Directories, loaded files, empty files and files held only in memory have nothing to fetch.
    if (node->IsDir() || !node->Content.empty() || node->size_ <= 0 || node->SysPath.empty()) return;
    sysPath = node->SysPath;
    size = node->size_;
    modTime = node->modTime_;
  }
  const std::int64_t limit = Opts->MaxFileSize == 0 ? defaultMaxFileSize : Opts->MaxFileSize;
  // A file that does not fit is left unloaded; nothing is dropped to make room. With a budget of
  // 1000 and 900 held, a file of 100 bytes still loads and one of 101 does not.
  if (limit < 0 || size > limit || OnDemandHeld() + size > Opts->OnDemandBytes) return;
  // Read outside the lock; the bytes are taken only if the node is still
  // the file they were read from.
  auto data = os::ReadFile(sysPath);
  // A different length means the file changed after the node was last updated, so the bytes no
  // longer belong to its recorded size and time.
  if (!data || static_cast<std::int64_t>(data->size()) != size) return;
  auto lock = Lock();
  // Content found here means another thread loaded the file first, and its copy is kept.
  if (!node->Content.empty() || node->size_ != size || node->modTime_ != modTime || node->SysPath != sysPath) return;
  node->Content = Bytes::Counted(std::move(*data), onDemandHeld_);
}

Result<NodePtr> MemFS::lookup(std::string_view path) {
  std::string_view p = trimSpace(path);
  // "/css/" finds "/css", while "/" itself must stay whole.
  if (p != "/" && !p.empty() && p.back() == '/') p.remove_suffix(1);
  // A hit, the common case, copies nothing but the node handle: the index
  // is consulted under the shared tree lock (its own lock nests inside),
  // and the merged file systems are copied only for a miss.
  NodePtr node;
  std::vector<std::shared_ptr<MemFS>> subs;
  {
    auto lock = RLock();
    if (!PathNodes) return fail(wrap("Get " + platform::quote(path), ErrNotExist()));
    if (p.empty()) return fail("Get: empty path");
    node = PathNodes->Get(p);
    if (!node) subs = subfs;
  }

  const bool direct = Opts && Opts->TryDirect;
  if (node) {
    if (direct) refreshNode(node);
    return node;
  }
  for (const auto& sub : subs) {
    // Errors from a merged file system are passed over, so one that fails does not hide a match in
    // the next.
    if (auto r = sub->Get(p); r && *r) return *r;
  }
  // Separates three outcomes: a node, an empty handle for a missing path, and an error for
  // anything else.
  auto tryRefresh = [&](MemFS& fs) -> Result<NodePtr> {
    auto r = fs.refreshShared(p);
    if (r) return *r;
    if (isNotExist(r.error())) return NodePtr{};
    return fail(wrap("Get " + platform::quote(p), r.error()));
  };
  if (direct) {
    auto r = tryRefresh(*this);
    // Both an error and a found node end the look-up; only the empty handle goes on to the next
    // file system.
    if (!r || *r) return r;
  }
  for (const auto& sub : subs) {
    if (!sub->Opts || !sub->Opts->TryDirect) continue;
    auto r = tryRefresh(*sub);
    if (!r || *r) return r;
  }
  return fail(wrap("Get " + platform::quote(p), ErrNotExist()));
}

// The counterpart of lookup for callers that hold the tree lock exclusively. It refreshes through
// update and refresh directly, since refreshShared would lock this tree again; merged file systems
// have their own locks, so refreshShared is right for them.
Result<NodePtr> MemFS::getLocked(std::string_view path) {
  if (!PathNodes) return fail(wrap("Get " + platform::quote(path), ErrNotExist()));
  std::string_view p = trimSpace(path);
  if (p.empty()) return fail("Get: empty path");
  if (p != "/" && p.back() == '/') p.remove_suffix(1);
  const bool direct = Opts && Opts->TryDirect;
  if (NodePtr node = PathNodes->Get(p)) {
    if (direct) {
      std::vector<Node::DirID> walk;
      (void)node->update(nullptr, contentLimit(), Opts.get(), walk);
    }
    return node;
  }
  for (const auto& sub : subfs) {
    if (auto r = sub->Get(p); r && *r) return *r;
  }
  if (direct) {
    auto r = refresh(p);
    if (r) return *r;
    if (!isNotExist(r.error())) return fail(wrap("Get " + platform::quote(p), r.error()));
  }
  for (const auto& sub : subfs) {
    if (!sub->Opts || !sub->Opts->TryDirect) continue;
    auto r = sub->refreshShared(p);
    if (r) return *r;
    if (!isNotExist(r.error())) return fail(wrap("Get " + platform::quote(p), r.error()));
  }
  return fail(wrap("Get " + platform::quote(p), ErrNotExist()));
}

// Every failure comes back as null, not just a missing path, so callers must check the handle.
NodePtr MemFS::MustGet(std::string_view path) {
  auto r = Get(path);
  return r ? *r : nullptr;
}

Result<NodePtr> MemFS::Open(std::string_view path) { return Get(path); }

// Copies the fields under the shared lock and examines the host file without it, so a slow disk
// does not hold up other look-ups.
void MemFS::refreshNode(const NodePtr& node) {
  std::string sysPath;
  FileMode mode = 0;
  Time modTime{};
  std::int64_t size = 0;
  {
    auto lock = RLock();
    sysPath = node->SysPath;
    mode = node->mode_;
    modTime = node->modTime_;
    size = node->size_;
  }
  // Files stored by PutMemory have no host path to compare with.
  if (sysPath.empty()) return;
  auto st = os::Stat(sysPath);
  if (!st) return;  // refresh failures leave the node as it was
  // Nothing changed: the stat was the whole cost.
  if (!st->isDir() && st->mode == mode && st->modTime <= modTime && st->size == size) return;
  // Only directories and files that differ from their node get this far, so an unchanged file
  // never needs the exclusive lock.
  auto lock = Lock();
  std::vector<Node::DirID> walk;
  (void)node->update(&*st, contentLimit(), Opts.get(), walk);
}

// Takes the lock of the file system it is called on, so the caller must not hold that one.
Result<NodePtr> MemFS::refreshShared(std::string_view path) {
  auto lock = Lock();
  return refresh(path);
}

Result<NodePtr> MemFS::refresh(std::string_view path) {
  if (!Root || !PathNodes) return fail(ErrNotExist());
  // The tree path relative to the root; one that climbs above it names
  // nothing, and nothing outside the root is examined.
  std::string rel = os::Clean(path);
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  if (rel.empty() || rel == ".") return fail(ErrNotExist());
  if (rel == ".." || rel.starts_with("../")) return fail(ErrNotExist());
  std::string host = os::Join(Root->SysPath, rel);
  // A path the tree leaves out, or one below such a directory, is never
  // in it: answering so here spares a scan under the write lock, which a
  // client asking for "/.git/config" again and again could otherwise force.
  if (Opts) {
    // Tests each leading part in turn: ".git/config" is checked as ".git" and then whole, the last
    // round being the one without a further slash.
    for (std::size_t slash = rel.find('/');; slash = rel.find('/', slash + 1)) {
      if (Opts->isExcluded(os::Join(Root->SysPath, rel.substr(0, slash)))) return fail(ErrNotExist());
      if (slash == std::string::npos) break;
    }
  }
  // A path absent from the host is answered after this one call, without a scan.
  auto st = os::Stat(host);
  if (!st) return fail(st.error());
  if (Opts && !Opts->isIncluded(host, *st)) return fail(ErrNotExist());

  NodePtr ancestor;
  std::string parent = rel;
  // Climbs to the nearest indexed directory to keep the scan small. For "a/b/c.txt" with only "/a"
  // known, it tries "/a/b", then stops at "/a"; if none is known it starts from the root.
  for (;;) {
    parent = os::Dir(parent);
    if (parent == "." || parent.empty()) {
      ancestor = Root;
      break;
    }
    if (auto n = PathNodes->Get("/" + parent)) {
      ancestor = n;
      break;
    }
  }
  if (!ancestor->IsDir()) return fail(ErrNotExist());
  std::vector<Node::DirID> walk{ancestor->id_};
  if (auto r = scanDir(ancestor, walk); !r) return fail(r.error());
  // The scan reports no single node, so the result is read back from the index. A path the scan
  // skipped is still missing here.
  if (auto n = PathNodes->Get("/" + rel)) return n;
  return fail(ErrNotExist());
}

// ---- Changes --------------------------------------------------------------

Result<void> MemFS::scanRoot() {
  auto lock = Lock();
  if (!Root) return fail(ErrNotExist());
  std::vector<Node::DirID> walk{Root->id_};
  return scanDir(Root, walk);
}

NodePtr MemFS::RemoveChild(const NodePtr& parent, const NodePtr& child) {
  if (!parent || !child) return nullptr;
  auto lock = Lock();
  // The child is matched by handle, not by name, and must be a direct child of parent; otherwise
  // nothing changes and null is returned.
  auto it = std::find(parent->Childs.begin(), parent->Childs.end(), child);
  if (it == parent->Childs.end()) return nullptr;
  parent->Childs.erase(it);
  child->Parent.reset();
  child->Childs.clear();
  if (PathNodes) PathNodes->Delete(child->Path);
  return child;
}

void MemFS::Merge(std::shared_ptr<MemFS> other) {
  if (!other) return;
  // A file system that already reaches this one through its own merged
  // ones would make look-ups recurse without end: it is not merged.
  std::vector<const MemFS*> todo{other.get()};
  // A file system merged along two routes is visited once, which also bounds the search.
  std::vector<const MemFS*> seen;
  while (!todo.empty()) {
    const MemFS* fs = todo.back();
    todo.pop_back();
    if (fs == this) return;
    if (std::find(seen.begin(), seen.end(), fs) != seen.end()) continue;
    seen.push_back(fs);
    // Held for one round only and released before this tree's own lock is taken, so the search
    // never holds two tree locks at once.
    auto lock = fs->RLock();
    for (const auto& sub : fs->subfs) todo.push_back(sub.get());
  }
  auto lock = Lock();
  // Look-ups ask merged file systems in this order, so for a path present in several the one
  // merged first wins.
  subfs.push_back(std::move(other));
}

std::vector<std::string> MemFS::ListNames() const {
  std::shared_ptr<PathNode> index;
  {
    auto lock = RLock();
    // The copied handle keeps the index alive while its paths are collected without the tree lock,
    // even if Remount replaces it meanwhile.
    index = PathNodes;
  }
  return index ? index->Paths() : std::vector<std::string>{};
}

Result<void> MemFS::Remount() {
  auto lock = Lock();
  // Both must go, as mount does nothing while Root is set. Handles given out earlier stay valid
  // but belong to the old tree, and files added by AddFile or PutMemory are lost unless the scan
  // finds them on the host.
  PathNodes.reset();
  Root.reset();
  if (!Opts) Opts = std::make_shared<Options>();
  return mount();
}

void MemFS::Update(const NodePtr& node, const FileInfo* info) {
  if (!node) return;
  auto lock = Lock();
  std::vector<Node::DirID> walk;
  // There is no result to return, so a failure is only logged.
  if (auto r = node->update(info, contentLimit(), Opts.get(), walk); !r) {
    logLine("MemFS.Update " + node->SysPath + ": " + r.error().message());
  }
}

std::string MemFS::MarshalJSON() const {
  auto lock = RLock();
  // An unmounted tree still gives valid JSON.
  if (!Root) return "null";
  return Root->JSON(0, true, true);
}

void MemFS::GenerateIndexHTML(const NodePtr& node) {
  if (!node) return;
  auto lock = Lock();
  node->GenerateIndexHTML();
}

}  // namespace lib::memfs
