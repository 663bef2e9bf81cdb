/*
 * Formats lines on the calling thread and hands them to two background threads, one for output and
 * one for error lines, which write them to named destinations. A line goes through writeTo into
 * its side's queue, and processQueue passes it to writeAll for the destinations registered at that
 * moment. Flush and Close share one signal queue with both threads, so they run one at a time
 * under flushMu_ and take only the signals they caused. Separate mutexes guard the buffer pool,
 * the destinations and the closed flag.
 */
#include "lib/mlog/mlog.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "platform/log/log.hpp"
#include "platform/time/layout.hpp"

namespace lib::mlog {
namespace {

// An empty WriteFunc is accepted: Write then returns a failure, where calling the empty function
// would throw on the queue thread.
class namedWriter : public NamedWriter {
 public:
  namedWriter(std::string name, WriteFunc write) : name_(std::move(name)), write_(std::move(write)) {}
  std::string Name() const override { return name_; }
  platform::Result<std::size_t> Write(std::string_view bytes) override {
    if (!write_) return platform::fail("no writer");
    return write_(bytes);
  }

 private:
  std::string name_;
  WriteFunc write_;
};

std::string fdPath(int fd) {
  switch (fd) {
    case 1: return "/dev/stdout";
    case 2: return "/dev/stderr";
    default: return "fd " + std::to_string(fd);
  }
}

}  // namespace

std::shared_ptr<NamedWriter> NewNamedWriter(std::string name, WriteFunc write) {
  return std::make_shared<namedWriter>(std::move(name), std::move(write));
}

std::shared_ptr<NamedWriter> NewFdWriter(std::string name, int fd) {
  return NewNamedWriter(std::move(name), [fd](std::string_view bytes) -> platform::Result<std::size_t> {
    std::size_t done = 0;
    // write may take only part of the bytes: if 4 of 10 go out, the next call starts at offset 4
    // with 6 left. An interrupted call is repeated from the same offset, and empty input returns 0
    // without a call.
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return platform::fail(platform::pathError("write", fdPath(fd), errno));
      }
      done += static_cast<std::size_t>(n);
    }
    return done;
  });
}

MultiLogger::MultiLogger(std::string timeFormat, std::string prefix,
                         const std::vector<std::shared_ptr<NamedWriter>>& outs,
                         const std::vector<std::shared_ptr<NamedWriter>>& errs)
    : timeFormat_(std::move(timeFormat)), prefix_(std::move(prefix)) {
  // The maps need no lock yet, as the threads start only below. Null and unnamed entries are
  // skipped, and of two with the same name the later one stays.
  for (const auto& w : outs) {
    if (w && !w->Name().empty()) outs_[w->Name()] = w;
  }
  for (const auto& w : errs) {
    if (w && !w->Name().empty()) errs_[w->Name()] = w;
  }
  outTask_ = std::thread([this] { processQueue(qout_, outs_); });
  errTask_ = std::thread([this] { processQueue(qerr_, errs_); });
}

MultiLogger::~MultiLogger() { Close(); }

std::unique_ptr<MultiLogger> createMultiLogger(std::string timeFormat, std::string prefix,
                                               const std::vector<std::shared_ptr<NamedWriter>>& outs,
                                               const std::vector<std::shared_ptr<NamedWriter>>& errs) {
  return std::make_unique<MultiLogger>(std::move(timeFormat), std::move(prefix), outs, errs);
}

std::unique_ptr<std::string> MultiLogger::takeBuffer() {
  {
    std::lock_guard lock(poolMu_);
    if (!bufPool_.empty()) {
      auto buf = std::move(bufPool_.back());
      bufPool_.pop_back();
      // giveBuffer stores a buffer with its old text still in it, so it is emptied on reuse.
      buf->clear();
      return buf;
    }
  }
  auto buf = std::make_unique<std::string>();
  buf->reserve(256);
  return buf;
}

void MultiLogger::giveBuffer(std::unique_ptr<std::string> buf) {
  // Very large buffers are not kept, so one huge line does not pin memory.
  if (buf->capacity() > 64 * 1024) return;
  std::lock_guard lock(poolMu_);
  bufPool_.push_back(std::move(buf));
}

bool MultiLogger::isClosed() const {
  std::lock_guard lock(closeMu_);
  return isClosed_;
}

void MultiLogger::writeTo(platform::Queue<Line>& q, fmt::string_view format, fmt::format_args args) {
  if (isClosed()) return;
  auto buf = takeBuffer();
  // The time and the prefix are copied as they are; only the caller's
  // format is read for replacement fields.
  if (!timeFormat_.empty()) {
    buf->append(platform::time::Format(platform::time::Now(), timeFormat_));
    buf->push_back(' ');
  }
  if (!prefix_.empty()) {
    buf->append(prefix_);
    buf->push_back(' ');
  }
  try {
    fmt::vformat_to(std::back_inserter(*buf), format, args);
  } catch (const fmt::format_error& e) {
    // A format error does not reach the caller as an exception; the line carries the error text
    // instead.
    buf->append("%!(").append(e.what()).append(")");
  }
  buf->push_back('\n');
  // The line is copied out so that the buffer is back in the pool before send, which may wait on a
  // full queue.
  Line line(*buf);
  giveBuffer(std::move(buf));
  // Fails only when the logger was closed meanwhile; the line is dropped.
  (void)q.send(std::move(line));
}

void MultiLogger::writeAll(const Line& line, Writers& writers) {
  // Write outside the lock, so a slow destination does not hold up
  // registration; the shared pointers keep removed writers alive.
  std::vector<std::shared_ptr<NamedWriter>> targets;
  {
    std::lock_guard lock(writersMu_);
    targets.reserve(writers.size());
    for (const auto& [name, w] : writers) targets.push_back(w);
  }
  for (const auto& w : targets) {
    auto r = w->Write(line);
    // One destination's failure is logged and the loop goes on to the others.
    if (!r) platform::log::Printf("MultiLogger: {}: {}", w->Name(), r.error().message());
  }
}

void MultiLogger::processQueue(platform::Queue<Line>& q, Writers& writers) {
  while (auto line = q.receive()) {
    // writeTo ends its lines with a newline, so a caller's line never equals the marker, not even
    // one whose text is "__flush__".
    if (*line == flushMarker) {
      // Everything queued before the marker is written already; take what
      // has arrived since, then tell the flusher.
      for (std::size_t n = q.size(); n > 0; --n) {
        auto more = q.tryReceive();
        if (!more) break;
        writeAll(*more, writers);
      }
      flushq_.send(true);
      continue;
    }
    writeAll(*line, writers);
  }
  {
    std::lock_guard lock(writersMu_);
    writers.clear();
  }
  // Close waits for this signal, which comes once the queue is closed and drained and the
  // destinations are gone.
  flushq_.send(true);
}

void MultiLogger::Flush() {
  std::lock_guard lock(flushMu_);
  // Close sets the flag only while holding flushMu_, so the logger cannot close between this check
  // and the signals below.
  if (isClosed()) return;
  // The signal is awaited only if the marker was queued, as otherwise none would come. The error
  // side finishes before the output side is asked, so at most one signal is outstanding.
  if (qerr_.send(Line(flushMarker))) flushq_.receive();
  if (qout_.send(Line(flushMarker))) flushq_.receive();
}

void MultiLogger::Close() {
  std::lock_guard lock(flushMu_);
  {
    std::lock_guard closeLock(closeMu_);
    // A concurrent second caller has waited on flushMu_, so the first Close is complete when it
    // returns here.
    if (isClosed_) return;
    isClosed_ = true;
  }
  qerr_.close();
  qout_.close();
  // One signal from each task as it ends.
  flushq_.receive();
  // Both signals are taken before the joins: flushq_ holds one entry, so a thread may still be
  // waiting to send the second, and joining it first would hang.
  flushq_.receive();
  if (outTask_.joinable()) outTask_.join();
  if (errTask_.joinable()) errTask_.join();
}

void MultiLogger::RegisterErrorWriter(std::shared_ptr<NamedWriter> w) {
  if (!w || w->Name().empty() || isClosed()) return;
  std::lock_guard lock(writersMu_);
  // std::move is only a cast here, so the name is still read from w before the assignment empties
  // it.
  errs_[w->Name()] = std::move(w);
}

void MultiLogger::RegisterOutputWriter(std::shared_ptr<NamedWriter> w) {
  if (!w || w->Name().empty() || isClosed()) return;
  std::lock_guard lock(writersMu_);
  outs_[w->Name()] = std::move(w);
}

// A line that writeAll is already delivering may still reach the removed destination, because it
// holds its own pointer. An unknown name changes nothing.
void MultiLogger::UnregisterErrorWriter(const std::string& name) {
  std::lock_guard lock(writersMu_);
  errs_.erase(name);
}

void MultiLogger::UnregisterOutputWriter(const std::string& name) {
  std::lock_guard lock(writersMu_);
  outs_.erase(name);
}

MultiLogger& Default() {
  // Never destroyed, so that code running during exit can still call it;
  // it is closed at exit instead, which writes the lines still queued and
  // makes later lines no-ops.
  static MultiLogger* logger = [] {
    MultiLogger* l =
        createMultiLogger("2006-01-02 15:04:05 MST", "", {NewFdWriter("stdout", 1)}, {NewFdWriter("stderr", 2)})
            .release();
    // The callback runs at exit, when the static is already set, so its call to Default does not
    // re-enter the initialization.
    std::atexit([] { Default().Close(); });
    return l;
  }();
  return *logger;
}

void Flush() { Default().Flush(); }
void Close() { Default().Close(); }

}  // namespace lib::mlog
