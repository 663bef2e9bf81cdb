// A logger that writes each line to several named destinations at once.
//
// Lines go through two queues of 512 lines each, one for output lines and
// one for error lines, drained by one background task per queue, so a caller
// only waits when 512 lines of its kind are pending. Formatting happens on
// the caller's thread, writing on the queue task's.
//
// Formats are fmt-style ("{}: {}"). The time and the prefix at the start of
// a line are written as they are: they are never read as part of the format,
// so a "%" or "{" in them appears unchanged.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/errors/errors.hpp"
#include "platform/sync/queue.hpp"

namespace lib::mlog {

// A destination: a name and a writer of whole lines.
class NamedWriter {
 public:
  virtual ~NamedWriter() = default;
  virtual std::string Name() const = 0;
  // Writes the bytes; returns the count written or the failure.
  virtual platform::Result<std::size_t> Write(std::string_view bytes) = 0;
};

using WriteFunc = std::function<platform::Result<std::size_t>(std::string_view)>;

// Pairs a plain writer with a name.
std::shared_ptr<NamedWriter> NewNamedWriter(std::string name, WriteFunc write);
// A destination writing to a file descriptor (1 for standard output, 2 for
// standard error); every line is written completely or reported as failed.
std::shared_ptr<NamedWriter> NewFdWriter(std::string name, int fd);

class MultiLogger {
 public:
  // The line put into a queue to ask its task for a flush.
  static constexpr std::string_view flushMarker = "__flush__";
  static constexpr std::size_t queueCapacity = 512;

  // Use createMultiLogger.
  MultiLogger(std::string timeFormat, std::string prefix, const std::vector<std::shared_ptr<NamedWriter>>& outs,
              const std::vector<std::shared_ptr<NamedWriter>>& errs);
  // Closes the logger; lines already queued are written first.
  ~MultiLogger();

  MultiLogger(const MultiLogger&) = delete;
  MultiLogger& operator=(const MultiLogger&) = delete;

  // Queues one formatted line for the error destinations.
  template <class... A>
  void Errf(fmt::format_string<A...> format, A&&... args) {
    writeTo(qerr_, static_cast<fmt::string_view>(format), fmt::make_format_args(args...));
  }
  // Queues one formatted line for the output destinations.
  template <class... A>
  void Outf(fmt::format_string<A...> format, A&&... args) {
    writeTo(qout_, static_cast<fmt::string_view>(format), fmt::make_format_args(args...));
  }

  // Waits until every line queued before the call has been written.
  void Flush();
  // Stops taking lines, writes the ones already queued, removes every
  // destination and ends both queue tasks. Later calls do nothing.
  void Close();
  bool isClosed() const;

  // Destinations can be added and removed while the logger runs; a name
  // already present is replaced. Empty names are ignored.
  void RegisterErrorWriter(std::shared_ptr<NamedWriter> w);
  void RegisterOutputWriter(std::shared_ptr<NamedWriter> w);
  void UnregisterErrorWriter(const std::string& name);
  void UnregisterOutputWriter(const std::string& name);

 private:
  using Line = std::string;
  using Writers = std::map<std::string, std::shared_ptr<NamedWriter>>;

  void writeTo(platform::Queue<Line>& q, fmt::string_view format, fmt::format_args args);
  void processQueue(platform::Queue<Line>& q, Writers& writers);
  void writeAll(const Line& line, Writers& writers);
  std::unique_ptr<std::string> takeBuffer();
  void giveBuffer(std::unique_ptr<std::string> buf);

  // Buffers reused for formatting, guarded by poolMu_.
  std::mutex poolMu_;
  std::vector<std::unique_ptr<std::string>> bufPool_;

  platform::Queue<Line> qerr_{queueCapacity};
  platform::Queue<Line> qout_{queueCapacity};
  platform::Queue<bool> flushq_{1};

  mutable std::mutex writersMu_;  // guards errs_ and outs_
  Writers errs_;
  Writers outs_;

  const std::string timeFormat_;
  const std::string prefix_;

  mutable std::mutex closeMu_;  // guards isClosed_
  bool isClosed_ = false;
  std::mutex flushMu_;  // one Flush or Close at a time, so signals are not mixed up

  std::thread outTask_;
  std::thread errTask_;
};

// Makes a logger with both queue tasks running. timeFormat is a reference
// time layout ("2006-01-02 15:04:05 MST"), empty for no time; prefix empty
// for none. Destinations with an empty name are skipped.
std::unique_ptr<MultiLogger> createMultiLogger(std::string timeFormat, std::string prefix,
                                               const std::vector<std::shared_ptr<NamedWriter>>& outs,
                                               const std::vector<std::shared_ptr<NamedWriter>>& errs);

// The process-wide logger: local time as "2006-01-02 15:04:05 MST", no
// prefix, output destination "stdout", error destination "stderr".
MultiLogger& Default();

template <class... A>
void Errf(fmt::format_string<A...> format, A&&... args) {
  Default().Errf(format, std::forward<A>(args)...);
}
template <class... A>
void Outf(fmt::format_string<A...> format, A&&... args) {
  Default().Outf(format, std::forward<A>(args)...);
}
void Flush();
void Close();

}  // namespace lib::mlog
