#include "velmo/pages.hpp"

#include <chrono>

#include "platform/fmt/quote.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/sync/parallel.hpp"

namespace velmo {

namespace os = platform::os;
using platform::fail;
using platform::wrap;

pagePublisher::pagePublisher(ConverterPtr c, std::shared_ptr<lib::memfs::MemFS> f, lib::search::Index& s,
                             std::shared_ptr<liveReload> l)
    : converter(std::move(c)), fs(std::move(f)), search(s), live_(std::move(l)) {
  root = os::Clean(fs && fs->Opts ? fs->Opts->Root : ".");
}

std::string pagePublisher::treePath(const FileMarkup& markup) const {
  std::string page = os::Clean(markup.pathHTML);
  if (root != "." && page.starts_with(root) && page.size() > root.size() && page[root.size()] == '/') {
    page.erase(0, root.size());
  }
  if (page.empty() || page.front() != '/') page.insert(0, "/");
  return page;
}

// The node of a page just written, holding the written bytes. A page
// already in the tree takes them as the look-up would read them back from
// the host (Node::UpdateWritten), which spares reading the file again; a
// new page is found by the look-up, which adds it from the host.
lib::memfs::NodePtr pagePublisher::serveWritten(const std::string& path, writtenPage& page) {
  std::shared_ptr<lib::memfs::PathNode> index;
  {
    auto lock = fs->RLock();
    index = fs->PathNodes;
  }
  if (index) {
    if (auto node = index->Get(path)) {
      auto lock = fs->Lock();
      if (node->UpdateWritten(page.info, std::move(page.content), fs->Opts->MaxFileSize)) return node;
    }
  }
  auto found = fs->Get(path);
  if (!found) {
    platform::log::Print("publish: failed to get " + platform::quote(path) + ": " + found.error().message());
    return nullptr;
  }
  return *found;
}

bool pagePublisher::unwritable(const platform::Error& err) {
  return platform::os::isDenied(err) || platform::is(err, std::errc::read_only_file_system);
}

// A page that cannot be written beside its source (a read-only tree) is
// served from memory, as if written; the first one of a tree is logged.
lib::memfs::NodePtr pagePublisher::serveFromMemory(FileMarkup& markup, const std::string& path, renderedPage page,
                                                   const platform::Error& why) {
  if (!memoryLogged.exchange(true)) {
    platform::log::Print("publish: pages cannot be written beside their sources (" + why.message() +
                         "); serving them from memory");
  }
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  page.from.inMemory = now;
  auto node = fs->PutMemory(path, std::move(page.html), now);
  markup.setWritten(std::move(page.from));
  if (!node) {
    platform::log::Print("publish: " + node.error().message());
    return nullptr;
  }
  return *node;
}

Result<lib::memfs::NodePtr> pagePublisher::publish(FileMarkup& markup, std::string_view caller) {
  const std::string path = treePath(markup);
  Result<renderedPage> rendered = converter->render(markup);
  if (!rendered) rendered = fail(wrap("ToHTMLFile", rendered.error()));
  lib::memfs::NodePtr node;
  std::uint64_t before = 0;  // the tree's generation before the page goes in
  if (rendered) {
    std::lock_guard lock(mu);
    before = fs->Generation();
    writtenPage written;
    if (auto r = converter->writePage(markup, std::move(*rendered), &written); !r) {
      if (unwritable(r.error())) {
        node = serveFromMemory(markup, path, std::move(*rendered), r.error());
      } else {
        rendered = fail(r.error());
      }
    } else {
      node = serveWritten(path, written);
    }
  }
  if (!rendered) {
    platform::log::Print(std::string(caller) + ": " + rendered.error().message());
    if (live_) live_->pageFailed(path, rendered.error().message());
    return fail(rendered.error());
  }
  if (auto written = markup.written()) {
    // The source as rendered is the one last seen: a request that follows
    // finds the page up to date instead of writing it again.
    if (!written->source.name.empty()) markup.setInfo(written->source);
    includes_.record(markup.path, written->includes);
  }
  search.RefreshPath(*fs, path, before);
  platform::log::Print(std::string(caller) + ": converting " + markup.path);
  if (live_) live_->pageChanged(path);
  return node;
}

void pagePublisher::removed(const std::string& path) {
  lib::memfs::NodePtr node, parent;
  std::string host;
  std::vector<std::string> below;
  {
    auto lock = fs->RLock();
    if (fs->PathNodes) node = fs->PathNodes->Get(path);
    if (!node) return;
    parent = node->Parent.lock();
    host = node->SysPath;
    // The index keeps the paths below a removed directory: they go too.
    std::vector<lib::memfs::NodePtr> walk = node->Childs;
    while (!walk.empty()) {
      auto n = std::move(walk.back());
      walk.pop_back();
      if (!n) continue;
      below.push_back(n->Path);
      walk.insert(walk.end(), n->Childs.begin(), n->Childs.end());
    }
  }
  // Back already (an editor saving by renaming over the file).
  if (host.empty() || os::Stat(host) || !parent || !fs->RemoveChild(parent, node)) return;
  for (const auto& p : below) fs->PathNodes->Delete(p);
  search.RefreshPath(*fs, path);
}

void pagePublisher::publishAll(const FileMarkups& files, bool force, std::string_view caller) {
  std::vector<FileMarkup*> todo;
  for (const auto& [path, markup] : files) {
    // A page left as it is (written before this run) is still refreshed
    // when a file it includes changes.
    std::vector<std::string> includes;
    if (force || converter->shouldConvert(*markup, false, &includes)) {
      todo.push_back(markup.get());
    } else if (!includes.empty()) {
      includes_.record(markup->path, includes);
    }
  }
  // One page at a time per thread, as the converter does: the writes and
  // the file system's updates are serialised, rendering is not.
  platform::parallelFor(todo.size(), platform::workersFor(todo.size(), 1, converter->jobs()),
                        [&](std::size_t i) { (void)publish(*todo[i], caller); });
}

}  // namespace velmo
