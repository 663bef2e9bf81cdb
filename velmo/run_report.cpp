/*
 * Counts how the pages of a run turn out and tells the user, either with a log line for each page
 * written or with one terminal line that is redrawn in place. planned sets the total, written,
 * upToDate and failed report outcomes, and finish wipes the line and logs the summary. The counts
 * and the drawing state are guarded by mu_; methods ending in Locked expect the caller to hold it.
 */
#include "velmo/run_report.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"

namespace velmo {

namespace {

using clock = std::chrono::steady_clock;

// A run shorter than this shows no progress at all; after it the line is
// redrawn at most every tenth of a second.
constexpr auto kProgressDelay = std::chrono::milliseconds(500);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::string pages(std::size_t n) { return fmt::format("{} page{}", n, n == 1 ? "" : "s"); }

}  // namespace

RunReport::RunReport(Options opts) : opts_(opts), start_(clock::now()) {}

std::FILE* RunReport::terminal() const { return opts_.terminal != nullptr ? opts_.terminal : stderr; }

void RunReport::planned(std::size_t total) {
  std::lock_guard lock(mu_);
  total_ = total;
}

void RunReport::written(std::string_view source) {
  std::lock_guard lock(mu_);
  ++counts_.written;
  if (opts_.quiet) return;
  if (opts_.progress) {
    drawProgressLocked(false);
    return;
  }
  platform::log::Print("convertFileMarkups: converting " + std::string(source));
}

void RunReport::upToDate() {
  std::lock_guard lock(mu_);
  ++counts_.upToDate;
  if (opts_.progress && !opts_.quiet) drawProgressLocked(false);
}

void RunReport::failed(std::string_view message) {
  std::lock_guard lock(mu_);
  ++counts_.failed;
  // The progress line is wiped first so the message does not run into it. Failures are logged even
  // when quiet is on.
  clearProgressLocked();
  platform::log::Print("convertFileMarkups: " + std::string(message));
  if (opts_.progress && !opts_.quiet) drawProgressLocked(true);
}

RunReport::Counts RunReport::counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

// Takes mu_ through counts, so callers must not hold it. Gives, say, "convert: 1 page written, 5
// up to date, 0 failed (1.24 s)".
std::string RunReport::summary(std::string_view operation) const {
  const Counts c = counts();
  const double seconds = std::chrono::duration<double>(clock::now() - start_).count();
  return fmt::format("{}: {} written, {} up to date, {} failed ({:.2f} s)", operation, pages(c.written), c.upToDate,
                     c.failed, seconds);
}

void RunReport::finish(std::string_view operation) {
  {
    // The lock ends with this block because summary takes it again.
    std::lock_guard lock(mu_);
    clearProgressLocked();
    if (opts_.quiet && counts_.failed == 0) return;
  }
  platform::log::Print(summary(operation));
}

void RunReport::drawProgressLocked(bool force) {
  const auto now = clock::now();
  if (now - start_ < kProgressDelay) return;
  // With a draw at 620 ms, a call at 660 is skipped and one at 730 draws.
  if (!force && progressShown_ && now - lastDraw_ < kRedrawEvery) return;
  std::FILE* out = terminal();
  // Returns to the line's start and erases it, so no old characters remain. There is no newline,
  // hence the flush.
  std::fprintf(out, "\r\033[Kvelmo: %zu/%zu pages", counts_.done(), total_);
  std::fflush(out);
  progressShown_ = true;
  lastDraw_ = now;
}

void RunReport::clearProgressLocked() {
  // With nothing drawn, no escape codes are written.
  if (!progressShown_) return;
  std::FILE* out = terminal();
  std::fputs("\r\033[K", out);
  std::fflush(out);
  progressShown_ = false;
}

// Two failures among seven pages done read "2 pages of 7 failed".
platform::Error pagesFailed(const RunReport::Counts& counts) {
  return platform::Error(fmt::format("{} of {} failed", pages(counts.failed), counts.done()));
}

}  // namespace velmo
