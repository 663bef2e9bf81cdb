// The one path by which the preview changes a page. Whoever writes a page
// (the start-up conversion, a request, a rescan, a template change, the
// source watcher) calls publish, which renders the page in memory, writes
// it beside its source, puts the new bytes into the served file system,
// has search read the page again and only then tells the open browsers. So
// a search or a request that follows always sees the new page, and a
// browser that reloads on the event gets it.
//
// Thread safety
// -------------
// Any thread may publish. Rendering runs unlocked; `mu` serialises writing
// a page with putting it into the file system, so two conversions of the
// same page cannot leave the older bytes served after the newer.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/memfs/memfs.hpp"
#include "lib/search/index.hpp"
#include "velmo/converter.hpp"
#include "velmo/file_markup.hpp"
#include "velmo/include_index.hpp"
#include "velmo/live.hpp"

namespace velmo {

class pagePublisher {
 public:
  // live may be null (no browsers are told).
  pagePublisher(ConverterPtr converter, std::shared_ptr<lib::memfs::MemFS> fs, lib::search::Index& search,
                std::shared_ptr<liveReload> live);

  // Converts markup and serves its new page; the node now served for it
  // (null when the file system cannot find it). A failure is logged with
  // the caller's name, shown in the page's browsers and returned.
  Result<lib::memfs::NodePtr> publish(FileMarkup& markup, std::string_view caller);

  // A file or directory gone from the host (tree path "/sub/a.html")
  // leaves the served tree, with everything below it, and search.
  void removed(const std::string& path);

  // Publishes the page of every file that is out of date (every file when
  // force is on).
  void publishAll(const FileMarkups& files, bool force, std::string_view caller);

  // The tree path of a markup's page ("/sub/a.html").
  std::string treePath(const FileMarkup& markup) const;

  const std::shared_ptr<liveReload>& live() const { return live_; }
  // The files each published page included.
  includeIndex& includes() { return includes_; }

 private:
  lib::memfs::NodePtr serveWritten(const std::string& path, writtenPage& page);
  lib::memfs::NodePtr serveFromMemory(FileMarkup& markup, const std::string& path, renderedPage page,
                                      const platform::Error& why);
  // Whether a write failed because the tree cannot be written at all.
  static bool unwritable(const platform::Error& err);

  ConverterPtr converter;
  std::shared_ptr<lib::memfs::MemFS> fs;
  lib::search::Index& search;
  std::shared_ptr<liveReload> live_;
  std::string root;  // the served root, cleaned
  std::mutex mu;     // serialises writing a page and serving it
  std::atomic<bool> memoryLogged{false};
  includeIndex includes_;
};

}  // namespace velmo
