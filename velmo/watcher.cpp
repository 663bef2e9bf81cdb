#include "velmo/watcher.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include <re2/re2.h>

#include "platform/fmt/quote.hpp"
#include "platform/log/log.hpp"
#include "velmo/markup.hpp"
#include "velmo/page_sources.hpp"

namespace velmo {

namespace os = platform::os;
using platform::fail;

namespace {

constexpr std::chrono::seconds markupInterval{1};
constexpr std::chrono::seconds templateInterval{5};

FileInfo infoOf(const lib::watchfs::node& n) {
  FileInfo fi;
  fi.name = os::Base(n.name);
  fi.size = n.size;
  fi.mode = n.mode;
  fi.modTime = n.mtime;
  return fi;
}

// The extension of the last path element, from its last ".".
std::string_view lastExt(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The files the directory watcher indexes: names with a markup extension
// in the table's letter case, ".*\.(adoc|md)$".
std::string markupSourcePattern() {
  std::string exts;
  for (const markup& m : markups()) {
    if (!exts.empty()) exts += '|';
    exts += m.ext.substr(1);
  }
  return ".*\\.(" + exts + ")$";
}

}  // namespace

std::vector<std::string> watcherExcludes(std::string_view root, const std::vector<std::string>& exclude) {
  // The directory watcher tests its start directory against the patterns
  // too; for the root "." the dot-path pattern must not match "." itself,
  // only dot-named entries below it.
  std::string dot = os::Clean(root) == "." ? std::string(R"((^|/)\.[^/])") : dotPattern(root);
  std::vector<std::string> out{std::move(dot), "node_modules/.*", "vendor/.*"};
  out.insert(out.end(), exclude.begin(), exclude.end());
  return out;
}

Result<std::unique_ptr<watcher>> watcher::newWatcher(ConverterPtr converter, const ConvertOptions& convertOpts) {
  std::unique_ptr<watcher> w(new watcher());
  w->converter = std::move(converter);
  w->root = convertOpts.Root;
  w->opts.fileOptions.File = os::Join(convertOpts.Root, rescanFileName);
  w->opts.fileOptions.Interval = markupInterval;
  w->opts.Root = convertOpts.Root;
  w->opts.Includes = {markupSourcePattern()};
  w->opts.Excludes = watcherExcludes(convertOpts.Root, convertOpts.Exclude);
  w->excRE = convertOpts.excRE;
  re2::RE2::Options reOpts;
  reOpts.set_log_errors(false);
  auto dot = std::make_shared<const re2::RE2>(w->opts.Excludes.front(), reOpts);
  if (dot->ok()) w->excRE.push_back(std::move(dot));
  auto dw = lib::watchfs::DirWatcher::WatchDir(w->opts);
  if (!dw) return fail(dw.error());
  w->watchDir = std::move(*dw);
  w->scanFileMarkup();
  return w;
}

watcher::~watcher() { stop(); }

void watcher::scanFileMarkup() {
  FileMarkups found;
  for (const auto& [path, n] : watchDir->Files()) {
    FileInfo fi = infoOf(n);
    auto fm = NewFileMarkup(path, &fi);
    if (!fm) continue;
    found.emplace(path, std::move(*fm));
  }
  dropPageCollisions(found);
  std::lock_guard lock(mu);
  fileMarkups = std::move(found);
}

FileMarkups watcher::files() const {
  std::lock_guard lock(mu);
  return fileMarkups;
}

Result<void> watcher::start() {
  markupTask = std::jthread([this] { watchFileMarkup(); });
  const std::string tpl = converter->htmlTemplate();
  if (!tpl.empty()) {
    watchTemplate = lib::watchfs::FileWatcher::WatchFile({tpl, templateInterval});
    templateTask = std::jthread([this] { watchHTMLTemplate(); });
  }
  return {};
}

void watcher::stop() {
  if (watchDir) watchDir->Stop();
  if (watchTemplate) watchTemplate->Stop();
  if (markupTask.joinable()) markupTask.join();
  if (templateTask.joinable()) templateTask.join();
}

void watcher::watchFileMarkup() {
  while (auto batch = watchDir->C().receive()) {
    for (const auto& n : *batch) {
      if (n.size == lib::watchfs::sizeDeleted) {
        platform::log::Print("watchFileMarkup: " + platform::quote(n.name) + " deleted");
        FileMarkupPtr removed;
        {
          std::lock_guard lock(mu);
          if (auto it = fileMarkups.find(n.name); it != fileMarkups.end()) {
            removed = std::move(it->second);
            fileMarkups.erase(it);
          }
        }
        if (removed) changes.Push(removed);
        continue;
      }
      FileMarkupPtr fm;
      {
        std::lock_guard lock(mu);
        if (auto it = fileMarkups.find(n.name); it != fileMarkups.end()) fm = it->second;
      }
      if (!fm) {
        platform::log::Print("watchFileMarkup: " + n.name + " created");
        auto made = NewFileMarkup(n.name);
        if (!made) {
          platform::log::Print("watchFileMarkup: " + made.error().message());
          continue;
        }
        fm = std::move(*made);
        std::lock_guard lock(mu);
        // A request may have made one meanwhile; keep a single record.
        auto [it, inserted] = fileMarkups.emplace(n.name, fm);
        if (!inserted) fm = it->second;
      }
      if (auto r = converter->ToHTMLFile(*fm); !r) {
        platform::log::Print("watchFileMarkup: " + r.error().message());
      }
      platform::log::Print("watchFileMarkup: " + platform::quote(fm->path) + " converted");
      changes.Push(fm);
    }
  }
}

void watcher::watchHTMLTemplate() {
  while (auto ev = watchTemplate->C().receive()) {
    if (!*ev) {
      platform::log::Print("watchHTMLTemplate: HTML template file has been deleted");
      (void)converter->htmlTemplateUseInternal();
      continue;
    }
    const std::string tpl = converter->htmlTemplate();
    platform::log::Print("watchHTMLTemplate: recompiling HTML template " + platform::quote(os::Base(tpl)) + " ...");
    if (auto r = converter->SetHTMLTemplateFile(tpl); !r) {
      platform::log::Print("watchHTMLTemplate: " + r.error().message());
      continue;
    }
    platform::log::Print("watchHTMLTemplate: regenerate all markup files ...");
    converter->convertFileMarkups(files(), true);
  }
}

watcher::lookup watcher::getFileMarkupByHTML(std::string_view pathHTML) {
  std::string_view ext = lastExt(pathHTML);
  if (!equalFoldASCII(ext, ".html")) return {};
  std::string_view base = pathHTML.substr(0, pathHTML.size() - ext.size());
  // The page path is taken relative to the root; one that climbs above it
  // names nothing, so nothing outside the root is ever looked at.
  std::string rel = os::Clean(std::string(base));
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  if (rel.empty() || rel == "." || rel == ".." || rel.starts_with("../")) return {};
  const std::string p = os::Join(root, rel);
  // The page's possible sources, one per markup, extensions in lower case.
  std::vector<std::string> sources;
  for (const markup& m : markups()) sources.push_back(p + std::string(m.ext));
  {
    std::lock_guard lock(mu);
    for (const std::string& src : sources) {
      if (auto it = fileMarkups.find(src); it != fileMarkups.end()) return {it->second, false};
    }
  }
  for (const std::string& src : sources) {
    // Sources the served tree leaves out (dot-named, or matching the
    // user's patterns) are not converted on request either.
    if (isExcluded(src, excRE)) continue;
    auto st = os::Stat(src);
    if (!st || st->isDir()) continue;
    auto fm = NewFileMarkup(src, &*st);
    if (!fm) return {};
    std::lock_guard lock(mu);
    auto [it, inserted] = fileMarkups.emplace(src, *fm);
    return {it->second, inserted};
  }
  return {};
}

}  // namespace velmo
