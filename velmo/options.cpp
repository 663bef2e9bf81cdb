#include "velmo/options.hpp"

#include <dirent.h>
#include <re2/re2.h>

#include <cerrno>

#include <algorithm>
#include <mutex>
#include <utility>

#include "lib/highlight/highlight.hpp"
#include "platform/fmt/ascii.hpp"
#include "platform/log/log.hpp"
#include "platform/sync/parallel.hpp"
#include "velmo/page_sources.hpp"

namespace velmo {

namespace {

// Markup sources (one pattern per markup extension, ".*\.adoc$") and
// dot-named paths are neither served nor embedded. The last pattern is the
// dot-path pattern of the root "."; every initialisation replaces it with
// the one of its own root, since the patterns are matched against paths
// joined with the root.
std::vector<std::string> builtinExcludes() {
  std::vector<std::string> patterns;
  for (const markup& m : markups()) patterns.push_back(".*\\" + std::string(m.ext) + "$");
  patterns.emplace_back(R"((^|/)\.)");
  return patterns;
}

std::mutex excludesMu;  // guards excludes
std::vector<std::string> excludes = builtinExcludes();

// Fills an empty option (appending, which also keeps GCC 12's -Wrestrict
// false positive on assigning a literal to an empty string away).
void setDefault(std::string& option, std::string_view value) {
  if (option.empty()) option.append(value);
}

struct DirID {
  std::uint64_t dev, ino;
  bool operator==(const DirID&) const = default;
};

bool isMarkupName(std::string_view name) { return markupKindOf(name) != markupKindOther; }

// The path of an entry of an already clean directory path: what Join
// gives for a plain name, without cleaning the whole path again.
std::string childPath(const std::string& cleanDir, std::string_view name) {
  if (cleanDir == ".") return std::string(name);
  std::string p;
  p.reserve(cleanDir.size() + 1 + name.size());
  p.append(cleanDir);
  if (!cleanDir.ends_with('/')) p.push_back('/');
  p.append(name);
  return p;
}

// Whether a directory entry is the new file of a page write that may
// have been left behind (see platform::os::RemoveStaleTemporary).
bool isPageTemporary(std::string_view name, unsigned char type) {
  if (type != DT_REG && type != DT_UNKNOWN) return false;
  auto dest = platform::os::TemporaryDestination(name);
  return dest && dest->ends_with(".html");
}

// One directory of a level, listed: the entries worth a look, in the order
// the system yields them. The directory stays open until the level's
// entries have been looked at through it.
struct listedDir {
  DIR* dir = nullptr;
  std::string cleanDir;
  std::vector<std::string> names;        // entries to look at
  std::vector<std::string> temporaries;  // stale page writes, maybe
  std::vector<std::string> logLines;     // printed in walk order
  Result<void> status;

  listedDir() = default;
  listedDir(const listedDir&) = delete;
  listedDir& operator=(const listedDir&) = delete;
  ~listedDir() {
    if (dir != nullptr) ::closedir(dir);
  }
  int fd() const { return ::dirfd(dir); }
};

// Lists one directory into out. Entries the listing already rules out by the type
// it carries (the pages and images beside the sources) cost no path, no
// match and no system call. With sweep, the names of page writes that may
// have been left behind are kept as well.
void listDir(listedDir& out, const std::string& path, const std::vector<Pattern>& patterns, bool sweep) {
  out.dir = ::opendir(path.c_str());
  if (out.dir == nullptr) {
    // A directory that cannot be opened holds no markup as far as the
    // operations are concerned.
    out.logLines.push_back("listFileMarkups: " + platform::pathError("open", path, errno).message());
    return;
  }
  out.cleanDir = platform::os::Clean(path);
  for (;;) {
    errno = 0;
    const struct dirent* ent = ::readdir(out.dir);
    if (ent == nullptr) break;
    const std::string_view name = ent->d_name;
    const unsigned char type = ent->d_type;
    if (name == "." || name == "..") continue;
    if (sweep && isPageTemporary(name, type)) out.temporaries.emplace_back(name);
    if (type == DT_DIR && name.starts_with(".")) continue;
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN && !isMarkupName(name)) continue;
    if (!patterns.empty() && isExcluded(childPath(out.cleanDir, name), patterns)) continue;
    out.names.emplace_back(name);
  }
  if (errno != 0) {
    out.status = platform::fail(platform::wrap("listFileMarkups", platform::pathError("readdirent", path, errno)));
  }
}

// What looking at one listed entry found.
struct lookedEntry {
  enum Kind { skipped, directory, source, logged, failed } kind = skipped;
  FileInfo info;        // a directory's (a link's target's)
  FileMarkupPtr markup; // a source's record
  std::string line;     // logged: the line
  Error error;          // failed: the walk's error
};

// Looks at one entry through its open directory: a directory to walk
// into, a markup source (with the page beside it, looked at while the
// directory is at hand) or neither.
lookedEntry lookAt(const listedDir& dir, const std::string& name) {
  lookedEntry out;
  const int dfd = dir.fd();
  std::string p = childPath(dir.cleanDir, name);
  auto lst = platform::os::StatAt(dfd, name, p, false);
  if (!lst) {
    // The entry vanished between listing and looking: leave it out.
    if (platform::is(lst.error(), std::errc::no_such_file_or_directory)) return out;
    out.kind = lookedEntry::failed;
    out.error = platform::wrap("listFileMarkups", lst.error());
    return out;
  }
  FileInfo info = std::move(*lst);
  if (info.isSymlink()) {
    auto target = platform::os::StatAt(dfd, name, p, true);
    if (!target) {
      out.kind = lookedEntry::logged;
      out.line = "listFileMarkups: " + target.error().message();
      return out;
    }
    info = std::move(*target);
  }
  if (info.isDir()) {
    if (!name.starts_with(".")) {
      out.kind = lookedEntry::directory;
      out.info = std::move(info);
    }
    return out;
  }
  // An empty AsciiDoc file is skipped; an empty Markdown file is a page
  // like any other, with an empty body.
  const int kind = markupKindOf(name);
  if (kind == markupKindOther || (info.size == 0 && kind != markupKindMarkdown)) return out;
  auto fm = NewFileMarkup(p, &info);
  if (!fm) {
    out.kind = lookedEntry::failed;
    out.error = platform::wrap("listFileMarkups: " + p, fm.error());
    return out;
  }
  std::string pageName = name.substr(0, name.size() - platform::os::Ext(name).size()) + ".html";
  auto page = platform::os::StatAt(dfd, pageName, (*fm)->pathHTML, true);
  (*fm)->markFresh(page ? std::optional<FileInfo>(std::move(*page)) : std::nullopt);
  out.kind = lookedEntry::source;
  out.markup = std::move(*fm);
  return out;
}

// A directory waiting to be looked at, with the directories on its path
// from the root (by device and inode, to refuse links that loop back) and
// its parent's place in the level above (to word an error with the path
// that led to it).
struct pendingDir {
  std::string path;
  std::vector<DirID> ancestors;  // itself included
  std::size_t parent;            // index in the previous level; npos for the root
};

// Words a failure found in a directory the way a depth-first walk that
// wraps each level with the directory it descended into would.
Error wrapWithPath(Error err, const std::vector<std::vector<pendingDir>>& levels, std::size_t depth, std::size_t index) {
  for (; depth > 0; --depth) {
    const pendingDir& dir = levels[depth][index];
    err = platform::wrap("listFileMarkups: " + dir.path, err);
    index = dir.parent;
  }
  return err;
}

// Directories of one level listed at once: each stays open until its
// entries have been looked at, and a level of thousands must not take
// more descriptors than the process may have.
constexpr std::size_t maxOpenDirs = 256;
// Entries one thread looks at in a row: two system calls each, and the
// hand-out of work costs far less than one.
constexpr std::size_t entriesPerTask = 16;
// Starting a thread costs about as much as looking at a hundred entries
// or listing a few directories: fewer per thread, and the threads cost
// more than they save.
constexpr std::size_t tasksPerThread = 128 / entriesPerTask;
constexpr std::size_t dirsPerThread = 4;

// What the walk gathers, merged in walk order.
struct walkOutcome {
  std::vector<std::pair<std::string, FileMarkupPtr>> sources;
  std::vector<pageCollision> collisions;
  std::vector<std::pair<std::string, std::vector<std::string>>>* swept;
};

// Whether two sources of one directory make the same page (notes.adoc and
// notes.md): rare, and looked for without a map of the pages.
bool sharePages(const std::vector<FileMarkupPtr>& found) {
  if (found.size() < 2) return false;
  std::vector<std::string_view> pages;
  pages.reserve(found.size());
  for (const auto& markup : found) pages.emplace_back(markup->pathHTML);
  std::sort(pages.begin(), pages.end());
  return std::adjacent_find(pages.begin(), pages.end()) != pages.end();
}

// Takes in what was found in one directory, in listing order: its log
// lines, its sources (one per page), its subdirectories for the next
// level, then the removal of the page writes left behind. A failure stops
// the walk as it would have stopped there.
Result<void> mergeDir(listedDir& dir, std::vector<lookedEntry>& entries, const pendingDir& at, std::size_t index,
                      std::vector<pendingDir>& next, walkOutcome& out) {
  Result<void> status = std::move(dir.status);
  std::vector<std::pair<std::string, std::vector<DirID>>> subdirs;
  std::vector<FileMarkupPtr> found;
  for (std::size_t k = 0; status && k < entries.size(); ++k) {
    lookedEntry& e = entries[k];
    switch (e.kind) {
      case lookedEntry::skipped: break;
      case lookedEntry::logged: dir.logLines.push_back(std::move(e.line)); break;
      case lookedEntry::failed: status = platform::fail(std::move(e.error)); break;
      case lookedEntry::directory: {
        std::string p = childPath(dir.cleanDir, dir.names[k]);
        DirID id{e.info.dev, e.info.ino};
        if (std::find(at.ancestors.begin(), at.ancestors.end(), id) != at.ancestors.end()) {
          dir.logLines.push_back("listFileMarkups: " + p + ": skipping a link back to a directory being walked");
          break;
        }
        std::vector<DirID> path = at.ancestors;
        path.push_back(id);
        subdirs.emplace_back(std::move(p), std::move(path));
        break;
      }
      case lookedEntry::source: found.push_back(std::move(e.markup)); break;
    }
  }
  for (const auto& line : dir.logLines) platform::log::Print(line);
  if (!status) return status;
  for (auto& [p, ancestors] : subdirs) next.push_back(pendingDir{std::move(p), std::move(ancestors), index});
  if (found.empty()) return {};
  if (out.swept != nullptr && !dir.temporaries.empty()) {
    std::vector<std::string> removed;
    for (const std::string& name : dir.temporaries) {
      if (platform::os::RemoveStaleTemporary(dir.fd(), name)) removed.push_back(platform::os::Join(dir.cleanDir, name));
    }
    if (!removed.empty()) out.swept->emplace_back(dir.cleanDir, std::move(removed));
  }
  if (!sharePages(found)) {
    for (auto& markup : found) out.sources.emplace_back(markup->path, std::move(markup));
    return {};
  }
  FileMarkups byPath;
  for (auto& markup : found) byPath.emplace(markup->path, std::move(markup));
  dropPageCollisions(byPath, out.collisions);
  for (auto& [path, markup] : byPath) out.sources.emplace_back(path, std::move(markup));
  return {};
}

// Walks the tree level by level. The directories of a level are listed
// side by side, then the entries they hold are looked at in small runs on
// every thread (a tree of one large directory is spread as well as one of
// many small ones), and what was found is merged and logged in the order
// of the level, so the outcome does not depend on the threads.
Result<void> walk(const std::string& root, const std::vector<Pattern>& patterns, std::vector<DirID> rootID,
                  walkOutcome& out) {
  const std::size_t threads = platform::hardwareThreads();
  std::vector<std::vector<pendingDir>> levels;
  levels.push_back({pendingDir{root, std::move(rootID), std::string::npos}});
  for (std::size_t depth = 0; !levels[depth].empty(); ++depth) {
    std::vector<pendingDir> next;
    const std::size_t levelSize = levels[depth].size();
    for (std::size_t first = 0; first < levelSize; first += maxOpenDirs) {
      const auto& level = levels[depth];
      const std::size_t count = std::min(maxOpenDirs, levelSize - first);
      std::vector<listedDir> dirs(count);
      platform::parallelFor(count, platform::workersFor(count, dirsPerThread, threads), [&](std::size_t i) {
        listDir(dirs[i], level[first + i].path, patterns, out.swept != nullptr);
      });
      // Every entry of the chunk by directory and place, handed out in runs.
      std::vector<std::vector<lookedEntry>> looked(count);
      std::vector<std::pair<std::uint32_t, std::uint32_t>> todo;
      for (std::size_t i = 0; i < count; ++i) {
        if (dirs[i].dir == nullptr) continue;
        looked[i].resize(dirs[i].names.size());
        for (std::size_t k = 0; k < dirs[i].names.size(); ++k) {
          todo.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k));
        }
      }
      const std::size_t tasks = (todo.size() + entriesPerTask - 1) / entriesPerTask;
      platform::parallelFor(tasks, platform::workersFor(tasks, tasksPerThread, threads), [&](std::size_t t) {
        const std::size_t end = std::min(todo.size(), (t + 1) * entriesPerTask);
        for (std::size_t j = t * entriesPerTask; j < end; ++j) {
          const auto [i, k] = todo[j];
          looked[i][k] = lookAt(dirs[i], dirs[i].names[k]);
        }
      });
      for (std::size_t i = 0; i < count; ++i) {
        if (auto r = mergeDir(dirs[i], looked[i], level[first + i], first + i, next, out); !r) {
          return platform::fail(wrapWithPath(r.error(), levels, depth, first + i));
        }
      }
    }
    levels.push_back(std::move(next));
  }
  return {};
}

}  // namespace

std::string dotPattern(std::string_view root) {
  std::string clean = platform::os::Clean(root);
  if (clean == ".") return R"((^|/)\.)";
  std::string pat(1, '^');
  pat += RE2::QuoteMeta(clean);
  if (!clean.ends_with("/")) pat += "/";
  pat += R"((.*/)?\.)";
  return pat;
}

Result<Pattern> compilePattern(std::string_view raw) {
  std::string_view text = platform::trimSpace(raw);
  if (text.empty()) return Pattern();
  RE2::Options ro;
  ro.set_log_errors(false);
  auto re = std::make_shared<const RE2>(re2::StringPiece(text.data(), text.size()), ro);
  if (!re->ok()) return platform::fail(Error(re->error()));
  return Pattern(std::move(re));
}

Result<void> checkRoot(std::string_view root) {
  auto info = platform::os::Stat(std::string(root));
  if (!info) return platform::fail(info.error());
  if (!info->isDir()) return platform::fail(std::string(root) + ": not a directory");
  return {};
}

Result<void> ConvertOptions::init() {
  highlight::SetEnabled(Highlight);
  setDefault(Root, ".");
  std::vector<Pattern> compiled;
  std::vector<std::string> texts;
  for (const auto& raw : Exclude) {
    auto re = compilePattern(raw);
    if (!re) return platform::fail(platform::wrap("ConvertOptions.init", re.error()));
    if (!*re) continue;
    compiled.push_back(std::move(*re));
    texts.emplace_back(platform::trimSpace(raw));
  }
  excRE.insert(excRE.end(), compiled.begin(), compiled.end());
  setAdocIncludePolicy(Root, AllowIncludeOutside);
  std::lock_guard lock(excludesMu);
  excludes[markups().size()] = dotPattern(Root);
  excludes.insert(excludes.end(), texts.begin(), texts.end());
  return {};
}

Result<void> EmbedOptions::init() {
  if (auto r = ConvertOptions::init(); !r) return r;
  setDefault(PackageName, "main");
  setDefault(VarName, "memFS");
  setDefault(GoFileName, "memfs_generate.go");
  return {};
}

std::vector<std::string> defaultExcludes() {
  std::lock_guard lock(excludesMu);
  return excludes;
}

namespace testing {
void resetDefaultExcludes() {
  std::lock_guard lock(excludesMu);
  excludes = builtinExcludes();
}
}  // namespace testing

bool isExcluded(std::string_view path, const std::vector<Pattern>& patterns) {
  re2::StringPiece sp(path.data(), path.size());
  for (const auto& re : patterns) {
    if (RE2::PartialMatch(sp, *re)) return true;
  }
  return false;
}

Result<FileMarkups> listFileMarkups(std::string_view dir, const std::vector<Pattern>& patterns,
                                    std::vector<std::string>* swept) {
  std::string d(dir);
  std::vector<DirID> rootID;
  if (auto st = platform::os::Stat(d); st) rootID.push_back({st->dev, st->ino});
  std::vector<std::pair<std::string, std::vector<std::string>>> sweptByDir;
  walkOutcome found{.swept = swept != nullptr ? &sweptByDir : nullptr};
  auto walked = walk(d, patterns, std::move(rootID), found);
  if (swept != nullptr) {
    // By directory path, as a sweep over the pages' directories lists them;
    // what was removed before a failure is told too.
    std::stable_sort(sweptByDir.begin(), sweptByDir.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [dirPath, paths] : sweptByDir) swept->insert(swept->end(), paths.begin(), paths.end());
  }
  if (!walked) return platform::fail(walked.error());
  // The sources in path order, as the map keeps them: sorted first, they
  // go in at its end without a search each.
  std::sort(found.sources.begin(), found.sources.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  FileMarkups out;
  for (auto& [path, markup] : found.sources) out.emplace_hint(out.end(), std::move(path), std::move(markup));
  std::sort(found.collisions.begin(), found.collisions.end(),
            [](const pageCollision& a, const pageCollision& b) { return a.at < b.at; });
  for (const auto& c : found.collisions) platform::log::Print(c.warning);
  return out;
}

}  // namespace velmo
