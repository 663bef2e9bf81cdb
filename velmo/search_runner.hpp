// Searches that would hold an event loop run on threads of their own. The
// search endpoint answers a quick search (see lib::search::Index::Quick)
// where it is, keeping the connection; for any other it takes the
// connection over and hands the search here, so that the other requests
// of its event loop are not kept waiting. The answer is then written on
// the taken connection, which closes after it.
//
// Thread safety
// -------------
// run may be called from any thread. Jobs run on the runner's threads;
// stop (or the destructor) closes the queue, lets the jobs already queued
// finish and joins the threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/http/types.hpp"
#include "platform/sync/queue.hpp"

namespace velmo {

class searchRunner {
 public:
  // threads search threads; at most queued searches wait for one.
  searchRunner(std::size_t threads, std::size_t queued);
  ~searchRunner();
  searchRunner(const searchRunner&) = delete;
  searchRunner& operator=(const searchRunner&) = delete;

  // Queues job; false when the queue is full or stopped (job not run).
  bool run(std::function<void()> job);
  void stop();

 private:
  platform::Queue<std::function<void()>> jobs;
  std::vector<std::jthread> threads;
};

// An answer written on a connection taken over from the server: the
// status line, the given header fields, Content-Type, Content-Length,
// Date and "Connection: close", then the body (none for HEAD). The
// connection is closed after.
void answerTakenOver(lib::http::Conn& conn, int status, const lib::http::Headers& header,
                     std::string_view contentType, std::string_view body, bool head);

}  // namespace velmo
