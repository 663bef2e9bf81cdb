// The transport over loopback: keep-alive, pipelining, limits, time-outs,
// malformed input and graceful shutdown; request target decoding.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "lib/http/testclient_test.hpp"
#include "lib/http/transport.hpp"

namespace lib::http {
namespace {

using namespace std::chrono_literals;
using testing::Client;

// A transport serving handler on a free port until the test ends.
struct Transport {
  // The port is read before the listener moves into the task. The socket is already listening by
  // then, so a client may connect before Serve has accepted anything.
  explicit Transport(HandlerFunc h, Duration readTimeout = 5s) {
    conn = testing::testConn(readTimeout);
    conn->Handler = std::move(h);
    auto l = Listener::Listen("127.0.0.1:0");
    EXPECT_TRUE(l.has_value());
    port = l->Port();
    // The task reaches conn through this, so the object has to outlive Serve; the destructor waits
    // for that. Serve takes a Listener by value and Listener cannot be copied, hence the move out
    // of the shared holder.
    done = std::async(std::launch::async, [this, l = std::make_shared<Listener>(std::move(*l))]() mutable {
      return conn->Serve(std::move(*l));
    });
  }
  // Shutdown comes first because Serve returns only after Shutdown or Close, and waiting before it
  // would hang. A test that has already taken the result with done.get() leaves the future
  // invalid, and waiting on that is undefined, so valid() is checked.
  ~Transport() {
    (void)conn->Shutdown(2s);
    if (done.valid()) done.wait();
  }
  std::shared_ptr<HTTPServer> conn;
  int port = 0;
  std::future<Result<void>> done;
};

// The headers are set before Write because later changes do not reach the client. The body is
// method, space, request body: a POST of "3" gives "POST 3", and a GET without a body gives "GET "
// with its trailing space.
void echo(ResponseWriter& w, Request& r) {
  w.Header().Set("X-Path", r.Path);
  w.Header().Set("X-Query", r.RawQuery);
  (void)w.Write(r.Method + " " + r.Body);
}

TEST(Transport, KeepAliveAndPipelinedRequestsAnsweredInOrder) {
  Transport t(echo);
  Client c(t.port);
  ASSERT_TRUE(c.connected());
  std::string all;
  for (int i = 0; i < 5; ++i) {
    // For i = 3 this is a POST to /p3?q=3 with the one-byte body "3". If a body were read too
    // short or too long, the next request line would start at the wrong byte and the following
    // answers would fail.
    all += "POST /p" + std::to_string(i) + "?q=" + std::to_string(i) +
           " HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\n" + std::to_string(i);
  }
  // The whole burst is sent before the first read, so the order of the answers is the server's
  // doing and not the client's pace.
  ASSERT_TRUE(c.send(all));
  for (int i = 0; i < 5; ++i) {
    auto r = c.read();
    ASSERT_TRUE(r.ok) << i;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header.Get("X-Path"), "/p" + std::to_string(i));
    EXPECT_EQ(r.header.Get("X-Query"), "q=" + std::to_string(i));
    EXPECT_EQ(r.body, "POST " + std::to_string(i));
    EXPECT_FALSE(r.header.Get("Date").empty());
  }
  // The same connection serves another request after the burst.
  ASSERT_TRUE(c.send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto r = c.read();
  EXPECT_EQ(r.header.Get("X-Path"), "/again");
  // Connection: close is honoured.
  ASSERT_TRUE(c.send("GET /last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  r = c.read();
  EXPECT_EQ(r.header.Get("Connection"), "close");
  // The header only announces the close; this checks that the socket really ends.
  EXPECT_TRUE(c.closedByPeer());
}

TEST(Transport, BodiesOfManyPiecesAndOverTheSocketBufferArriveWhole) {
  // 300 distinct pieces of 28 KiB (8.2 MiB): more pieces than one send
  // takes, and more bytes than the socket holds, so the rest of the answer
  // is written once the client reads. Owned and shared pieces alternate.
  auto piece = [](int i) { return std::string(28 << 10, static_cast<char>('A' + i % 50)) + std::to_string(i); };
  // Declared before the transport, whose handler captures it by reference, so it is still alive
  // while the transport's destructor waits for Serve to end.
  auto shared = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < 300; ++i) shared->push_back(piece(i));
  // Neighbouring pieces differ in their letter, and pieces 50 apart, which share one, differ in
  // the number at their end. A swapped, lost or repeated piece therefore changes the text.
  std::string want;
  for (const auto& p : *shared) want += p;
  Transport t([&](ResponseWriter& w, Request& r) {
    if (r.Path == "/small") {
      (void)w.Write("small");
      return;
    }
    for (std::size_t i = 0; i < shared->size(); ++i) {
      if (i % 2 == 0) {
        (void)w.Write((*shared)[i]);
      } else {
        (void)w.WriteShared(shared, (*shared)[i]);
      }
    }
  });
  Client c(t.port);
  // The small request is already waiting behind the big one, so its answer must not get in between
  // the big answer's pieces.
  ASSERT_TRUE(c.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET /small HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto r = c.read();
  ASSERT_TRUE(r.ok);
  // The handler sets no length itself; the header has to be the sum over all 300 pieces, owned and
  // shared.
  EXPECT_EQ(r.header.Get("Content-Length"), std::to_string(want.size()));
  // Compared with == inside EXPECT_TRUE so that a mismatch prints a size and not two strings of
  // over 8 MiB.
  EXPECT_TRUE(r.body == want) << "body of " << r.body.size() << " bytes differs";
  r = c.read();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "small");
}

TEST(Transport, HundredConcurrentKeepAliveConnections) {
  // Atomic because handlers run on several pool threads at once.
  std::atomic<int> served{0};
  Transport t([&](ResponseWriter& w, Request& r) {
    ++served;
    (void)w.Write(r.Path);
  });
  constexpr int conns = 100, rounds = 5;
  std::vector<std::unique_ptr<Client>> clients;
  // All connections are opened before any thread starts, so the 100 are open together and not one
  // after another.
  for (int i = 0; i < conns; ++i) {
    clients.push_back(std::make_unique<Client>(t.port));
    ASSERT_TRUE(clients.back()->connected());
  }
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < conns; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < rounds; ++k) {
        std::string p = "/c" + std::to_string(i) + "/" + std::to_string(k);
        // A failed send just ends this thread; the rounds it misses show up as a good count below
        // 500.
        if (!clients[i]->send("GET " + p + " HTTP/1.1\r\nHost: x\r\n\r\n")) return;
        auto r = clients[i]->read();
        if (r.ok && r.status == 200 && r.body == p) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), conns * rounds);
  // Equality with 100 * 5 = 500 also rules out a request being handled twice.
  EXPECT_EQ(served.load(), conns * rounds);
}

TEST(Transport, LoopsServeTimeOutAndStopWhetherTheySleepAtOnceOrKeepPolling) {
  // 0: a loop sleeps as soon as it has no work; 10 s: it never sleeps
  // during the test, so timers, answers and the shutdown all have to come
  // through its polling.
  for (Duration poll : {Duration(0), Duration(10s)}) {
    SCOPED_TRACE(poll.count());
    auto conn = testing::testConn(300ms);
    conn->IdlePoll = poll;
    conn->Handler = [](ResponseWriter& w, Request& r) { (void)w.Write(r.Path); };
    auto l = Listener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l.has_value());
    const int port = l->Port();
    // The closure holds its own reference to conn, so the server lives until Serve has returned.
    // The lambda can move from *l without being mutable, since only the pointer is const there,
    // not the listener.
    auto done = std::async(std::launch::async, [conn, l = std::make_shared<Listener>(std::move(*l))] {
      return conn->Serve(std::move(*l));
    });
    Client a(port), b(port);
    ASSERT_TRUE(a.connected() && b.connected());
    for (int i = 0; i < 3; ++i) {
      // Two connections take turns, so a loop has to notice work on one while the other is quiet.
      for (Client* c : {&a, &b}) {
        const std::string path = "/r" + std::to_string(i);
        ASSERT_TRUE(c->send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto r = c->read();
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.body, path);
      }
    }
    // A connection that sends nothing is dropped after the read time-out.
    Client idle(port);
    ASSERT_TRUE(idle.connected());
    pollfd p{idle.fd(), POLLIN, 0};
    // End of stream makes a socket readable, so poll returns 1 when the server closes. The 3 s
    // wait is ten times the 300 ms read time-out and keeps a missing drop from stalling here.
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    EXPECT_TRUE(idle.closedByPeer());
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(conn->Shutdown(2s).has_value());
    ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
    // The bound covers both Shutdown and the return of Serve. A loop that finished its 10 s of
    // polling before noticing the shutdown would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    auto served = done.get();
    ASSERT_FALSE(served.has_value());
    EXPECT_TRUE(IsServerClosed(served.error()));
  }
}

TEST(Transport, SlowClientIsDroppedAfterReadTimeout) {
  Transport t(echo, 1s);
  Client c(t.port);
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\n"));
  auto start = std::chrono::steady_clock::now();
  // Trickle one header byte every 200 ms: the read time-out bounds the whole
  // header, not the gap between bytes.
  bool dropped = false;
  // At 200 ms a round, 25 rounds last about 5 s, well past the 3 s upper bound checked below.
  for (int i = 0; i < 25 && !dropped; ++i) {
    std::this_thread::sleep_for(200ms);
    dropped = !c.send("X");
    // A send can still succeed just after the peer has closed, so the socket is also polled,
    // without waiting, for the end of the stream.
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) dropped = c.closedByPeer();
  }
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(dropped);
  // Slightly under the 1 s time-out, because the server's clock may start at the connection,
  // before start is taken.
  EXPECT_GE(took, 900ms);
  // If each byte restarted the time-out, the 200 ms gaps would never reach 1 s and the loop would
  // run its full 5 s.
  EXPECT_LT(took, 3s);
}

TEST(Transport, OversizedAndMalformedRequestsAreRefused) {
  Transport t(echo);
  // 1 MiB is 1,048,576 bytes, so the 1,100,000-byte cases are over it and the 1,000,000-byte
  // header at the end is under. The conflicting lengths matter because they leave the end of the
  // body open: with 3 and 4 over "abcd", the "d" is either body or the start of the next request.
  struct Case {
    std::string name;
    std::string request;
    int status;
  } cases[] = {
      {"header over 1 MiB", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1100000, 'a') + "\r\n\r\n", 431},
      {"request line over 1 MiB", "GET /" + std::string(1100000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"garbage", "HELLO\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9\r\nHost: x\r\n\r\n", 400},
      {"bad escape in path", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"missing host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"bad content length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: x\r\n\r\n", 400},
      {"two lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"unknown coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabcd", 400},
  };
  for (const auto& c : cases) {
    // A refusal closes the connection, so the cases cannot share one.
    Client cl(t.port);
    // The result is ignored on purpose: the server may answer and close before it has taken the
    // whole oversized request. The status read next decides.
    cl.send(c.request);
    auto r = cl.read();
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.header.Get("Connection"), "close") << c.name;
  }
  // A header just under the limit is accepted.
  auto r = testing::request(t.port, "GET", "/ok", "X-Big: " + std::string(1000000, 'a') + "\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "GET ");
}

TEST(Transport, ChunkedBody) {
  Transport t(echo);
  Client c(t.port);
  // The chunks of 3 and 2 bytes are joined to "abcde"; the sizes and line ends must not reach the
  // handler, and the chunk of size 0 ends the body.
  c.send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  auto r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "POST abcde");
}

TEST(Transport, ExpectContinue) {
  Transport t(echo);
  Client c(t.port);
  // Only the header goes out, and the body is held back until the 100 arrives. A server that
  // waited for the body first would leave both sides waiting.
  ASSERT_TRUE(c.send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = c.read();
  EXPECT_EQ(interim.status, 100);
  ASSERT_TRUE(c.send("data"));
  auto r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "POST data");
}

TEST(Transport, BodyLimit) {
  // Built by hand because the limit has to be set before serving, and Transport starts serving in
  // its constructor.
  auto conn = testing::testConn();
  conn->MaxBodyBytes = 10;
  conn->Handler = echo;
  auto l = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  int port = l->Port();
  std::thread th([&, l = std::move(*l)]() mutable { (void)conn->Serve(std::move(l)); });
  // The limit is inclusive: 10 bytes pass and 11 are refused.
  EXPECT_EQ(testing::request(port, "POST", "/", "", "0123456789").status, 200);
  EXPECT_EQ(testing::request(port, "POST", "/", "", "0123456789x").status, 413);
  (void)conn->Shutdown(2s);
  // Joins only after Shutdown has made Serve return. The thread uses conn by reference, so it must
  // end before conn goes out of scope.
  th.join();
}

TEST(Transport, ShutdownLetsRequestInProgressFinishAndClosesIdle) {
  // A promise can be set only once, so just one request may go to /slow.
  std::promise<void> entered;
  std::atomic<bool> release{false};
  Transport t([&](ResponseWriter& w, Request& r) {
    if (r.Path == "/slow") {
      entered.set_value();
      while (!release) std::this_thread::sleep_for(5ms);
    }
    (void)w.Write("done");
  });
  // After one answered request this connection is kept alive with nothing pending, which is the
  // state Shutdown should close at once.
  Client idle(t.port);
  ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(idle.read().ok);
  Client busy(t.port);
  ASSERT_TRUE(busy.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Waits until the handler is running; otherwise Shutdown could start before the request counts
  // as in progress.
  entered.get_future().wait();
  auto shut = std::async(std::launch::async, [&] { return t.conn->Shutdown(5s); });
  EXPECT_TRUE(idle.closedByPeer());
  // Still blocked after 100 ms, although the idle connection is gone: the slow request is what
  // holds Shutdown back.
  EXPECT_EQ(shut.wait_for(100ms), std::future_status::timeout);
  release = true;
  auto r = busy.read();
  EXPECT_EQ(r.body, "done");
  // The client did not ask for this; the shutdown turns keep-alive off for the answer in progress.
  EXPECT_EQ(r.header.Get("Connection"), "close");
  EXPECT_TRUE(shut.get().has_value());
  // Takes the result out of done, which is why the destructor checks valid() before waiting.
  auto served = t.done.get();
  ASSERT_FALSE(served.has_value());
  EXPECT_TRUE(IsServerClosed(served.error()));
  // No new connection is accepted.
  Client late(t.port);
  // Both outcomes count: the connection is refused, or it opens and is closed without service.
  EXPECT_TRUE(!late.connected() || late.closedByPeer());
}

TEST(Transport, ShutdownDeadlineClosesWhatIsLeft) {
  std::promise<void> entered;
  std::atomic<bool> release{false};
  Transport t([&](ResponseWriter& w, Request&) {
    entered.set_value();
    while (!release) std::this_thread::sleep_for(5ms);
    (void)w.Write("late");
  });
  Client busy(t.port);
  ASSERT_TRUE(busy.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  entered.get_future().wait();
  auto start = std::chrono::steady_clock::now();
  // The handler is still looping on release, so only the 200 ms limit can end this call.
  auto r = t.conn->Shutdown(200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  // Shutdown does not stop the handler's thread; the flag lets it return, and it outlives the
  // transport because it is declared first.
  release = true;
}

TEST(Transport, HeadAndBodilessStatuses) {
  Transport t([](ResponseWriter& w, Request& r) {
    if (r.Path == "/204") w.WriteHeader(204);
    if (r.Path == "/304") w.WriteHeader(304);
    (void)w.Write("body");
    w.Header().Set("X-Late", "ignored");
  });
  Client c(t.port);
  // The four requests are pipelined so that a stray body byte after HEAD, 204 or 304 would be read
  // as the start of the next answer.
  c.send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\nGET /204 HTTP/1.1\r\nHost: x\r\n\r\nGET /304 HTTP/1.1\r\nHost: x\r\n\r\n"
         "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // The argument tells the client that no body follows, although the header announces the 4 bytes
  // a GET would have got.
  auto head = c.read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header.Get("Content-Length"), "4");
  auto r204 = c.read();
  EXPECT_EQ(r204.status, 204);
  EXPECT_FALSE(r204.header.Has("Content-Length"));
  EXPECT_EQ(c.read().status, 304);
  // The next answer starts right after the bodiless ones.
  auto get = c.read();
  EXPECT_EQ(get.body, "body");
  EXPECT_FALSE(get.header.Has("X-Late"));
}

TEST(Transport, HeaderValuesCannotSplitTheResponse) {
  Transport t([](ResponseWriter& w, Request& r) {
    w.Header().Set("Location", r.FormValue("to"));
    w.WriteHeader(302);
  });
  // The value decodes to "/a", CR, LF, "X-Injected: 1". Sent as it is, the line break would start
  // a header of its own.
  auto r = testing::request(t.port, "GET", "/?to=%2Fa%0D%0AX-Injected:%201");
  EXPECT_EQ(r.status, 302);
  EXPECT_FALSE(r.header.Has("X-Injected"));
  // CR and LF each become one space, hence the two spaces after "/a".
  EXPECT_EQ(r.header.Get("Location"), "/a  X-Injected: 1");
}

TEST(Transport, ListenerAdoptsDescriptorAndReportsAddress) {
  auto l = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  EXPECT_NE(l->Port(), 0);
  EXPECT_EQ(l->Addr(), "127.0.0.1:" + std::to_string(l->Port()));
  auto bad = Listener::Listen("127.0.0.1");
  EXPECT_FALSE(bad.has_value());
  // Only TCP listeners can be served.
  HTTPServer srv;
  srv.Handler = echo;
  // A Unix-domain socket is a valid descriptor of the wrong family, so Serve has to fail at once
  // and not start its loops.
  auto served = srv.Serve(Listener(::socket(AF_UNIX, SOCK_STREAM, 0)));
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().message(), "http: Serve: the listener is not a TCP socket");
  auto v6 = Listener::Listen("[::1]:0");
  // A host without IPv6 loopback cannot bind this address, so the check is skipped there.
  if (v6) {
    EXPECT_EQ(v6->Addr(), "[::1]:" + std::to_string(v6->Port()));
  }
}

TEST(Request, TargetIsDecodedAndCleaned) {
  struct Case {
    const char* target;
    // A std::string with an explicit length, since one case holds a NUL that would cut a C string
    // short: "/a\0.html" is 8 bytes.
    std::string path;
    const char* query;
    // Path is clamped at the root, so this flag alone records that the target tried to leave it.
    // "/a/..%2f..%2fsecret" decodes to "/a/../../secret": the first ".." removes "a", the second
    // climbs above the root. A NUL byte clears the flag too.
    bool inRoot;
  } cases[] = {
      {"/a/b.html?x=1", "/a/b.html", "x=1", true},
      {"/a//./b/", "/a/b/", "", true},
      {"/a/../b", "/b", "", true},
      {"/a%20b", "/a b", "", true},
      {"/", "/", "", true},
      {"/../x", "/x", "", false},
      {"/%2e%2e/x", "/x", "", false},
      {"/a/..%2f..%2fsecret", "/secret", "", false},
      {"/a%2fb", "/a/b", "", true},
      {"/a%00.html", std::string("/a\0.html", 8), "", false},
      {"http://host/p?q", "/p", "q", true},
      {"*", "*", "", true},
  };
  for (const auto& c : cases) {
    Request r;
    ASSERT_TRUE(r.setTarget(c.target).has_value()) << c.target;
    EXPECT_EQ(r.Path, c.path) << c.target;
    EXPECT_EQ(r.RawQuery, c.query) << c.target;
    EXPECT_EQ(r.PathInRoot, c.inRoot) << c.target;
  }
  Request bad;
  EXPECT_FALSE(bad.setTarget("/a%zz").has_value());
  EXPECT_FALSE(bad.setTarget("relative").has_value());
}

TEST(Request, ParseQueryAndForm) {
  auto [v, err] = ParseQuery("a=1&b=x+y&a=2&c=%41&d");
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(*v.All("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(v.Get("b"), "x y");
  EXPECT_EQ(v.Get("c"), "A");
  EXPECT_TRUE(v.Has("d"));
  // A bad pair does not end the parse: the first error is reported, and "e" after it is still
  // returned.
  auto [v2, err2] = ParseQuery("a=%zz&b=1;c=2&e=3");
  ASSERT_TRUE(err2.has_value());
  EXPECT_EQ(err2->message(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(v2.Get("e"), "3");

  Request r;
  r.Method = "POST";
  ASSERT_TRUE(r.setTarget("/?q=1&both=query").has_value());
  r.Header.Set("Content-Type", "application/x-www-form-urlencoded");
  r.Body = "both=body&f=2";
  ASSERT_TRUE(r.ParseForm().has_value());
  // Values from the body come before those of the query for the same key, while PostForm holds the
  // body's alone.
  EXPECT_EQ(*r.Form->All("both"), (std::vector<std::string>{"body", "query"}));
  EXPECT_EQ(r.PostForm->Get("f"), "2");
  EXPECT_FALSE(r.PostForm->Has("q"));
}

TEST(Request, MultipartFilesGoToTemporaryFilesRemovedWithTheForm) {
  Request r;
  r.Method = "POST";
  ASSERT_TRUE(r.setTarget("/up?q=1").has_value());
  r.Header.Set("Content-Type", "multipart/form-data; boundary=\"XyZ\"");
  r.Body =
      "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nhello\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"../../a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nline1\r\nline2\r\n--XyZ--\r\n";
  ASSERT_TRUE(r.ParseMultipartForm(0).has_value());
  EXPECT_EQ(r.Form->Get("title"), "hello");
  EXPECT_EQ(r.Form->Get("q"), "1");
  ASSERT_EQ(r.MultipartForm->File["doc"].size(), 1u);
  const FileHeader& f = r.MultipartForm->File["doc"][0];
  // The directories in the client's file name are dropped, so "../../a.txt" cannot point outside a
  // target folder.
  EXPECT_EQ(f.Filename, "a.txt");
  // 5 + 2 + 5 bytes: the line break inside counts, but the one before the boundary belongs to the
  // delimiter.
  EXPECT_EQ(f.Size, 12);
  EXPECT_EQ(*f.ReadAll(), "line1\r\nline2");
  // Copied because f refers into the form, which the reset below destroys.
  std::string tmp = f.TmpPath;
  EXPECT_TRUE(std::filesystem::exists(tmp));
  r.MultipartForm.reset();
  EXPECT_FALSE(std::filesystem::exists(tmp));

  Request plain;
  plain.Method = "POST";
  ASSERT_TRUE(plain.setTarget("/").has_value());
  plain.Header.Set("Content-Type", "text/plain");
  auto err = plain.ParseMultipartForm(0);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(), "request Content-Type isn't multipart/form-data");

  Request broken;
  broken.Method = "POST";
  ASSERT_TRUE(broken.setTarget("/").has_value());
  broken.Header.Set("Content-Type", "multipart/form-data; boundary=b");
  // Without the closing "--b--" the body counts as cut off, and the parse fails instead of
  // returning a partial form.
  broken.Body = "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nno end";
  EXPECT_FALSE(broken.ParseMultipartForm(0).has_value());
}

TEST(Paths, JoinAndClean) {
  EXPECT_EQ(joinPath("", "a/../b"), "b");
  // The trailing slash is dropped here, unlike in a request target, where "/a//./b/" keeps it.
  EXPECT_EQ(joinPath("/doc", "sub/"), "/doc/sub");
  EXPECT_EQ(joinPath("", "/"), "/");
  // A relative path keeps the ".." it cannot resolve; a rooted one, as in the next case, drops it
  // at the root.
  EXPECT_EQ(cleanPath("a/../../b"), "../b");
  EXPECT_EQ(cleanPath("/../a//b/."), "/a/b");
  EXPECT_EQ(cleanPath(""), ".");
}

}  // namespace
}  // namespace lib::http
