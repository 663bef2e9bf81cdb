// FileMarkup: one markup source, the page written beside it and its kind.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/os/os.hpp"
#include "velmo/markup.hpp"

namespace velmo {

using platform::Error;
using platform::Result;
using platform::os::FileInfo;

// A markup source and its page. The record is shared (through
// std::shared_ptr) by everything that converts it; its `info` is read and
// replaced by Converter::shouldConvert, possibly from several threads, so
// it is reached only through info()/setInfo(), which hold `infoMu`.
class FileMarkup {
 public:
  FileMarkup(std::string path, std::string pathHTML, int kind, FileInfo info)
      : path(std::move(path)), pathHTML(std::move(pathHTML)), kind(kind), info_(std::move(info)) {}

  const std::string path;      // the markup file
  const std::string pathHTML;  // path without its extension, plus ".html"
  const int kind;              // the markup table's kind, or markupKindOther

  // The size and modification time of the source as last seen.
  FileInfo info() const {
    std::lock_guard lock(infoMu);
    return info_;
  }
  void setInfo(FileInfo fi) {
    std::lock_guard lock(infoMu);
    info_ = std::move(fi);
    fresh_ = false;
  }

  // The markup walk marks the record it has just made from the source's
  // information, with what it found of the page beside it at the same
  // moment (nothing when there is no page to read). The first out-of-date
  // check that follows within a second uses both instead of reading them
  // again (two system calls less per file on every run). Other checks read
  // them from the files.
  struct Seen {
    FileInfo source;
    std::optional<FileInfo> page;
  };
  void markFresh(std::optional<FileInfo> page) {
    std::lock_guard lock(infoMu);
    fresh_ = true;
    freshAt_ = std::chrono::steady_clock::now();
    freshPage_ = std::move(page);
  }
  std::optional<Seen> takeFresh() {
    std::lock_guard lock(infoMu);
    if (!fresh_) return std::nullopt;
    fresh_ = false;
    if (std::chrono::steady_clock::now() - freshAt_ > std::chrono::seconds(1)) return std::nullopt;
    return Seen{info_, std::move(freshPage_)};
  }

  // What the page was last written from: the source as it stood just
  // before it was read, and the files its include directives named. The
  // out-of-date check rewrites the page when either has changed since,
  // even within the file system's time granularity.
  struct Written {
    FileInfo source;
    std::vector<std::string> includes;
    // Set when the page could not be written beside its source and is
    // served from memory: when it was made.
    std::optional<platform::os::Time> inMemory;
  };
  void setWritten(Written w) {
    std::lock_guard lock(infoMu);
    written_ = std::move(w);
  }
  std::optional<Written> written() const {
    std::lock_guard lock(infoMu);
    return written_;
  }

 private:
  mutable std::mutex infoMu;  // guards info_, fresh_, freshAt_, freshPage_ and written_
  std::optional<Written> written_;
  FileInfo info_;
  bool fresh_ = false;
  std::optional<FileInfo> freshPage_;
  std::chrono::steady_clock::time_point freshAt_{};
};

using FileMarkupPtr = std::shared_ptr<FileMarkup>;
// Markup files by their path as built by the walk.
using FileMarkups = std::map<std::string, FileMarkupPtr>;

// Makes the record for path. Without info the file is stat'ed
// ("NewFileMarkup: stat PATH: cause"); an empty path fails with
// "NewFileMarkup: empty path".
Result<FileMarkupPtr> NewFileMarkup(std::string_view path, const FileInfo* info = nullptr);

}  // namespace velmo
