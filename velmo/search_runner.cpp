/*
 * Runs queued jobs on a fixed set of threads, and writes whole HTTP answers on connections taken
 * from the server. The two parts share no state: a job calls answerTakenOver itself once its
 * result is ready.
 */
#include "velmo/search_runner.hpp"

#include <ctime>

namespace velmo {

searchRunner::searchRunner(std::size_t count, std::size_t queued) : jobs(queued) {
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    threads.emplace_back([this] {
      while (auto job = jobs.receive()) (*job)();
    });
  }
}

searchRunner::~searchRunner() { stop(); }

// Does not wait for room, so an event loop can call it without being held.
bool searchRunner::run(std::function<void()> job) { return jobs.trySend(std::move(job)); }

void searchRunner::stop() {
  // Closing comes first: it ends the threads' receive loops, without which the joins would not
  // return.
  jobs.close();
  for (auto& t : threads) {
    // Lets stop run again from the destructor after an explicit call.
    if (t.joinable()) t.join();
  }
}

namespace {

std::string httpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

// A header value with line breaks and NULs made blanks, so that none can
// start a header line of its own.
void appendValue(std::string& out, std::string_view v) {
  for (char c : v) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
}

}  // namespace

void answerTakenOver(lib::http::Conn& conn, int status, const lib::http::Headers& header,
                     std::string_view contentType, std::string_view body, bool head) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(lib::http::StatusText(status)) + "\r\n";
  for (const auto& f : header.Fields()) {
    // A name cannot be mended with blanks as a value can, so the whole field is dropped.
    if (f.first.empty() || f.first.find_first_of(":\r\n ") != std::string::npos) continue;
    out += f.first;
    out += ": ";
    appendValue(out, f.second);
    out += "\r\n";
  }
  // The length is the body's even for HEAD, where the body is not sent.
  out += "Content-Type: " + std::string(contentType) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nDate: " + httpDate() + "\r\nConnection: close\r\n\r\n";
  if (!head) out += body;
  (void)conn.Write(out);
  conn.Close();
}

}  // namespace velmo
