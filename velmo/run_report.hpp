// What a convert or embed run tells its user: each page written or failed,
// a progress line on a terminal, and the closing summary. The conversion
// loop feeds one report; any number of threads may feed it at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace velmo {

class RunReport {
 public:
  struct Options {
    // Prints nothing but failures (and the summary when something failed).
    bool quiet = false;
    // Standard error is a terminal: the page lines give way to one progress
    // line, updated in place once the run has taken more than half a second
    // and cleared at the end.
    bool progress = false;
    // Where the progress line is drawn; standard error when null.
    std::FILE* terminal = nullptr;
  };

  struct Counts {
    std::size_t written = 0, upToDate = 0, failed = 0;
    std::size_t done() const { return written + upToDate + failed; }
  };

  RunReport() : RunReport(Options{}) {}
  explicit RunReport(Options opts);

  // The number of pages the run looks at.
  void planned(std::size_t total);
  void written(std::string_view source);
  void upToDate();
  void failed(std::string_view message);

  Counts counts() const;

  // "convert: 3 pages written, 40 up to date, 1 failed (0.12 s)", where
  // operation names the run.
  std::string summary(std::string_view operation) const;

  // Clears the progress line and logs the summary, unless quiet and
  // nothing failed.
  void finish(std::string_view operation);

 private:
  void drawProgressLocked(bool force);
  void clearProgressLocked();
  std::FILE* terminal() const;

  const Options opts_;
  const std::chrono::steady_clock::time_point start_;
  mutable std::mutex mu_;  // guards everything below and the progress line
  Counts counts_;
  std::size_t total_ = 0;
  bool progressShown_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// The error an operation ends with when pages failed: "N of M pages failed".
platform::Error pagesFailed(const RunReport::Counts& counts);

}  // namespace velmo
