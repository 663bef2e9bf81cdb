// File serving from an in-memory file system over loopback: directories and
// index pages, listings, conditional requests, byte ranges, HEAD, OPTIONS,
// the serving hook and paths that leave the root.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/http/server.hpp"
#include "lib/http/testclient_test.hpp"
#include "lib/memfs/memfs.hpp"

namespace lib::http {
namespace {

using namespace std::chrono_literals;
using testing::request;
using testing::Running;

// Given to the files as their modification time, so that the tests can spell out exact tags and
// dates: for 1000 bytes the tag is "1700000000000000000-1000".
constexpr long fileTime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

// Byte i is the digit i % 10. Slices that start a multiple of ten apart look alike, so the range
// tests compare Content-Range as well as the body.
std::string digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 10));
  return s;
}

// Each test gets a fixture of its own, so files it rewrites or removes do not reach the next one.
// Only the directory root is served; the second secret.txt lies beside it.
class FS : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.file("root/docs/index.html", "<p>docs index</p>", fileTime);
    tmp.dir("root/list");
    tmp.file("root/list/a.txt", "a", fileTime);
    tmp.file("root/about.html", "<p>about</p>", fileTime);
    tmp.file("root/k.txt", digits(1000), fileTime);
    tmp.file("root/plain", std::string(100, 'x'), fileTime);
    tmp.file("root/empty.txt", "", fileTime);
    tmp.file("root/secret.txt", "inside", fileTime);
    tmp.file("root/a b%/index.html", "spaced", fileTime);
    tmp.file("secret.txt", "outside", fileTime);
  }

  // Starts a server over tmp's root directory; tests write their extra files before calling it.
  // Those that rewrite a file later pass tryDirect and expect the next answer to carry the new
  // bytes.
  std::unique_ptr<Running> serve(ServerOptions o = {}, const std::function<void(Server&)>& setup = {},
                                 bool tryDirect = false) {
    memfs::Options mo;
    mo.Root = tmp.root() + "/root";
    mo.TryDirect = tryDirect;
    auto fs = memfs::MemFS::New(mo);
    EXPECT_TRUE(fs.has_value());
    o.Memfs = *fs;
    return std::make_unique<Running>(std::move(o), setup);
  }

  testing::TempDir tmp;
};

TEST_F(FS, DirectoriesIndexesAndHtmlFallback) {
  ServerOptions o;
  o.BasePath = "/base";
  auto srv = serve(std::move(o));
  int port = srv->port;
  // The lookup works on the path without the base, so the redirect has to put "/base" back and
  // carry the query over.
  auto r = request(port, "GET", "/base/docs?x=1");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.header.Get("Location"), "/base/docs/?x=1");
  EXPECT_NE(r.body.find("Moved Permanently"), std::string::npos);
  r = request(port, "GET", "/base/docs/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<p>docs index</p>");
  EXPECT_EQ(r.header.Get("Content-Type"), "text/html; charset=utf-8");
  // The directory has no index page and listings are off, so it is not found in either form, and
  // the first form gets no redirect.
  EXPECT_EQ(request(port, "GET", "/base/list").status, 404);
  EXPECT_EQ(request(port, "GET", "/base/list/").status, 404);
  // The redirect target is a URL: what the path decoded to is escaped again.
  r = request(port, "GET", "/base/a%20b%25");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.header.Get("Location"), "/base/a%20b%25/");
  EXPECT_EQ(request(port, "GET", "/base/a%20b%25/").body, "spaced");
  r = request(port, "GET", "/base/about");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<p>about</p>");
  EXPECT_EQ(request(port, "GET", "/base/nothing").status, 404);
  r = request(port, "GET", "/base/empty.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
}

TEST_F(FS, ListingsWhenEnabled) {
  ServerOptions o;
  o.EnableIndexHTML = true;
  auto srv = serve(std::move(o));
  auto r = request(srv->port, "GET", "/list");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.header.Get("Location"), "/list/");
  r = request(srv->port, "GET", "/list/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("a.txt"), std::string::npos);
}

TEST_F(FS, ConditionalRequests) {
  auto srv = serve();
  int port = srv->port;
  auto first = request(port, "GET", "/k.txt");
  ASSERT_EQ(first.status, 200);
  // Seconds followed by nine zeros are the nanoseconds, then comes the size, and the quotes are
  // part of the tag.
  EXPECT_EQ(first.header.Get("Etag"), "\"" + std::to_string(fileTime) + "000000000-1000\"");
  auto r = request(port, "GET", "/k.txt", "If-None-Match: " + std::string(first.header.Get("Etag")) + "\r\n");
  EXPECT_EQ(r.status, 304);
  EXPECT_EQ(r.header.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(r.header.Has("Etag"));
  // Tags are compared as whole strings: one with the right second but no nanoseconds or size does
  // not match.
  EXPECT_EQ(request(port, "GET", "/k.txt", "If-None-Match: \"1700000000\"\r\n").status, 200);
  // A tag that no longer matches wins over a date that still would.
  EXPECT_EQ(request(port, "GET", "/k.txt",
                    "If-None-Match: \"1\"\r\nIf-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\n")
                .status,
            200);
  // The file's own second counts as unmodified, one second earlier does not, and a date that
  // cannot be parsed is ignored.
  EXPECT_EQ(request(port, "GET", "/k.txt", "If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\n").status, 304);
  EXPECT_EQ(request(port, "GET", "/k.txt", "If-Modified-Since: Tue, 14 Nov 2023 22:13:19 GMT\r\n").status, 200);
  EXPECT_EQ(request(port, "GET", "/k.txt", "If-Modified-Since: yesterday\r\n").status, 200);
}

// The injected snippet goes into every HTML page, held in memory or read
// from its file, and into nothing else.
TEST_F(FS, InjectedSnippetInHeldAndUnheldPages) {
  // The page has 6 + 300 + 7 = 313 bytes, over the limit of 200 set below, so it has to be read
  // from its file before the snippet can go in.
  tmp.file("root/big.html", "<body>" + std::string(300, 'p') + "</body>", fileTime);
  memfs::Options mo;
  mo.Root = tmp.root() + "/root";
  mo.MaxFileSize = 200;  // about.html is held, big.html is not
  auto fs = memfs::MemFS::New(mo);
  ASSERT_TRUE(fs.has_value());
  ServerOptions o;
  o.Memfs = *fs;
  o.InjectHTML = "<s>";
  auto srv = std::make_unique<Running>(std::move(o));
  // This page has no "</body>", so the snippet lands at its end.
  EXPECT_EQ(request(srv->port, "GET", "/about.html").body, "<p>about</p><s>");
  auto big = request(srv->port, "GET", "/big.html");
  EXPECT_EQ(big.body, "<body>" + std::string(300, 'p') + "<s></body>");
  EXPECT_EQ(big.header.Get("Content-Length"), std::to_string(big.body.size()));
  // At 1000 bytes this file is over the limit too, but it is plain text and must come out
  // unchanged.
  EXPECT_EQ(request(srv->port, "GET", "/k.txt").body, digits(1000));
}

// Besides letter case and repeated ends, the cases cover text shorter than the seven bytes of
// "</body>", where the search has nothing to look at and the snippet is appended.
TEST(InjectBeforeBodyEnd, BeforeTheLastBodyEndInAnyCaseElseAtTheEnd) {
  struct Case {
    std::string_view html, want;
  } cases[] = {
      {"<p>x</p></body></html>", "<p>x</p>S</body></html>"},
      {"<p>x</p></BODY>", "<p>x</p>S</BODY>"},
      {"a</body>b</body>c", "a</body>bS</body>c"},
      {"<p>no end", "<p>no endS"},
      {"", "S"},
      {"</body", "</bodyS"},
  };
  for (const auto& c : cases) EXPECT_EQ(injectBeforeBodyEnd(c.html, "S"), c.want) << c.html;
}

TEST_F(FS, HeadAndOptions) {
  auto srv = serve({}, [](Server& s) {
    s.RegisterHandleFunc("post /about.html", [](ResponseWriter& w, Request&) { (void)w.Write("p"); });
  });
  int port = srv->port;
  auto r = request(port, "HEAD", "/k.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header.Get("Content-Length"), "1000");
  EXPECT_EQ(r.header.Get("Accept-Ranges"), "bytes");
  EXPECT_EQ(r.header.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header.Get("Etag"), "\"" + std::to_string(fileTime) + "000000000-1000\"");
  // Nothing follows the head on the connection: the next answer parses.
  testing::Client c(port);
  // Both requests go out in one send. If the server sent a body after the HEAD answer, those bytes
  // would stand where the second answer's status line should be.
  c.send("HEAD /k.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /about.html HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.read(true).status, 200);
  EXPECT_EQ(c.read().body, "<p>about</p>");

  r = request(port, "OPTIONS", "/k.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header.Get("Allow"), "GET, HEAD, OPTIONS");
  // The handler registered for the same path adds its method to those the file itself allows.
  EXPECT_EQ(request(port, "OPTIONS", "/about.html").header.Get("Allow"), "GET, HEAD, OPTIONS, POST");
  EXPECT_EQ(request(port, "OPTIONS", "/docs").header.Get("Allow"), "GET, HEAD, OPTIONS");
  EXPECT_EQ(request(port, "OPTIONS", "/nothing").status, 404);
}

TEST_F(FS, PathsLeavingTheRootAreNotFound) {
  auto srv = serve();
  // root/secret.txt exists, so a cleaned-up climb would find it; the climb
  // itself is refused.
  EXPECT_EQ(request(srv->port, "GET", "/secret.txt").body, "inside");
  // The climb is tried with plain dots, encoded dots, encoded slashes and upper-case hex. The last
  // target has an encoded null byte, at which a C string would end and name the existing
  // secret.txt.
  for (const char* t : {"/../secret.txt", "/%2e%2e/secret.txt", "/docs/..%2f..%2fsecret.txt", "/%2E%2E%2Fsecret.txt",
                        "/secret.txt%00.html"}) {
    auto r = request(srv->port, "GET", t);
    EXPECT_EQ(r.status, 404) << t;
    // "side" occurs in both "inside" and "outside", so one search rules out the content of either
    // file.
    EXPECT_EQ(r.body.find("side"), std::string::npos) << t;
  }
}

TEST_F(FS, HookSeesAndReplacesNodes) {
  ServerOptions o;
  FSHandler hook = [](std::shared_ptr<memfs::Node> node, ResponseWriter& w, Request& r) -> FSHandlerResult {
    // No such file exists, so the hook runs with a null node. Its non-zero status tells the server
    // that the answer has been written; with 0 and a null node a 404 would follow.
    if (r.Path == "/k.adoc") {
      w.Header().Set("Location", "/k.html");
      w.WriteHeader(307);
      return {nullptr, 307};
    }
    // This path is not in the tree either: the node made here turns a 404 into a 200. Its size is
    // 0, so no host file is opened for it.
    if (r.Path == "/swap") return {std::make_shared<memfs::Node>(), 0};  // an empty node
    return {node, 0};
  };
  o.HandleFS = hook;
  auto srv = serve(std::move(o));
  auto r = request(srv->port, "GET", "/k.adoc");
  EXPECT_EQ(r.status, 307);
  EXPECT_EQ(r.header.Get("Location"), "/k.html");
  EXPECT_EQ(request(srv->port, "GET", "/swap").status, 200);
  EXPECT_EQ(request(srv->port, "GET", "/k.txt").body, digits(1000));
}

TEST_F(FS, HostFileGoneAnswers500) {
  // Over the in-memory limit, so the body is read from the host on request.
  std::string p = tmp.file("root/huge.bin", std::string(6 << 20, 'h'), fileTime);
  auto srv = serve();
  // HEAD opens the host file to learn its length, so this has to come before the removal.
  // Afterwards the tree still knows the node, and the failed open gives 500, not 404.
  EXPECT_EQ(request(srv->port, "HEAD", "/huge.bin").header.Get("Content-Length"), std::to_string(6 << 20));
  std::filesystem::remove(p);
  EXPECT_EQ(request(srv->port, "GET", "/huge.bin").status, 500);
}

// "bytes=" and n copies of part, without the last comma.
std::string repeated(std::string_view part, int n) {
  // part has to end with a comma and n be at least 1, since the last character is dropped whatever
  // it is.
  std::string v = "bytes=";
  for (int i = 0; i < n; ++i) v += part;
  v.pop_back();
  return v;
}

// "bytes=0-0,2-2,4-4,...": n parts with a byte between them.
std::string everyOther(int n) {
  // The gap of one byte keeps neighbours from being joined, so the server is left with n parts.
  // For n = 65 the last is 128-128, well inside the 1000 bytes.
  std::string v = "bytes=";
  for (int i = 0; i < n; ++i) v += std::to_string(2 * i) + "-" + std::to_string(2 * i) + ",";
  v.pop_back();
  return v;
}

TEST_F(FS, ByteRanges) {
  std::string big(20 * 1024 * 1024, 'b');
  tmp.file("root/big.bin", big, fileTime);
  auto srv = serve();
  const std::string k = digits(1000);
  // An empty contentRange expects the header to be empty. In the repeated case, 200 copies of two
  // ranges make 400, each covering the whole file, and they must collapse into the single 0-999.
  struct Case {
    std::string range;
    int status;
    std::string contentRange;
    std::string body;  // for 206
  } cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/1000", k.substr(0, 100)},
      {"bytes=-100", 206, "bytes 900-999/1000", k.substr(900)},
      {"bytes=900-", 206, "bytes 900-999/1000", k.substr(900)},
      {"bytes=-5000", 206, "bytes 0-999/1000", k},
      {"bytes=0-1999", 206, "bytes 0-999/1000", k},  // clipped to the content
      {"Bytes = 0 - 9", 206, "bytes 0-9/1000", k.substr(0, 10)},
      {"bytes=20-29,0-9", 206, "bytes 20-29/1000", k.substr(20, 10)},
      {"bytes=0-9,5-14", 206, "bytes 0-9/1000", k.substr(0, 10)},
      {"bytes=1000-", 416, "bytes 1000-999/1000", ""},
      {"bytes=2000-", 416, "bytes */1000", ""},
      {"bytes=1500-1600", 416, "bytes 1500-1600/1000", ""},
      {"items=0-9", 406, "", ""},
      // Overlapping and touching ranges are joined, suffix ranges too, so
      // a long header cannot ask for the file many times over.
      {"bytes=-10,990-999", 206, "bytes 990-999/1000", k.substr(990)},
      {"bytes=0-9,10-19", 206, "bytes 0-19/1000", k.substr(0, 20)},
      {repeated("-1000,0-999,", 200), 206, "bytes 0-999/1000", k},
      // More than 64 parts once joined: the whole file.
      {everyOther(65), 200, "", k},
      {"bytes=abc", 200, "", k},
      {"0-9", 200, "", k},
  };
  for (const auto& c : cases) {
    auto r = request(srv->port, "GET", "/k.txt", "Range: " + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header.Get("Content-Range"), c.contentRange) << c.range;
    // For 416 and 406 only the status and Content-Range are checked, not the text of the body.
    if (c.status == 206 || c.status == 200) {
      EXPECT_EQ(r.body, c.body) << c.range;
    }
    if (c.status == 206) {
      EXPECT_EQ(r.header.Get("Content-Type"), "text/plain; charset=utf-8") << c.range;
    }
  }
  // A text file without extension is sniffed.
  auto r = request(srv->port, "GET", "/plain", "Range: bytes=0-9\r\n");
  EXPECT_EQ(r.header.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, std::string(10, 'x'));
  // Long ranges are cut to 8 MiB (the file is over the in-memory limit, so
  // it is read from the host).
  r = request(srv->port, "GET", "/big.bin", "Range: bytes=0-\r\n");
  // 8 MiB are 8388608 bytes, so the last one sent is 8388607. The total after the slash tells the
  // client that more is left to ask for; the request without a range gets all of it.
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.header.Get("Content-Range"), "bytes 0-8388607/20971520");
  EXPECT_EQ(r.body.size(), 8388608u);
  r = request(srv->port, "GET", "/big.bin");
  EXPECT_EQ(r.body.size(), big.size());
}

// The same seed gives the same text, and different seeds let a test tell the versions of a file
// apart. Unlike digits, the text has no short period, so bytes from a wrong offset show up.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    // Unsigned overflow wraps by definition, which this generator relies on. The letter is taken
    // from bit 16 upwards because the low bits of such a generator repeat quickly.
    x = x * 1103515245 + 12345;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

// Bodies large enough to be sent from memory files: whole, in ranges,
// pipelined, and after the content changed.
TEST_F(FS, LargeInMemoryBodies) {
  const std::string v1 = pattern(200000, 1), v2 = pattern(150000, 2);
  tmp.file("root/large.txt", v1, fileTime);
  auto srv = serve({}, {}, true);
  testing::Client c(srv->port);
  // Four requests are sent at once and answered in order on one connection. Each body has to end
  // exactly where the next head begins, or the reads below fall out of step.
  c.send("GET /large.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /large.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=100000-100099\r\n\r\n"
         "HEAD /large.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /k.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  auto whole = c.read();
  EXPECT_EQ(whole.status, 200);
  // Compared as a bool, so that a failure does not print 200000 characters.
  EXPECT_TRUE(whole.body == v1);
  auto part = c.read();
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, v1.substr(100000, 100));
  EXPECT_EQ(c.read(true).header.Get("Content-Length"), "200000");
  EXPECT_EQ(c.read().body, digits(1000));
  tmp.file("root/large.txt", v2, fileTime + 10);
  auto changed = request(srv->port, "GET", "/large.txt");
  EXPECT_EQ(changed.body.size(), v2.size());
  EXPECT_TRUE(changed.body == v2);
}

// A large page replaced again and again (a page edited in the preview)
// leaves no memory file behind for its old versions.
TEST_F(FS, EditedLargeBodiesLeaveNoFilesBehind) {
  // The server runs in this process, so descriptors it holds are counted here. The one used to
  // list the directory is in each count and cancels out.
  auto openFiles = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  tmp.file("root/large.txt", pattern(40000, 0), fileTime);
  auto srv = serve({}, {}, true);
  // The first answer is fetched before counting, so that whatever stays open for the current
  // version is already in the baseline.
  ASSERT_EQ(request(srv->port, "GET", "/large.txt").status, 200);
  const auto before = openFiles();
  for (int i = 1; i <= 30; ++i) {
    // Every version differs in text, length and modification time: version 1 has 40001 bytes and
    // version 30 has 40030. Each is fetched twice, so the second answer also meets a version
    // already served.
    const std::string v = pattern(40000 + i, static_cast<unsigned>(i));
    tmp.file("root/large.txt", v, fileTime + i);
    for (int twice = 0; twice < 2; ++twice) {
      auto r = request(srv->port, "GET", "/large.txt");
      ASSERT_TRUE(r.body == v) << "version " << i;
    }
  }
  // The slack of 4 allows for descriptors that come and go, while one left behind for each of the
  // 30 versions would exceed it.
  EXPECT_LE(openFiles(), before + 4);
}

TEST_F(FS, SlowReaderOfLargeBodyIsDropped) {
  const std::string big = pattern(4500000, 3);
  tmp.file("root/big.txt", big, fileTime);
  ServerOptions o;
  o.Conn = testing::testConn(std::chrono::seconds(5), std::chrono::seconds(1));
  auto srv = serve(std::move(o));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // A small receive buffer keeps the kernel from taking in much of the body for a client that does
  // not read, so the server's sending stalls. It is set before connecting, as the window is agreed
  // on then.
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(srv->port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string req = "GET /big.txt HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  std::this_thread::sleep_for(1800ms);  // not reading past the write time-out
  // Bounds the drain below, which would otherwise wait forever if the server neither sent nor
  // closed. A close, a reset and this time-out all end the loop.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::size_t got = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // got includes the answer's head, and even so stays below the size of the body: the answer was
  // cut short.
  EXPECT_LT(got, big.size());
  // Clients that reset the connection while the body is sent.
  for (int i = 0; i < 5; ++i) {
    testing::Client c(srv->port);
    c.send("GET /big.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    char first[1024];
    // Waiting for the first bytes makes sure the answer has begun before the connection is reset.
    ASSERT_GT(::recv(c.fd(), first, sizeof first, 0), 0);
    // Lingering switched on with a time of zero makes closing the socket send a reset and drop
    // unread data, where a normal close would end the connection in order.
    linger lg{1, 0};
    ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  }
  // The server still answers others.
  EXPECT_EQ(request(srv->port, "GET", "/about.html").status, 200);
}

TEST_F(FS, MultipartByteRanges) {
  auto srv = serve();
  const std::string k = digits(1000);
  auto r = request(srv->port, "GET", "/k.txt", "Range: bytes=0-9,20-29\r\n");
  ASSERT_EQ(r.status, 206);
  std::string ct(r.header.Get("Content-Type"));
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(ct.rfind(prefix, 0), 0u) << ct;
  std::string b = ct.substr(prefix.size());
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(b.find_first_not_of("0123456789abcedf"), std::string::npos);
  // Each part ends with a line break that belongs to the next delimiter, and the closing delimiter
  // has two more dashes. Content-Length covers all of this, not just the 20 bytes of content.
  std::string want = "--" + b + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 0-9/1000\r\n\r\n" +
                     k.substr(0, 10) + "\r\n--" + b +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 20-29/1000\r\n\r\n" +
                     k.substr(20, 10) + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(r.body, want);
  EXPECT_EQ(r.header.Get("Content-Length"), std::to_string(want.size()));
  // 64 parts are still answered in parts, each once.
  auto many = request(srv->port, "GET", "/k.txt", "Range: " + everyOther(64) + "\r\n");
  // The largest number answered in parts; the ranges test shows that 65 give the whole file with
  // status 200.
  EXPECT_EQ(many.status, 206);
  std::size_t count = 0;
  // Searches the body alone, so each hit is the header of one part. Going on from at + 1 keeps the
  // same hit from being counted twice.
  for (std::size_t at = many.body.find("Content-Range: "); at != std::string::npos;
       at = many.body.find("Content-Range: ", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 64u);
  auto again = request(srv->port, "GET", "/k.txt", "Range: bytes=0-9,20-29\r\n");
  EXPECT_NE(again.header.Get("Content-Type"), ct);  // a fresh boundary each time
}

}  // namespace
}  // namespace lib::http
