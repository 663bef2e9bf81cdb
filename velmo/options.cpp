#include "velmo/options.hpp"

#include <dirent.h>
#include <re2/re2.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/log/log.hpp"

namespace velmo {

namespace {

// Markup sources and dot-named paths are neither served nor embedded. The
// third pattern is the dot-path pattern of the root "."; every
// initialisation replaces it with the one of its own root, since the
// patterns are matched against paths joined with the root.
const char* const builtinExcludes[] = {R"(.*\.adoc$)", R"(.*\.md$)", R"((^|/)\.)"};

std::mutex excludesMu;  // guards excludes
std::vector<std::string> excludes(std::begin(builtinExcludes), std::end(builtinExcludes));

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Fills an empty option (appending, which also keeps GCC 12's -Wrestrict
// false positive on assigning a literal to an empty string away).
void setDefault(std::string& option, std::string_view value) {
  if (option.empty()) option.append(value);
}

struct DirID {
  std::uint64_t dev, ino;
  bool operator==(const DirID&) const = default;
};

bool isMarkupName(std::string_view name) {
  std::string ext = lower(platform::os::Ext(name));
  return ext == ".adoc" || ext == ".md";
}

// Walks one directory. The entries are listed in the order the system
// yields them and looked at through the open directory, by the type their
// entry carries: only markup files, directories and links cost a system
// call, so the pages and images beside the sources are free. Directories
// are walked after this one is closed, so open descriptors never pile up
// with the depth of the tree.
Result<void> walk(const std::string& dir, const std::vector<Pattern>& patterns, std::vector<DirID>& path,
                  FileMarkups& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    // A directory that cannot be opened holds no markup as far as the
    // operations are concerned.
    platform::log::Print("listFileMarkups: " + platform::pathError("open", dir, errno).message());
    return {};
  }
  struct closer {
    DIR* d;
    ~closer() {
      if (d != nullptr) ::closedir(d);
    }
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
  if (errno != 0) return platform::fail(platform::wrap("listFileMarkups", platform::pathError("readdirent", dir, errno)));

  std::vector<std::pair<std::string, FileInfo>> subdirs;
  for (auto& [name, type] : names) {
    std::string p = platform::os::Join(dir, name);
    if (isExcluded(p, patterns)) continue;
    if (type == DT_DIR && name.starts_with(".")) continue;
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN && !isMarkupName(name)) continue;
    auto lst = platform::os::StatAt(dfd, name, p, false);
    if (!lst) {
      // The entry vanished between listing and looking: leave it out.
      if (platform::is(lst.error(), std::errc::no_such_file_or_directory)) continue;
      return platform::fail(platform::wrap("listFileMarkups", lst.error()));
    }
    FileInfo info = std::move(*lst);
    if (info.isSymlink()) {
      auto target = platform::os::StatAt(dfd, name, p, true);
      if (!target) {
        platform::log::Print("listFileMarkups: " + target.error().message());
        continue;
      }
      info = std::move(*target);
    }
    if (info.isDir()) {
      if (!name.starts_with(".")) subdirs.emplace_back(std::move(p), std::move(info));
      continue;
    }
    if (!isMarkupName(name) || info.size == 0) continue;
    auto fm = NewFileMarkup(p, &info);
    if (!fm) return platform::fail(platform::wrap("listFileMarkups: " + p, fm.error()));
    (*fm)->markFresh();
    out.emplace(std::move(p), std::move(*fm));
  }
  ::closedir(close.d);
  close.d = nullptr;

  for (auto& [p, info] : subdirs) {
    DirID id{info.dev, info.ino};
    if (std::find(path.begin(), path.end(), id) != path.end()) {
      platform::log::Print("listFileMarkups: " + p + ": skipping a link back to a directory being walked");
      continue;
    }
    path.push_back(id);
    FileMarkups sub;
    auto r = walk(p, patterns, path, sub);
    path.pop_back();
    if (!r) return platform::fail(platform::wrap("listFileMarkups: " + p, r.error()));
    out.merge(sub);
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

Result<void> ConvertOptions::init() {
  setDefault(Root, ".");
  std::vector<Pattern> compiled;
  std::vector<std::string> texts;
  for (const auto& raw : Exclude) {
    std::string_view text = trim(raw);
    if (text.empty()) continue;
    RE2::Options ro;
    ro.set_log_errors(false);
    auto re = std::make_shared<const RE2>(re2::StringPiece(text.data(), text.size()), ro);
    if (!re->ok()) return platform::fail(platform::wrap("ConvertOptions.init", Error(re->error())));
    compiled.push_back(std::move(re));
    texts.emplace_back(text);
  }
  excRE.insert(excRE.end(), compiled.begin(), compiled.end());
  std::lock_guard lock(excludesMu);
  excludes[2] = dotPattern(Root);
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
  excludes.assign(std::begin(builtinExcludes), std::end(builtinExcludes));
}
}  // namespace testing

bool isExcluded(std::string_view path, const std::vector<Pattern>& patterns) {
  re2::StringPiece sp(path.data(), path.size());
  for (const auto& re : patterns) {
    if (RE2::PartialMatch(sp, *re)) return true;
  }
  return false;
}

Result<FileMarkups> listFileMarkups(std::string_view dir, const std::vector<Pattern>& patterns) {
  FileMarkups out;
  std::string d(dir);
  std::vector<DirID> path;
  if (auto st = platform::os::Stat(d); st) path.push_back({st->dev, st->ino});
  if (auto r = walk(d, patterns, path, out); !r) return platform::fail(r.error());
  return out;
}

}  // namespace velmo
