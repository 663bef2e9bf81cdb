// Server-sent events: the event formats over a socket pair, and a stream
// over loopback with its evaluators, answer head and keep-alive comments.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Reads from the client until want has arrived or 8 s passed.
bool readUntil(Client& c, std::string_view want) {
  auto deadline = std::chrono::steady_clock::now() + 8s;
  while (c.buffered().find(want) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || !c.fill()) return false;
  }
  return true;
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
  Running srv({}, [&](Server& s) {
    s.RegisterEvaluator([](Request& r, std::string_view) -> Result<void> {
      if (r.FormValue("deny") == "1") return platform::fail("no stream for you");
      if (r.FormValue("deny") == "2") return platform::fail(errors::New(401, "", "who are you").err());
      return {};
    });
    ASSERT_TRUE(s.RegisterSSE(SSEEndpoint{[finished](SSEConn& c) {
                                             (void)c.WriteEvent("hello", c.HTTPRequest.Form->Get("topic"));
                                             finished.wait_for(10s);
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
  ASSERT_TRUE(c.send("GET /events/News HTTP/1.1\r\nHost: x\r\nOrigin: o\r\n\r\n"));
  ASSERT_TRUE(readUntil(c, "data:news\n\n"));
  EXPECT_EQ(c.buffered(),
            "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncache-control: no-cache\r\n\r\n"
            "event:hello\ndata:news\n\n");
  // The keep-alive interval of 1 s is raised to 5 s.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(readUntil(c, ":\n\n"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 7s);
  finish.set_value();
  EXPECT_TRUE(c.closedByPeer());
}

}  // namespace
}  // namespace lib::http
