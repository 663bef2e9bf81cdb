#include "velmo/options.hpp"

#include <dirent.h>
#include <re2/re2.h>

#include <cerrno>

#include <algorithm>
#include <mutex>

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

// What looking at one directory found.
struct dirScan {
  FileMarkups markups;
  std::vector<std::pair<std::string, FileInfo>> subdirs;
  std::vector<std::string> logLines;  // printed in walk order once the level is done
  std::vector<std::string> swept;     // half-written pages removed
  Result<void> status;
};

// Whether a directory entry is the new file of a page write that may
// have been left behind (see platform::os::RemoveStaleTemporary).
bool isPageTemporary(std::string_view name, unsigned char type) {
  if (type != DT_REG && type != DT_UNKNOWN) return false;
  auto dest = platform::os::TemporaryDestination(name);
  return dest && dest->ends_with(".html");
}

// Looks at one directory. The entries are listed in the order the system
// yields them and looked at through the open directory, by the type their
// entry carries: only markup files, directories and links cost a system
// call, so the pages and images beside the sources are free. With sweep,
// the stale new files of page writes that never finished are removed from
// a directory that holds sources, from the same listing.
dirScan scanDir(const std::string& dir, const std::vector<Pattern>& patterns, bool sweep) {
  dirScan scan;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    // A directory that cannot be opened holds no markup as far as the
    // operations are concerned.
    scan.logLines.push_back("listFileMarkups: " + platform::pathError("open", dir, errno).message());
    return scan;
  }
  struct closer {
    DIR* d;
    ~closer() { ::closedir(d); }
  } close{d};
  const int dfd = ::dirfd(d);

  struct entry {
    std::string name;
    unsigned char type;  // DT_*; DT_UNKNOWN when the file system gives none
  };
  std::vector<entry> names;
  errno = 0;
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (name != "." && name != "..") names.push_back({std::string(name), ent->d_type});
    errno = 0;
  }
  if (errno != 0) {
    scan.status = platform::fail(platform::wrap("listFileMarkups", platform::pathError("readdirent", dir, errno)));
    return scan;
  }

  const std::string cleanDir = platform::os::Clean(dir);
  std::vector<std::string_view> temporaries;
  for (auto& [name, type] : names) {
    if (sweep && isPageTemporary(name, type)) temporaries.push_back(name);
    // Entries the listing already rules out are passed over first, so the
    // pages and images beside the sources cost no path and no match.
    if (type == DT_DIR && name.starts_with(".")) continue;
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN && !isMarkupName(name)) continue;
    std::string p = childPath(cleanDir, name);
    if (isExcluded(p, patterns)) continue;
    auto lst = platform::os::StatAt(dfd, name, p, false);
    if (!lst) {
      // The entry vanished between listing and looking: leave it out.
      if (platform::is(lst.error(), std::errc::no_such_file_or_directory)) continue;
      scan.status = platform::fail(platform::wrap("listFileMarkups", lst.error()));
      return scan;
    }
    FileInfo info = std::move(*lst);
    if (info.isSymlink()) {
      auto target = platform::os::StatAt(dfd, name, p, true);
      if (!target) {
        scan.logLines.push_back("listFileMarkups: " + target.error().message());
        continue;
      }
      info = std::move(*target);
    }
    if (info.isDir()) {
      if (!name.starts_with(".")) scan.subdirs.emplace_back(std::move(p), std::move(info));
      continue;
    }
    // An empty AsciiDoc file is skipped; an empty Markdown file is a page
    // like any other, with an empty body.
    if (!isMarkupName(name) || (info.size == 0 && markupKindOf(name) != markupKindMarkdown)) continue;
    auto fm = NewFileMarkup(p, &info);
    if (!fm) {
      scan.status = platform::fail(platform::wrap("listFileMarkups: " + p, fm.error()));
      return scan;
    }
    // The page beside the source, looked at through the same open
    // directory while it is at hand.
    std::string ext = platform::os::Ext(name);
    std::string pageName = name.substr(0, name.size() - ext.size()) + ".html";
    auto page = platform::os::StatAt(dfd, pageName, (*fm)->pathHTML, true);
    (*fm)->markFresh(page ? std::optional<FileInfo>(std::move(*page)) : std::nullopt);
    scan.markups.emplace(std::move(p), std::move(*fm));
  }
  if (!scan.markups.empty()) {
    for (std::string_view name : temporaries) {
      if (platform::os::RemoveStaleTemporary(dfd, name)) scan.swept.push_back(platform::os::Join(cleanDir, name));
    }
  }
  return scan;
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

// Walks the tree level by level: the directories of one level are looked
// at by up to four threads (the walk of a large tree is two system calls
// per source, each waiting on the kernel's path look-up; more threads cost
// more in starting and in the kernel's bookkeeping for them than they
// save), and what they found is
// merged and logged in the order of the level, so the outcome does not
// depend on the threads.
Result<void> walk(const std::string& root, const std::vector<Pattern>& patterns, std::vector<DirID> rootID,
                  FileMarkups& out, std::vector<std::pair<std::string, std::vector<std::string>>>* swept) {
  std::vector<std::vector<pendingDir>> levels;
  levels.push_back({pendingDir{root, std::move(rootID), std::string::npos}});
  for (std::size_t depth = 0; !levels[depth].empty(); ++depth) {
    const auto& level = levels[depth];
    std::vector<dirScan> scans(level.size());
    platform::parallelFor(level.size(), platform::workersFor(level.size(), 2, 4),
                          [&](std::size_t i) { scans[i] = scanDir(level[i].path, patterns, swept != nullptr); });
    std::vector<pendingDir> next;
    for (std::size_t i = 0; i < scans.size(); ++i) {
      dirScan& scan = scans[i];
      for (const auto& line : scan.logLines) platform::log::Print(line);
      if (!scan.status) return platform::fail(wrapWithPath(scan.status.error(), levels, depth, i));
      if (!scan.swept.empty()) swept->emplace_back(platform::os::Clean(level[i].path), std::move(scan.swept));
      out.merge(scan.markups);
      for (auto& [p, info] : scan.subdirs) {
        DirID id{info.dev, info.ino};
        const auto& ancestors = level[i].ancestors;
        if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
          platform::log::Print("listFileMarkups: " + p + ": skipping a link back to a directory being walked");
          continue;
        }
        std::vector<DirID> path = ancestors;
        path.push_back(id);
        next.push_back(pendingDir{std::move(p), std::move(path), i});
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
  FileMarkups out;
  std::string d(dir);
  std::vector<DirID> rootID;
  if (auto st = platform::os::Stat(d); st) rootID.push_back({st->dev, st->ino});
  std::vector<std::pair<std::string, std::vector<std::string>>> sweptByDir;
  auto walked = walk(d, patterns, std::move(rootID), out, swept != nullptr ? &sweptByDir : nullptr);
  if (swept != nullptr) {
    // By directory path, as a sweep over the pages' directories lists them;
    // what was removed before a failure is told too.
    std::stable_sort(sweptByDir.begin(), sweptByDir.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [dirPath, paths] : sweptByDir) swept->insert(swept->end(), paths.begin(), paths.end());
  }
  if (!walked) return platform::fail(walked.error());
  dropPageCollisions(out);
  return out;
}

}  // namespace velmo
