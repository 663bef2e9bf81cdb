#include "velmo/options.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/log/log.hpp"

namespace velmo {

namespace {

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

struct DirID {
  std::uint64_t dev, ino;
  bool operator==(const DirID&) const = default;
};

Result<void> walk(const std::string& dir, const std::vector<Pattern>& patterns, std::vector<DirID>& path,
                  FileMarkups& out) {
  auto entries = platform::os::ReadDir(dir);
  if (!entries) {
    // A directory that cannot be opened holds no markup as far as the
    // operations are concerned; only a failure while reading it is one.
    if (entries.error().message().starts_with("open ")) {
      platform::log::Print("listFileMarkups: " + entries.error().message());
      return {};
    }
    return platform::fail(platform::wrap("listFileMarkups", entries.error()));
  }
  for (auto& entry : *entries) {
    std::string p = platform::os::Join(dir, entry.name);
    if (isExcluded(p, patterns)) continue;
    FileInfo info = entry;
    if (entry.isSymlink()) {
      auto target = platform::os::Stat(p);
      if (!target) {
        platform::log::Print("listFileMarkups: " + target.error().message());
        continue;
      }
      info = std::move(*target);
      info.name = entry.name;
    }
    if (info.isDir()) {
      if (info.name.starts_with(".")) continue;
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
      continue;
    }
    std::string ext = lower(platform::os::Ext(info.name));
    if ((ext != ".adoc" && ext != ".md") || info.size == 0) continue;
    auto fm = NewFileMarkup(p, &info);
    if (!fm) return platform::fail(platform::wrap("listFileMarkups: " + p, fm.error()));
    out.emplace(p, std::move(*fm));
  }
  return {};
}

}  // namespace

std::string dotPattern(std::string_view root) {
  std::string clean = platform::os::Clean(root);
  if (clean == ".") return R"((^|/)\.)";
  std::string pat = "^" + RE2::QuoteMeta(clean);
  if (!clean.ends_with("/")) pat += "/";
  pat += R"((.*/)?\.)";
  return pat;
}

Result<void> ConvertOptions::init() {
  if (Root.empty()) Root = ".";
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
  if (PackageName.empty()) PackageName = "main";
  if (VarName.empty()) VarName = "memFS";
  if (GoFileName.empty()) GoFileName = "memfs_generate.go";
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
