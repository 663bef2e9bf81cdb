// The preview server's markup watcher: the markup files known to the
// preview, a directory watcher over the served root that converts what each
// rescan reports, and a file watcher on the user's template that rewrites
// every page when the template changes.
//
// The served tree is watched with kernel events (lib/watchfs/inotify): a
// saved source is converted at once, a change to another served file
// reloads the open pages, and the template is watched the same way. When
// kernel events are not available (or VELMO_NO_INOTIFY is set, for tests),
// one log line says so and the tree is rescanned every second instead.
// The trigger file works either way.
//
// Thread safety
// -------------
// Request threads call getFileMarkupByHTML and files() while the markup
// task and the template task run. `mu` guards `fileMarkups` (the map
// itself); the records in it are shared pointers whose own state guards
// itself (FileMarkup::info), and the converter is safe for concurrent use
// (converter.hpp). No lock of this class is held while converting, so a
// slow conversion never holds up look-ups. `changes` has its own lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/clise/clise.hpp"
#include "lib/watchfs/inotify.hpp"
#include "lib/watchfs/watchfs.hpp"
#include "platform/errors/errors.hpp"
#include "velmo/converter.hpp"
#include "velmo/file_markup.hpp"
#include "velmo/options.hpp"
#include "velmo/pages.hpp"

namespace velmo {

// The trigger file in the served root whose change starts a rescan.
inline constexpr std::string_view rescanFileName = ".velmo_rescan";

class watcher {
 public:
  // Indexes the markup files under opts.Root and collects them; the
  // directory watcher's error is returned unwrapped.
  // Pages are written through pages.
  static Result<std::unique_ptr<watcher>> newWatcher(ConverterPtr converter, std::shared_ptr<pagePublisher> pages,
                                                     const ConvertOptions& opts);
  ~watcher();

  watcher(const watcher&) = delete;
  watcher& operator=(const watcher&) = delete;

  // Starts the markup task, the kernel-event watcher (or the polling
  // fallback) and, when the converter has a template file, the template
  // watcher. Never fails.
  Result<void> start();
  // Stops both watchers; their tasks end and are joined.
  void stop();

  // Replaces the known markup files with what the directory watcher has
  // indexed (empty files included).
  void scanFileMarkup();

  struct lookup {
    FileMarkupPtr markup;  // null when the page has no markup source
    bool isNew = false;    // made by this call
  };
  // The markup source of a page path such as "/guide.html": a known one,
  // else root/guide.adoc or root/guide.md when it exists on disk (then it
  // is remembered). A path that climbs above the root has none, and so
  // has a source that the served tree leaves out.
  lookup getFileMarkupByHTML(std::string_view pathHTML);

  // A copy of the known markup files.
  FileMarkups files() const;

  // The most recent markup change: a converted or deleted record.
  lib::clise::Clise<FileMarkupPtr> changes{1};

 private:
  watcher() = default;
  void watchFileMarkup();
  void watchHTMLTemplate();
  void watchTree(std::stop_token stop);
  void pollTree(std::stop_token stop);
  void handleChange(const lib::watchfs::change& c, const std::string& tpl);
  // Whether path is the page of a known source.
  bool isPage(const std::string& path) const;
  // The tree path of a host path below the root.
  std::string treePathOf(const std::string& hostPath) const;
  bool startTreeWatch(const std::string& tpl);
  // The template file changed (present) or was deleted.
  void templateChanged(bool present);
  // A source changed: its page is written, unless a rescan (not a save
  // reported by the kernel) finds it up to date.
  void sourceChanged(const std::string& path, bool saved);
  // Names of the temporary files editors write beside the files they save.
  static bool isEditorTemporary(std::string_view name);
  void sourceRemoved(const std::string& path, bool dir);
  // Writes again the pages whose sources include the file at path.
  void refreshIncluders(const std::string& path);
  // The record of a markup source, made when it is new.
  FileMarkupPtr markupOf(const std::string& path);

  std::unique_ptr<lib::watchfs::DirWatcher> watchDir;
  std::unique_ptr<lib::watchfs::FileWatcher> watchTemplate;
  std::unique_ptr<lib::watchfs::TreeWatcher> watchKernel;
  ConverterPtr converter;
  std::shared_ptr<pagePublisher> pages;
  mutable std::mutex mu;  // guards fileMarkups
  FileMarkups fileMarkups;
  lib::watchfs::DirWatcherOptions opts;
  std::string root;  // the convert options' Root
  // The user's compiled patterns and the dot-path pattern: sources that
  // match are not converted on request.
  std::vector<Pattern> excRE;
  // The watcher's own patterns (opts.Excludes), for directories.
  std::vector<Pattern> dirRE;
  std::jthread markupTask;
  std::jthread templateTask;
  std::jthread treeTask;  // kernel events, or the polling fallback
};

// The exclusion patterns of the markup watcher for root: the dot-path
// pattern made for the root (one that leaves the root itself alone), then
// "node_modules/.*", "vendor/.*" and the given entries as they are.
std::vector<std::string> watcherExcludes(std::string_view root, const std::vector<std::string>& exclude);

}  // namespace velmo
