// The preview server in process: markup look-ups by page path, the markup
// watcher's patterns, and concurrent requests while sources, rescans and
// the template change (run under the thread sanitizer to check the
// locking of the converter, the markup records and the map).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <re2/re2.h>

#include "lib/http/testclient_test.hpp"
#include "velmo/testutil.hpp"
#include "velmo/velmo.hpp"
#include "velmo/watcher.hpp"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Sets the modification time to now + ahead seconds.
void touchAhead(const std::string& path, long ahead) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  test::setTime(path, now.tv_sec + ahead);
}

// A preview server on a free loopback port, serving on its own thread.
struct RunningPreview {
  Velmo v;
  int port = 0;
  Result<void> served;
  std::thread server;
  ~RunningPreview() {
    if (server.joinable()) stop();
  }
  // Stops the server; the serving thread's outcome is in `served`.
  bool stop() {
    bool stopped = static_cast<bool>(v.Stop(0s));
    server.join();
    return stopped;
  }
};

// The preview of the test's "site" directory in development mode, with
// nothing excluded.
ServeOptions siteOptions() {
  ServeOptions opts;
  opts.Root = "site";
  opts.Exclude = {""};
  opts.IsDevelopment = true;
  return opts;
}

// Starts opts (with a test connection set-up unless it has one) and waits
// until `ready` answers 200; null, with the failure reported, otherwise.
std::unique_ptr<RunningPreview> startPreview(ServeOptions opts, const std::string& ready,
                                             const std::function<void(Velmo&)>& prepare = {}) {
  auto l = lib::http::Listener::Listen("127.0.0.1:0");
  EXPECT_TRUE(l);
  if (!l) return nullptr;
  auto p = std::make_unique<RunningPreview>();
  p->port = l->Port();
  opts.Address = "127.0.0.1:" + std::to_string(p->port);
  opts.Listener = std::move(*l);
  if (!opts.Conn) opts.Conn = lib::http::testing::testConn();
  if (prepare) prepare(p->v);
  if (auto r = p->v.InitHTTPServer(std::move(opts)); !r) {
    ADD_FAILURE() << r.error().message();
    return nullptr;
  }
  p->server = std::thread([pp = p.get()] { pp->served = pp->v.Serve(); });
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (lib::http::testing::request(p->port, "GET", ready).status != 200) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << ready << " never answered";
      return nullptr;
    }
    std::this_thread::sleep_for(10ms);
  }
  return p;
}

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::resetDefaultExcludes();
    cwd = fs::current_path();
    fs::current_path(dir.path());
  }
  void TearDown() override {
    fs::current_path(cwd);
    testing::resetDefaultExcludes();
  }
  test::TempDir dir;
  fs::path cwd;
};

TEST_F(Preview, MarkupOfAPagePath) {
  test::writeFile("site/a.adoc", "= A\n");
  test::writeFile("site/a.md", "# A\n");
  test::writeFile("site/b.md", "# B\n");
  test::writeFile("site/sub/c.adoc", "= C\n");
  test::writeFile("site/.hidden/d.adoc", "= D\n");
  test::writeFile("site/Up.ADOC", "= Up\n");
  test::writeFile("./outside.adoc", "= Outside\n");
  auto conv = NewConverter("");
  ASSERT_TRUE(conv);
  ConvertOptions opts;
  opts.Root = "site";
  ASSERT_TRUE(opts.init());
  auto w = watcher::newWatcher(*conv, nullptr, opts);
  ASSERT_TRUE(w) << w.error().message();
  // b.md is created after the watcher indexed the tree.
  test::writeFile("site/e.md", "# E\n");

  struct Case {
    std::string page;
    std::string markup;  // empty: none
    bool isNew;
  };
  const Case cases[] = {
      {"/a.html", "site/a.adoc", false},  // AsciiDoc before Markdown
      {"/b.html", "site/b.md", false},
      {"/sub/c.HTML", "site/sub/c.adoc", false},
      {"sub/./c.html", "site/sub/c.adoc", false},
      {"/e.html", "site/e.md", true},  // found on disk and remembered
      {"/e.html", "site/e.md", false},
      {"/a.htm", "", false},
      {"/a", "", false},
      {"/Up.html", "", false},  // markup extensions are tried in lower case
      {"/../outside.html", "", false},
      {"/sub/../../outside.html", "", false},
      {"/.hidden/d.html", "", false},
      {"/missing.html", "", false},
  };
  for (const Case& c : cases) {
    auto got = (*w)->getFileMarkupByHTML(c.page);
    if (c.markup.empty()) {
      EXPECT_EQ(got.markup, nullptr) << c.page;
      continue;
    }
    ASSERT_NE(got.markup, nullptr) << c.page;
    EXPECT_EQ(got.markup->path, c.markup) << c.page;
    EXPECT_EQ(got.isNew, c.isNew) << c.page;
  }
  EXPECT_EQ((*w)->files().count("site/e.md"), 1u);
  EXPECT_EQ((*w)->files().count("site/.hidden/d.adoc"), 0u);
}

TEST(WatcherExcludes, DotPatternLeavesTheRootAlone) {
  struct Case {
    std::string root, path;
    bool excluded;
  };
  const Case cases[] = {
      {".", ".", false},       {".", "a.adoc", false},          {".", ".git/x.adoc", true},
      {".", "sub/.env.md", true}, {"./", "./", false},          {"docs", "docs", false},
      {"docs", "docs/.x.md", true}, {"docs", "docs/a/.b/c.md", true}, {"docs", "docs/a.md", false},
      {"../site", "../site", false}, {"../site", "../site/a.adoc", false}, {"../site", "../site/.a.adoc", true},
      {".", "node_modules/x.md", true}, {".", "vendor/y.adoc", true},
  };
  for (const Case& c : cases) {
    bool excluded = false;
    for (const auto& p : watcherExcludes(c.root, {""})) {
      if (p.empty()) continue;
      if (RE2::PartialMatch(c.path, RE2(p))) excluded = true;
    }
    EXPECT_EQ(excluded, c.excluded) << c.root << " " << c.path;
  }
  EXPECT_EQ(watcherExcludes(".", {"drafts"}).back(), "drafts");
}

// Lines of the standard log, collected safely from any thread.
struct LogLines {
  LogLines() {
    platform::log::setSink([this](std::string_view line) {
      std::lock_guard lock(mu);
      text.append(line);
    });
  }
  ~LogLines() { platform::log::setSink(nullptr); }
  bool has(std::string_view part) {
    std::lock_guard lock(mu);
    return text.find(part) != std::string::npos;
  }
  std::mutex mu;  // guards text
  std::string text;
};

TEST_F(Preview, ConcurrentRequestsWhileSourcesAndTemplateChange) {
  constexpr int pages = 6;
  for (int i = 0; i < pages; ++i) {
    test::writeFile("site/p" + std::to_string(i) + ".adoc", "= Page " + std::to_string(i) + "\n\nalpha beta\n");
  }
  test::writeFile("site/m.md", "# M\n\nalpha\n");
  test::writeFile("./layout.gohtml", "<title>{{.Title}}</title>T1 {{.Body}}");
  LogLines logs;

  ServeOptions opts;
  opts.Root = "site";
  opts.Exclude = {""};
  opts.HTMLTemplate = "layout.gohtml";
  opts.IsDevelopment = true;
  opts.EnableIndexHTML = true;
  opts.Conn = lib::http::testing::testConn();
  opts.Conn->Threads = 4;
  // Once the server answers, the watchers run. The template watcher looks
  // at the template for the first time 5 s after its start: a change made
  // now is reloaded then, while requests run.
  auto preview = startPreview(std::move(opts), "/m.html");
  ASSERT_NE(preview, nullptr);
  const int port = preview->port;
  test::writeFile("./layout.gohtml", "<title>{{.Title}}</title>T2 {{.Body}}");
  touchAhead("layout.gohtml", 2);

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int k = 0; k < 4; ++k) {
    clients.emplace_back([&, k] {
      int i = k;
      while (!stop.load()) {
        std::string target = (i % 3 == 0) ? "/_internal/search?q=alpha+beta" : "/p" + std::to_string(i % pages) + ".html";
        auto r = lib::http::testing::request(port, "GET", target);
        if (r.status != 200) failures.fetch_add(1);
        ++i;
      }
    });
  }
  // Sources change, new ones appear and rescans run meanwhile.
  auto deadline = std::chrono::steady_clock::now() + 7s;
  int round = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string p = "site/p" + std::to_string(round % pages) + ".adoc";
    test::writeFile(p, "= Page\n\nalpha beta round " + std::to_string(round) + "\n");
    touchAhead(p, round % 5);
    if (round % 10 == 0) test::writeFile("site/n" + std::to_string(round) + ".md", "new alpha\n");
    if (round % 5 == 0) test::writeFile("site/.velmo_rescan", std::to_string(round));
    ++round;
    std::this_thread::sleep_for(50ms);
    if (logs.has("watchHTMLTemplate: regenerate all markup files") && round > 40) break;
  }
  stop = true;
  for (auto& c : clients) c.join();
  ASSERT_TRUE(preview->stop());
  EXPECT_TRUE(preview->served) << preview->served.error().message();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(logs.has("watchHTMLTemplate: regenerate all markup files")) << logs.text;
  EXPECT_TRUE(logs.has("converted")) << logs.text;
  EXPECT_THAT(test::readFile("site/m.html"), HasSubstr("T2 "));
}

TEST_F(Preview, LibraryUseWithItsOwnFileSystemAndHandler) {
  // A file system supplied by the caller (as one generated by embed would
  // be), carrying the page template under "_internal/.template".
  test::writeFile("site/page.html", "<p>served as is</p>");
  test::writeFile("site/guide.adoc", "= Guide\n");
  test::writeFile("./layout.gohtml", "<title>{{.Title}}</title>EMBEDDED {{.Body}}");
  lib::memfs::Options mopts;
  mopts.Root = "site";
  mopts.Excludes = {R"(.*\.adoc$)"};
  auto mfs = lib::memfs::MemFS::New(std::move(mopts));
  ASSERT_TRUE(mfs);
  ASSERT_TRUE((*mfs)->AddFile("_internal/.template", "layout.gohtml"));

  ServeOptions opts;
  opts.Root = "site";
  opts.Memfs = *mfs;
  // The caller's handler answers /teapot itself and leaves the rest.
  opts.HandleFS = [](std::shared_ptr<lib::memfs::Node> node, lib::http::ResponseWriter& w, lib::http::Request& r) {
    if (r.Path == "/teapot") {
      w.WriteHeader(418);
      return lib::http::FSHandlerResult{nullptr, 418};
    }
    return lib::http::FSHandlerResult{node, 0};
  };
  auto preview = startPreview(std::move(opts), "/page.html");
  ASSERT_NE(preview, nullptr);
  const int port = preview->port;
  EXPECT_FALSE((*mfs)->Opts->TryDirect);
  EXPECT_EQ(lib::http::testing::request(port, "GET", "/teapot").status, 418);
  auto redirect = lib::http::testing::request(port, "GET", "/guide.adoc");
  EXPECT_EQ(redirect.status, 303);
  EXPECT_EQ(redirect.header.Get("Location"), "/guide.html");
  // Outside development mode nothing is converted on request.
  EXPECT_EQ(lib::http::testing::request(port, "GET", "/guide.html").status, 404);
  EXPECT_FALSE(fs::exists("site/guide.html"));
  // The search page is laid out by the embedded template.
  auto found = lib::http::testing::request(port, "GET", "/_internal/search?q=served");
  EXPECT_EQ(found.status, 200);
  EXPECT_THAT(found.body, HasSubstr("EMBEDDED "));
  EXPECT_THAT(found.body, HasSubstr("href=\"/page.html\">"));

  ASSERT_TRUE(preview->stop());
  EXPECT_TRUE(preview->served);
}

TEST_F(Preview, AnEditedPageIsServedAsWritten) {
  // Pages laid out by a small template, so that one stays within the file
  // system's limit for held content and one goes beyond it.
  test::writeFile("./layout.gohtml", "<title>{{.Title}}</title>{{.Body}}");
  test::writeFile("site/small.adoc", "= Small\n\nfirst\n");
  test::writeFile("site/big.adoc", "= Big\n\n" + std::string(3000, 'b') + "\n");
  lib::memfs::Options mopts;
  mopts.Root = "site";
  mopts.Excludes = {R"(.*\.adoc$)"};
  mopts.MaxFileSize = 2048;
  auto mfs = lib::memfs::MemFS::New(std::move(mopts));
  ASSERT_TRUE(mfs);

  ServeOptions opts;
  opts.Root = "site";
  opts.Exclude = {""};
  opts.HTMLTemplate = "layout.gohtml";
  opts.IsDevelopment = true;
  opts.Memfs = *mfs;
  opts.LiveReload = false;  // the answers are the files' bytes
  // Requests alone write the pages here: a save seen by the kernel would
  // write them again between an answer and the look at the file.
  ::setenv("VELMO_NO_INOTIFY", "1", 1);
  auto preview = startPreview(std::move(opts), "/small.html");
  ::unsetenv("VELMO_NO_INOTIFY");
  ASSERT_NE(preview, nullptr);
  const int port = preview->port;
  ASSERT_EQ(lib::http::testing::request(port, "GET", "/big.html").status, 200);

  auto fileTag = [](const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return "\"" + std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec) + "-" +
           std::to_string(st.st_size) + "\"";
  };
  // Sources edited to another size, and their pages overwritten with an
  // old time, as another program might; then each page requested twice:
  // the answer is the page as written, with the entity tag of its file.
  for (int round = 0; round < 3; ++round) {
    const std::string text = "edited " + std::string(static_cast<std::size_t>(round + 1), 'x');
    test::writeFile("site/small.adoc", "= Small\n\n" + text + "\n");
    test::writeFile("site/big.adoc", "= Big\n\n" + text + " " + std::string(3000, 'b') + "\n");
    test::writeFile("site/small.html", "stale " + std::to_string(round));
    test::writeFile("site/big.html", "stale " + std::to_string(round) + std::string(3000, 's'));
    test::setTime("site/small.html", 1000000000);
    test::setTime("site/big.html", 1000000000);
    for (const std::string page : {"small.html", "big.html"}) {
      for (int again = 0; again < 2; ++again) {
        auto r = lib::http::testing::request(port, "GET", "/" + page);
        EXPECT_EQ(r.status, 200) << page;
        EXPECT_THAT(r.body, HasSubstr(text)) << page;
        EXPECT_EQ(r.body, test::readFile("site/" + page)) << page;
        EXPECT_EQ(r.header.Get("Etag"), fileTag("site/" + page)) << page;
      }
    }
  }
  {
    // The node as the last answer left it (a look-up would refresh it).
    auto lock = (*mfs)->RLock();
    auto node = (*mfs)->PathNodes->Get("/small.html");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Content.view(), test::readFile("site/small.html"));
    EXPECT_EQ(node->Size(), static_cast<std::int64_t>(node->Content.size()));
  }

  ASSERT_TRUE(preview->stop());
  EXPECT_TRUE(preview->served);
}

TEST_F(Preview, SearchFindsAnEditedPageByItsNewWords) {
  test::writeFile("site/a.adoc", "= A\n\nformer wording here\n");
  test::writeFile("site/b.adoc", "= B\n\nsteady page\n");
  ServeOptions opts = siteOptions();
  auto preview = startPreview(std::move(opts), "/b.html");
  ASSERT_NE(preview, nullptr);
  const int port = preview->port;
  auto search = [&](const std::string& words) {
    auto r = lib::http::testing::request(port, "GET", "/_internal/search?q=" + words);
    EXPECT_EQ(r.status, 200) << words;
    return r.body;
  };
  EXPECT_THAT(search("former"), HasSubstr("href=\"/a.html\">"));
  EXPECT_THAT(search("steady"), HasSubstr("href=\"/b.html\">"));

  // The source edited, then its page requested: the preview rewrites it,
  // and search answers from the page as it is now.
  for (const std::string word : {"latter", "third"}) {
    test::writeFile("site/a.adoc", "= A\n\n" + word + " wording, longer than before\n");
    touchAhead("site/a.adoc", 2);
    auto page = lib::http::testing::request(port, "GET", "/a.html");
    ASSERT_EQ(page.status, 200);
    ASSERT_THAT(page.body, HasSubstr(word));
    EXPECT_THAT(search(word), HasSubstr("href=\"/a.html\">")) << word;
    EXPECT_THAT(search(word), HasSubstr("<mark>" + word + "</mark>")) << word;
    EXPECT_THAT(search("former"), Not(HasSubstr("/a.html"))) << word;
  }
  EXPECT_THAT(search("latter"), Not(HasSubstr("/a.html")));
  EXPECT_THAT(search("steady"), HasSubstr("href=\"/b.html\">"));
  ASSERT_TRUE(preview->stop());
  EXPECT_TRUE(preview->served);
}

// Pages deleted on the host leave the served tree and search as soon as
// the watcher hears of it: a file, and a directory with pages below it.
TEST_F(Preview, DeletedPagesLeaveTheTreeAndSearch) {
  test::writeFile("site/a.adoc", "= A\n\nkept page\n");
  test::writeFile("site/plain.html", "<html><body><p>ephemeral words</p></body></html>");
  test::writeFile("site/sub/one.html", "<html><body><p>ephemeral too</p></body></html>");
  test::writeFile("site/sub/deep/two.html", "<html><body><p>ephemeral deep</p></body></html>");
  ServeOptions opts = siteOptions();
  auto preview = startPreview(std::move(opts), "/a.html");
  ASSERT_NE(preview, nullptr);
  const int port = preview->port;
  auto found = [&] {
    auto r = lib::http::testing::request(port, "GET", "/_internal/search.json?q=ephemeral");
    EXPECT_EQ(r.status, 200);
    std::vector<std::string> paths;
    for (const char* p : {"/plain.html", "/sub/one.html", "/sub/deep/two.html"}) {
      if (r.body.find(std::string("\"path\":\"") + p + "\"") != std::string::npos) paths.push_back(p);
    }
    return paths;
  };
  auto waitFor = [&](const std::vector<std::string>& want) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (found() != want && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return found();
  };
  ASSERT_EQ(found(), (std::vector<std::string>{"/plain.html", "/sub/one.html", "/sub/deep/two.html"}));

  fs::remove("site/plain.html");
  EXPECT_EQ(waitFor({"/sub/one.html", "/sub/deep/two.html"}),
            (std::vector<std::string>{"/sub/one.html", "/sub/deep/two.html"}));
  EXPECT_EQ(lib::http::testing::request(port, "GET", "/plain.html").status, 404);
  fs::remove_all("site/sub");
  EXPECT_EQ(waitFor({}), std::vector<std::string>{});
  EXPECT_EQ(lib::http::testing::request(port, "GET", "/sub/deep/two.html").status, 404);
  EXPECT_EQ(lib::http::testing::request(port, "GET", "/a.html").status, 200);
  ASSERT_TRUE(preview->stop());
}

// A search that is not quick runs off the event loop: while one is held
// on its search thread, the one event loop still answers a page. A quick
// one is answered in place and keeps its connection.
TEST_F(Preview, ASlowSearchDoesNotDelayAPageRequest) {
  test::writeFile("site/a.adoc", "= A\n\nheld words\n");
  ServeOptions opts = siteOptions();
  opts.Conn = lib::http::testing::testConn();
  opts.Conn->Threads = 1;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> armed = false, heldOne = false;
  auto preview = startPreview(std::move(opts), "/a.html", [&](Velmo& v) {
    v.searchThreadHook = [&, released] {
      if (!armed || heldOne.exchange(true)) return;
      entered.set_value();
      released.wait_for(10s);
    };
  });
  ASSERT_NE(preview, nullptr);
  const int port = preview->port;
  auto search = [&](const std::string& target) {
    lib::http::testing::Client c(port);
    c.send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    return c.read(false);
  };
  ASSERT_EQ(search("/_internal/search.json?q=held").status, 200);  // the index is in step after it
  armed = true;

  auto quick = search("/_internal/search.json?q=held");
  EXPECT_EQ(quick.status, 200);
  EXPECT_THAT(quick.body, HasSubstr("\"path\":\"/a.html\""));
  EXPECT_NE(quick.header.Get("Connection"), "close");
  EXPECT_FALSE(heldOne) << "a quick search went to a search thread";

  preview->v.quickSearchBytes = 0;  // every search is slow now
  std::atomic<bool> searched = false;
  lib::http::testing::Response slow;
  std::thread searcher([&] {
    slow = search("/_internal/search?q=held");
    searched = true;
  });
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  auto page = lib::http::testing::request(port, "GET", "/a.html");
  const bool pageFirst = !searched;
  release.set_value();
  searcher.join();
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(pageFirst) << "the page waited for the search";
  EXPECT_EQ(slow.status, 200);
  EXPECT_THAT(slow.body, HasSubstr("href=\"/a.html\""));
  EXPECT_THAT(slow.body, HasSubstr("<title>Search: held</title>"));
  EXPECT_EQ(slow.header.Get("Connection"), "close");
  ASSERT_TRUE(preview->stop());
}

TEST_F(Preview, InitFailuresNameTheStep) {
  ServeOptions bad;
  bad.Exclude = {"("};
  Velmo v1;
  auto r1 = v1.InitHTTPServer(std::move(bad));
  ASSERT_FALSE(r1);
  EXPECT_THAT(r1.error().message(), ::testing::StartsWith("InitHTTPServer: ConvertOptions.init: "));

  ServeOptions missing;
  missing.Root = "no-such-dir";
  Velmo v2;
  auto r2 = v2.InitHTTPServer(std::move(missing));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message(), "InitHTTPServer: stat no-such-dir: no such file or directory");
  EXPECT_TRUE(platform::is(r2.error(), std::errc::no_such_file_or_directory));

  test::writeFile("site/a.md", "a\n");
  test::writeFile("./broken.gohtml", "{{.Title");
  ServeOptions tpl;
  tpl.Root = "site";
  tpl.HTMLTemplate = "broken.gohtml";
  Velmo v3;
  auto r3 = v3.InitHTTPServer(std::move(tpl));
  ASSERT_FALSE(r3);
  EXPECT_THAT(r3.error().message(), ::testing::StartsWith("InitHTTPServer: NewConverter: "));
  EXPECT_FALSE(fs::exists("site/a.html"));
  EXPECT_FALSE(Velmo().Serve());
}

// A preview starts by removing what a killed run left half written beside
// its pages; a writer's file that may still be committed stays.
TEST_F(Preview, StartSweepsInterruptedPageWrites) {
  test::writeFile("site/a.adoc", "= A\n");
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string stale = "site/.a.html.tmp-" + std::to_string(gone) + "-0";
  const std::string recent = "site/.a.html.tmp-" + std::to_string(gone) + "-1";
  test::writeFile(stale, "<html><body>half");
  test::writeFile(recent, "<html><body>half");
  touchAhead(stale, -30);
  ServeOptions opts;
  opts.Root = "site";
  opts.IsDevelopment = true;
  auto preview = startPreview(std::move(opts), "/a.html");
  ASSERT_NE(preview, nullptr);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(recent));
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace {

// A raw GET with the given Host; the answer's status and body.
lib::http::testing::Response getAs(int port, const std::string& host, const std::string& target) {
  lib::http::testing::Client c(port);
  c.send("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  return c.read(false);
}

// What a preview refuses and how: foreign host names, over-long searches,
// a file named as a directory, and paths the tree leaves out, which are
// answered without looking at the tree again.
TEST_F(Preview, RefusesWithoutDoingTheWork) {
  test::writeFile("site/a.adoc", "= A\n\nformer wording here\n");
  test::writeFile("site/.secret", "kept out\n");
  ServeOptions opts;
  opts.Root = "site";
  opts.IsDevelopment = true;
  opts.AllowedHostNames = {"docs.test"};
  auto preview = startPreview(std::move(opts), "/a.html");
  ASSERT_NE(preview, nullptr);
  const int port = preview->port;

  EXPECT_EQ(getAs(port, "127.0.0.1:" + std::to_string(port), "/a.html").status, 200);
  EXPECT_EQ(getAs(port, "docs.test", "/a.html").status, 200);
  auto rebound = getAs(port, "rebound.example", "/a.html");
  EXPECT_EQ(rebound.status, 421);
  EXPECT_THAT(rebound.body, HasSubstr("-allowed-hosts"));

  auto search = [&](const std::string& q) { return lib::http::testing::request(port, "GET", "/_internal/search?q=" + q); };
  // A word repeated past the cap on different words counts once.
  std::string sameWord;
  for (int i = 0; i < 40; ++i) sameWord += "former+";
  auto repeated = search(sameWord);
  EXPECT_EQ(repeated.status, 200);
  EXPECT_THAT(repeated.body, HasSubstr("href=\"/a.html\""));
  std::string many;
  for (int i = 0; i < 33; ++i) many += "w" + std::to_string(i) + "+";
  auto tooMany = search(many);
  EXPECT_EQ(tooMany.status, 400);
  EXPECT_THAT(tooMany.body, HasSubstr("more than 32 different words"));
  std::string longQuery;
  while (longQuery.size() < 600000) longQuery += "former+";
  auto tooLong = search(longQuery);
  EXPECT_EQ(tooLong.status, 400);
  EXPECT_THAT(tooLong.body, HasSubstr("longer than 1024 bytes"));

  EXPECT_EQ(lib::http::testing::request(port, "GET", "/a.html/").status, 404);

  // A file made after the start is found by a look-up that scans the
  // tree; one for an excluded path must not scan it.
  test::writeFile("site/later.txt", "later\n");
  EXPECT_EQ(lib::http::testing::request(port, "GET", "/.secret").status, 404);
  EXPECT_EQ(lib::http::testing::request(port, "GET", "/.git/config").status, 404);
  {
    auto& fs = *preview->v.HTTPServer->Options.Memfs;
    auto lock = fs.RLock();
    EXPECT_EQ(fs.PathNodes->Get("/later.txt"), nullptr) << "the tree was scanned for an excluded path";
  }
  EXPECT_EQ(lib::http::testing::request(port, "GET", "/later.txt").status, 200);
}

}  // namespace
}  // namespace velmo
