// Server-sent events: the event formats over a socket pair, and a stream
// over loopback with its evaluators, answer head and keep-alive comments.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include "lib/errors/errors.hpp"
#include "lib/http/server.hpp"
#include "lib/http/testclient_test.hpp"

namespace lib::http {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::request;
using testing::Running;

using Clock = std::chrono::steady_clock;

// Waits on poll until the client's socket has something to read (bytes or
// the server's close) before the deadline. The tests wait this way rather
// than on the client's own receive time-out, which a loaded machine can
// outlast between two bytes of a healthy stream.
bool readableBy(Client& c, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return false;
    pollfd p{c.fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Reads from the client until want has arrived; false when the server
// closed the connection first or `within` passed.
bool readUntil(Client& c, std::string_view want, std::chrono::milliseconds within = 15s) {
  const auto deadline = Clock::now() + within;
  while (c.buffered().find(want) == std::string::npos) {
    if (!readableBy(c, deadline) || !c.fill()) return false;
  }
  return true;
}

// Whether the server closes the connection within the given time; what it
// sends meanwhile is kept in the client's buffer.
bool closesWithin(Client& c, std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  while (readableBy(c, deadline)) {
    if (!c.fill()) return true;
  }
  return false;
}

TEST(SSE, EventFormats) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  SSEConn c(std::make_unique<Conn>(sv[0], 1s));
  auto readAll = [&] {
    std::string got;
    char buf[256];
    while (true) {
      pollfd p{sv[1], POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) return got;
      ssize_t n = ::recv(sv[1], buf, sizeof buf, 0);
      if (n <= 0) return got;
      got.append(buf, static_cast<std::size_t>(n));
    }
  };
  ASSERT_TRUE(c.WriteEvent("  update ", "a\nb", "7").has_value());
  EXPECT_EQ(readAll(), "event:update\ndata:a\ndata:b\nid:7\n\n");
  ASSERT_TRUE(c.WriteEvent("", "x\n").has_value());
  EXPECT_EQ(readAll(), "data:x\ndata:\n\n");
  ASSERT_TRUE(c.WriteEvent("e", "").has_value());
  ASSERT_TRUE(c.WriteEvent("", "y", "").has_value());
  EXPECT_EQ(readAll(), "data:y\nid:\n\n");
  ASSERT_TRUE(c.WriteRetry(1500ms).has_value());
  EXPECT_EQ(readAll(), "retry:1500\n\n");
  c.Close();
  auto err = c.WriteRaw("z");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message().rfind("WriteRaw: ", 0), 0u);
  ::close(sv[1]);
}

TEST(SSE, StreamOverLoopback) {
  std::promise<void> finish;
  auto finished = finish.get_future().share();
  // The stream's handler waits for the test; it is let go however the
  // test ends, so that the server can stop.
  struct release {
    std::promise<void>& p;
    bool done = false;
    void now() {
      if (!done) p.set_value();
      done = true;
    }
    ~release() { now(); }
  } letGo{finish};
  Running srv({}, [&](Server& s) {
    s.RegisterEvaluator([](Request& r, std::string_view) -> Result<void> {
      if (r.FormValue("deny") == "1") return platform::fail("no stream for you");
      if (r.FormValue("deny") == "2") return platform::fail(errors::New(401, "", "who are you").err());
      return {};
    });
    ASSERT_TRUE(s.RegisterSSE(SSEEndpoint{[finished](SSEConn& c) {
                                             (void)c.WriteEvent("hello", c.HTTPRequest.Form->Get("topic"));
                                             finished.wait();
                                           },
                                           "/events/:topic", 1s})
                    .has_value());
  });
  auto denied = request(srv.port, "GET", "/events/t?deny=1");
  EXPECT_EQ(denied.status, 422);
  EXPECT_EQ(denied.body, "no stream for you\n");
  EXPECT_EQ(request(srv.port, "GET", "/events/t?deny=2").status, 401);
  auto head = request(srv.port, "HEAD", "/events/t");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header.Get("Content-Type"), "text/event-stream");

  Client c(srv.port);
  // The keep-alive interval of 1 s is raised to 5 s. The stream's clock
  // starts once the request has arrived, so no comment can come sooner
  // than 5 s after it was sent, however loaded the machine.
  const auto sent = Clock::now();
  ASSERT_TRUE(c.send("GET /events/News HTTP/1.1\r\nHost: x\r\nOrigin: o\r\n\r\n"));
  ASSERT_TRUE(readUntil(c, "data:news\n\n"));
  EXPECT_EQ(c.buffered(),
            "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncache-control: no-cache\r\n\r\n"
            "event:hello\ndata:news\n\n");
  ASSERT_TRUE(readUntil(c, ":\n\n"));
  EXPECT_GE(Clock::now() - sent, 5s);
  letGo.now();
  EXPECT_TRUE(closesWithin(c, 15s));
}

// A subscriber that never takes its events is dropped once its queue is
// full, and its drop hook runs; the others get every event, in order.
TEST(EventHub, DropsASubscriberThatFallsBehindAndNoOneElse) {
  EventHub hub(4);
  bool dropped = false;
  auto stuck = hub.Subscribe({"/a.html"}, [&] { dropped = true; });
  auto reader = hub.Subscribe({"/a.html"});
  auto other = hub.Subscribe({"/b.html"});
  std::vector<std::string> got;
  for (int i = 0; i < 10; ++i) {
    hub.Publish("/a.html", {"reload", std::to_string(i)});
    auto ev = reader->Next();
    ASSERT_TRUE(ev);
    got.push_back(ev->data);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(stuck->Dropped());
  EXPECT_FALSE(stuck->Next());
  EXPECT_EQ(hub.Count(), 2u);
  // An event for everyone reaches every topic; a closed hub ends the waits.
  hub.Publish({}, {"css", "/s.css"});
  EXPECT_EQ(other->Next()->name, "css");
  EXPECT_EQ(reader->Next()->data, "/s.css");
  hub.CloseAll();
  EXPECT_FALSE(reader->Next());
  EXPECT_EQ(hub.Count(), 0u);
}

// A closed stream runs its close hook once, also when the hook comes late.
TEST(SSE, CloseHookRunsOnce) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  SSEConn c(std::make_unique<Conn>(sv[0], 1s));
  int runs = 0;
  c.OnClose([&] { ++runs; });
  c.Close();
  c.Close();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(c.Closed());
  EXPECT_FALSE(c.WriteRaw("x"));
  c.OnClose([&] { ++runs; });
  EXPECT_EQ(runs, 2);
  ::close(sv[1]);
}

}  // namespace
}  // namespace lib::http
