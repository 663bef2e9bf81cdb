/*
 * Keeps a map from source path to markup record in step with the served tree, and has pages
 * written again when a source, an included file or the template changes. Changes come from kernel
 * events through watchTree and handleChange, or from rescan batches through watchFileMarkup; both
 * paths meet in sourceChanged and sourceRemoved, which update the map and push to changes. Request
 * threads share the map through getFileMarkupByHTML. The watchers must exist before the tasks that
 * read them start, and stop ends the watchers before it joins the tasks.
 */
#include "velmo/watcher.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <set>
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
constexpr std::chrono::seconds pollInterval{1};  // the tree's rescans without kernel events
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
  // The dot is sought only after the last slash, so "a.b/c" has no extension and "x.tar.md" has
  // ".md". The result points into the argument, which must outlive it.
  std::size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

// Folds only A to Z, by adding 32 ('H' is 72, 'h' is 104). Other bytes, those of UTF-8 sequences
// included, must be equal as they are.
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
    // The pattern supplies the dot itself, so the one that starts each extension is cut off.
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
  // The dot pattern must stay first: newWatcher takes it from the front of this list. For the root
  // "." it needs a character other than a slash after the dot, so ".env" and "docs/.git" match
  // while "./docs" does not.
  std::vector<std::string> out{std::move(dot), "node_modules/.*", "vendor/.*"};
  out.insert(out.end(), exclude.begin(), exclude.end());
  return out;
}

Result<std::unique_ptr<watcher>> watcher::newWatcher(ConverterPtr converter, std::shared_ptr<pagePublisher> pages,
                                                    const ConvertOptions& convertOpts) {
  // On an early error return the destructor runs stop on a half-built object, which is why stop
  // tests each watcher and each task before it uses them.
  std::unique_ptr<watcher> w(new watcher());
  w->converter = std::move(converter);
  w->pages = std::move(pages);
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
  // excRE holds the patterns of the convert options plus the dot pattern and is tested against
  // source paths. dirRE, filled below, holds the whole exclude list, node_modules and vendor
  // included, and is tested against directories.
  if (dot->ok()) w->excRE.push_back(std::move(dot));
  for (const std::string& pattern : w->opts.Excludes) {
    if (pattern.empty()) continue;  // an unset -exclude
    auto re = std::make_shared<const re2::RE2>(pattern, reOpts);
    if (re->ok()) w->dirRE.push_back(std::move(re));
  }
  auto dw = lib::watchfs::DirWatcher::WatchDir(w->opts);
  if (!dw) return fail(dw.error());
  w->watchDir = std::move(*dw);
  w->scanFileMarkup();
  return w;
}

watcher::~watcher() { stop(); }

// Builds the new map aside and swaps it in under the lock, so a reader sees either the old set or
// the finished one, with collisions already dropped.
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
  // Only the map is copied. The records stay shared, so a caller can walk the copy without the
  // lock while the map changes.
  std::lock_guard lock(mu);
  return fileMarkups;
}

Result<void> watcher::start() {
  // Needed in both modes: rescans, also those forced by lost events, report through the directory
  // watcher's channel, which this task reads.
  markupTask = std::jthread([this] { watchFileMarkup(); });
  const std::string tpl = converter->htmlTemplate();
  if (startTreeWatch(tpl)) {
    treeTask = std::jthread([this](std::stop_token stop) { watchTree(stop); });
    return {};
  }
  treeTask = std::jthread([this](std::stop_token stop) { pollTree(stop); });
  if (!tpl.empty()) {
    // Assigned before the task starts, because the task reads this pointer at once.
    watchTemplate = lib::watchfs::FileWatcher::WatchFile({tpl, templateInterval});
    templateTask = std::jthread([this] { watchHTMLTemplate(); });
  }
  return {};
}

bool watcher::startTreeWatch(const std::string& tpl) {
  std::string why;
  // Any non-empty value turns kernel events off, even "0"; a variable set to nothing leaves them
  // on.
  if (const char* off = std::getenv("VELMO_NO_INOTIFY"); off != nullptr && *off != '\0') {
    why = "VELMO_NO_INOTIFY is set";
  } else {
    lib::watchfs::TreeWatcherOptions o;
    o.Root = root;
    // The slash is added because patterns such as "vendor/.*" need one: "vendor" alone would not
    // match, "vendor/" does.
    o.SkipDir = [this](const std::string& dir) { return isExcluded(dir + "/", dirRE); };
    if (!tpl.empty()) o.Files = {tpl};
    auto tw = lib::watchfs::TreeWatcher::Watch(std::move(o));
    if (tw) {
      watchKernel = std::move(*tw);
      return true;
    }
    why = tw.error().message();
  }
  platform::log::Print("watchFileMarkup: no kernel file events (" + why + "); polling the tree every " +
                       std::to_string(pollInterval.count()) + " s");
  return false;
}

// Stopping a watcher ends the receive loop of its task, so this must come before the joins. The
// tree task also needs the stop request: if it falls through to pollTree before the request is
// made, it still sees it there. A joined task is no longer joinable, so the destructor's repeated
// call skips the joins.
void watcher::stop() {
  if (watchDir) watchDir->Stop();
  if (watchTemplate) watchTemplate->Stop();
  if (watchKernel) watchKernel->Stop();
  if (treeTask.joinable()) {
    treeTask.request_stop();
    treeTask.join();
  }
  if (markupTask.joinable()) markupTask.join();
  if (templateTask.joinable()) templateTask.join();
}

void watcher::pollTree(std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any tick;
  std::unique_lock lock(m);
  // The predicate is always false, so the wait returns false both after the interval and on a stop
  // request, and the loop body has to tell the two apart. Waiting with the stop token lets a stop
  // wake the task at once instead of after up to a second.
  while (!tick.wait_for(lock, stop, pollInterval, [] { return false; })) {
    if (stop.stop_requested()) return;
    watchDir->ForceRescan();
  }
}

void watcher::watchTree(std::stop_token stop) {
  const std::string tpl = converter->htmlTemplate();
  while (auto batch = watchKernel->C().receive()) {
    // A burst of events names a path many times (created, written,
    // closed); each is handled once, in the order of its last event.
    std::vector<lib::watchfs::change> changes;
    std::set<std::string> seen;
    // Walking backwards keeps the last event of each path: a, b, a is collected as a, b and then
    // reversed to b, a.
    for (auto it = batch->rbegin(); it != batch->rend(); ++it) {
      if (seen.insert(it->path).second) changes.push_back(*it);
    }
    std::reverse(changes.begin(), changes.end());
    for (const auto& c : changes) handleChange(c, tpl);
  }
  // The channel also closes when the kernel watcher fails by itself. Without a stop request this
  // same task then goes on as the poller.
  if (stop.stop_requested()) return;
  platform::log::Print("watchFileMarkup: kernel file events ended (" + watchKernel->Err().message() +
                       "); polling the tree every " + std::to_string(pollInterval.count()) + " s");
  pollTree(stop);
}

void watcher::handleChange(const lib::watchfs::change& c, const std::string& tpl) {
  // Tested first, since a template inside the served root would otherwise be treated as an
  // ordinary file or be excluded.
  if (!tpl.empty() && c.path == tpl) {
    // The file is looked up again because it may have gone since the event was recorded.
    templateChanged(!c.removed && os::Stat(tpl).has_value());
    return;
  }
  if (c.dir && !c.removed) {
    // Events were lost: a rescan finds what changed.
    watchDir->ForceRescan();
    return;
  }
  if (isExcluded(c.path, excRE)) return;
  // Comes before the removal branch, so pages that include a deleted file are written again too.
  refreshIncluders(c.path);
  if (c.removed) {
    sourceRemoved(c.path, c.dir);
    pages->removed(treePathOf(c.path));
    return;
  }
  if (isMarkupExt(lastExt(c.path))) {
    sourceChanged(c.path, true);
    return;
  }
  // Pages the preview writes, editors' temporary files, and files gone
  // again (a temporary file renamed over its source) reload nothing.
  if (isPage(c.path) || isEditorTemporary(os::Base(c.path)) || !os::Stat(c.path)) return;
  if (const auto& live = pages->live()) live->fileChanged(treePathOf(c.path));
}

bool watcher::isEditorTemporary(std::string_view name) {
  return name.ends_with("~") || name.ends_with(".swp") || name.ends_with(".swx") || name.ends_with(".tmp") ||
         name.starts_with(".#") || (name.starts_with("#") && name.ends_with("#")) || name == "4913";
}

std::string watcher::treePathOf(const std::string& hostPath) const {
  std::string rel = os::Clean(hostPath);
  const std::string r = os::Clean(root);
  // With root "site", "site/img/a.png" becomes "/img/a.png", while "site2/a.png" is not cut
  // because the prefix ends in a slash. With root "." nothing is cut and only the leading slash is
  // added.
  if (r != "." && rel.starts_with(r + "/")) rel.erase(0, r.size());
  if (rel.empty() || rel.front() != '/') rel.insert(0, "/");
  return rel;
}

bool watcher::isPage(const std::string& path) const {
  std::string_view ext = lastExt(path);
  if (!equalFoldASCII(ext, ".html")) return false;
  // For "site/guide.html" this looks for "site/guide" plus each markup extension. An HTML file
  // with no known source is not a page here, so a change to it does reload.
  const std::string base = path.substr(0, path.size() - ext.size());
  std::lock_guard lock(mu);
  for (const markup& m : markups()) {
    if (fileMarkups.contains(base + std::string(m.ext))) return true;
  }
  return false;
}

void watcher::refreshIncluders(const std::string& path) {
  const std::vector<std::string> sources = pages->includes().includers(path);
  if (sources.empty()) return;
  std::vector<FileMarkupPtr> including;
  {
    // The records are collected under the lock and published after it is released. Sources that
    // are not in the map are passed over.
    std::lock_guard lock(mu);
    for (const std::string& source : sources) {
      if (auto it = fileMarkups.find(source); it != fileMarkups.end()) including.push_back(it->second);
    }
  }
  for (const auto& fm : including) (void)pages->publish(*fm, "watchFileMarkup");
}

FileMarkupPtr watcher::markupOf(const std::string& path) {
  {
    std::lock_guard lock(mu);
    if (auto it = fileMarkups.find(path); it != fileMarkups.end()) return it->second;
  }
  platform::log::Print("watchFileMarkup: " + path + " created");
  // Made without the lock, so the map has to be consulted again on insertion. Callers must be
  // ready for null when no record can be made.
  auto made = NewFileMarkup(path);
  if (!made) {
    platform::log::Print("watchFileMarkup: " + made.error().message());
    return nullptr;
  }
  std::lock_guard lock(mu);
  // A request may have made one meanwhile; keep a single record.
  auto [it, inserted] = fileMarkups.emplace(path, std::move(*made));
  return it->second;
}

void watcher::sourceChanged(const std::string& path, bool saved) {
  FileMarkupPtr fm;
  bool known;
  {
    std::lock_guard lock(mu);
    // Has to be read before markupOf, which adds the path to the map. A source seen for the first
    // time is published without the up-to-date test.
    known = fileMarkups.contains(path);
  }
  fm = markupOf(path);
  if (!fm) return;
  // A rescan leaves alone a page that a request already wrote from this
  // very source. A kernel event means a save, even one that no file time
  // can tell apart (same size, within the clock's granularity).
  if (known && !saved && !converter->shouldConvert(*fm, false)) return;
  if (pages->publish(*fm, "watchFileMarkup")) {
    platform::log::Print("watchFileMarkup: " + platform::quote(fm->path) + " converted");
  }
  // Pushed even when publish reports no success, so the change is still announced.
  changes.Push(fm);
}

void watcher::sourceRemoved(const std::string& path, bool dir) {
  std::vector<FileMarkupPtr> removed;
  {
    // The records of a directory's files lie together in path order.
    std::lock_guard lock(mu);
    if (!dir) {
      if (auto it = fileMarkups.find(path); it != fileMarkups.end()) {
        removed.push_back(std::move(it->second));
        fileMarkups.erase(it);
      }
    } else {
      // The closing slash keeps "docs2/a.md" out when "docs" is removed. The map is ordered, so
      // the walk starts at the first key not below "docs/" and ends at the first one without that
      // prefix.
      const std::string prefix = path + "/";
      auto it = fileMarkups.lower_bound(prefix);
      while (it != fileMarkups.end() && it->first.starts_with(prefix)) {
        removed.push_back(std::move(it->second));
        it = fileMarkups.erase(it);
      }
    }
  }
  // The records were moved out of the map, so logging and announcing them needs no lock.
  for (const auto& fm : removed) {
    pages->includes().forget(fm->path);
    platform::log::Print("watchFileMarkup: " + platform::quote(fm->path) + " deleted");
    changes.Push(fm);
  }
}

void watcher::templateChanged(bool present) {
  if (!present) {
    platform::log::Print("watchHTMLTemplate: HTML template file has been deleted");
    (void)converter->htmlTemplateUseInternal();
  } else {
    const std::string tpl = converter->htmlTemplate();
    platform::log::Print("watchHTMLTemplate: recompiling HTML template " + platform::quote(os::Base(tpl)) + " ...");
    // If the template does not compile, no page is written again; the open pages are told of the
    // error instead.
    if (auto r = converter->SetHTMLTemplateFile(tpl); !r) {
      platform::log::Print("watchHTMLTemplate: " + r.error().message());
      if (const auto& live = pages->live()) live->templateFailed(r.error().message());
      return;
    }
  }
  platform::log::Print("watchHTMLTemplate: regenerate all markup files ...");
  // Works on a copy of the map, so look-ups go on while all pages are written.
  pages->publishAll(files(), true, "watchHTMLTemplate");
  if (const auto& live = pages->live()) live->templateFixed();
}

void watcher::watchFileMarkup() {
  while (auto batch = watchDir->C().receive()) {
    for (const auto& n : *batch) {
      // A deletion is marked by a special size. The index holds files, so the removal is never
      // that of a directory, and passing false for saved lets sourceChanged skip pages that are up
      // to date.
      if (n.size == lib::watchfs::sizeDeleted) {
        sourceRemoved(n.name, false);
      } else {
        sourceChanged(n.name, false);
      }
    }
  }
}

void watcher::watchHTMLTemplate() {
  while (auto ev = watchTemplate->C().receive()) templateChanged(ev->has_value());
}
watcher::lookup watcher::getFileMarkupByHTML(std::string_view pathHTML) {
  std::string_view ext = lastExt(pathHTML);
  if (!equalFoldASCII(ext, ".html")) return {};
  std::string_view base = pathHTML.substr(0, pathHTML.size() - ext.size());
  // The page path is taken relative to the root; one that climbs above it
  // names nothing, so nothing outside the root is ever looked at.
  std::string rel = os::Clean(std::string(base));
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  // "/guide.html" arrives here as "guide" and goes on. "../x.html" leaves "../x" and "/.html"
  // leaves nothing, so both are refused.
  if (rel.empty() || rel == "." || rel == ".." || rel.starts_with("../")) return {};
  const std::string p = os::Join(root, rel);
  // The page's possible sources, one per markup, extensions in lower case.
  std::vector<std::string> sources;
  for (const markup& m : markups()) sources.push_back(p + std::string(m.ext));
  {
    std::lock_guard lock(mu);
    // Known records are tried for every extension before the disk is touched. If several sources
    // exist, the order of markups() decides.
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
    // If another thread added the path meanwhile, emplace keeps that record and inserted is false,
    // so only one caller sees it as new.
    auto [it, inserted] = fileMarkups.emplace(src, *fm);
    return {it->second, inserted};
  }
  return {};
}

}  // namespace velmo
