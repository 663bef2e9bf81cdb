/*
 * Builds each log line in full before taking the lock, then hands it to the sink if one is set and
 * otherwise to the stream. Print, setOutput and setSink share one state object and its mutex.
 */
#include "platform/log/log.hpp"

#include <cstdlib>
#include <ctime>
#include <mutex>

namespace platform::log {
namespace {

struct State {
  std::mutex mu;  // guards out and sink, and serialises every write
  std::FILE* out = nullptr;
  Sink sink;
};

// Never destroyed, so that objects torn down at exit can still log.
State& state() {
  static State* s = new State;
  return *s;
}

}  // namespace

std::string prefix() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void Print(std::string_view message) {
  std::string line = prefix();
  line.append(message);
  // The prefix is already in line, so back() is valid for an empty message too.
  if (line.back() != '\n') line.push_back('\n');
  State& s = state();
  std::lock_guard lock(s.mu);
  // Runs with the mutex held, so a sink must not log or change the output itself.
  if (s.sink) {
    s.sink(line);
    return;
  }
  std::FILE* out = s.out != nullptr ? s.out : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

void Fatal(std::string_view message) {
  Print(message);
  std::exit(1);
}

std::FILE* setOutput(std::FILE* out) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // An unset stream is reported as stderr, so the result can be handed back to restore it.
  std::FILE* prev = s.out != nullptr ? s.out : stderr;
  s.out = out;
  return prev;
}

void setSink(Sink sink) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::move(sink);
}

}  // namespace platform::log
