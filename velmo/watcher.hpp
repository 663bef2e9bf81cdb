// The preview server's markup watcher: the markup files known to the
// preview, a directory watcher over the served root that converts what each
// rescan reports, and a file watcher on the user's template that rewrites
// every page when the template changes.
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
#include "lib/watchfs/watchfs.hpp"
#include "platform/errors/errors.hpp"
#include "velmo/converter.hpp"
#include "velmo/file_markup.hpp"
#include "velmo/options.hpp"

namespace velmo {

// The trigger file in the served root whose change starts a rescan.
inline constexpr std::string_view rescanFileName = ".velmo_rescan";

class watcher {
 public:
  // Indexes the markup files under opts.Root and collects them; the
  // directory watcher's error is returned unwrapped.
  static Result<std::unique_ptr<watcher>> newWatcher(ConverterPtr converter, const ConvertOptions& opts);
  ~watcher();

  watcher(const watcher&) = delete;
  watcher& operator=(const watcher&) = delete;

  // Starts the markup task and, when the converter has a template file,
  // the template watcher and its task. Never fails.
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

  std::unique_ptr<lib::watchfs::DirWatcher> watchDir;
  std::unique_ptr<lib::watchfs::FileWatcher> watchTemplate;
  ConverterPtr converter;
  mutable std::mutex mu;  // guards fileMarkups
  FileMarkups fileMarkups;
  lib::watchfs::DirWatcherOptions opts;
  std::string root;  // the convert options' Root
  // The user's compiled patterns and the dot-path pattern: sources that
  // match are not converted on request.
  std::vector<Pattern> excRE;
  std::jthread markupTask;
  std::jthread templateTask;
};

// The exclusion patterns of the markup watcher for root: the dot-path
// pattern made for the root (one that leaves the root itself alone), then
// "node_modules/.*", "vendor/.*" and the given entries as they are.
std::vector<std::string> watcherExcludes(std::string_view root, const std::vector<std::string>& exclude);

}  // namespace velmo
