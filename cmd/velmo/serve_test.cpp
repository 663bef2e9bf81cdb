// Black-box tests of velmo serve: the built binary serves a temporary
// directory on a free port of 127.0.0.1 (handed over as an activated
// socket on descriptor 3, or opened by the program), and the tests talk
// HTTP to it over loopback. Every wait is bounded; every server started is
// stopped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/velmo/program_test.hpp"

#include "lib/http/testclient_test.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmo::testing::readAll;
using namespace std::chrono_literals;

void writeFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// Moves a file's modification time to now + ahead, so that a change is
// seen whatever the file system's time granularity.
void touchAhead(const fs::path& p, std::chrono::seconds ahead) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  timespec ts[2] = {{now.tv_sec + ahead.count(), 0}, {now.tv_sec + ahead.count(), 0}};
  ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

using lib::http::testing::Response;

// One GET on a fresh connection; the raw target is sent as given.
Response get(int port, const std::string& target) { return lib::http::testing::request(port, "GET", target); }

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A velmo serve process in a temporary directory.
class Serve : public velmo::testing::ProgramTest {
 protected:
  void TearDown() override {
    stop();
    ProgramTest::TearDown();
  }

  // A listening socket on a free port of 127.0.0.1.
  int listenLocal() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(s, 64), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    return s;
  }

  // Starts velmo with the options before "serve" and the directory after
  // it. With activate, the socket is handed over on descriptor 3;
  // otherwise the program opens its own on a port that was free a moment
  // ago.
  // With portFromLog, the options name the address and the port is read
  // from the start-up line.
  void start(const std::vector<std::string>& options, const std::string& dir, bool activate = true,
             bool portFromLog = false) {
    int sock = listenLocal();
    if (!activate) {
      ::close(sock);
      sock = -1;
    }
    std::vector<std::string> args{binary_.string(), "-address", "127.0.0.1:" + std::to_string(port_)};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("serve");
    args.push_back(dir);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "LISTEN_", 7) != 0) envStore.emplace_back(*e);
    }
    envStore.insert(envStore.end(), env_.begin(), env_.end());
    if (activate) envStore.emplace_back("LISTEN_FDS=1");
    char pidVar[64] = "LISTEN_PID=";
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    if (activate) envp.push_back(pidVar);
    envp.push_back(nullptr);
    const std::string cwd = dir_.string();
    const std::string outPath = (dir_ / ".stdout").string(), errPath = (dir_ / ".stderr").string();
    int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    pid_ = ::fork();
    if (pid_ == 0) {
      if (activate) {
        char digits[24];
        int n = 0;
        for (long v = ::getpid(); v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
        char* p = pidVar + std::strlen(pidVar);
        while (n > 0) *p++ = digits[--n];
        *p = '\0';
        int high = ::fcntl(sock, F_DUPFD, 100);
        ::dup2(high, 3);
      }
      ::dup2(outFd, 1);
      ::dup2(errFd, 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(outFd);
    ::close(errFd);
    if (sock >= 0) ::close(sock);
    ASSERT_GT(pid_, 0);
    // Ready once it answers.
    auto deadline = std::chrono::steady_clock::now() + 15s;
    if (portFromLog) {
      // The port the system chose, as the start-up line shows it.
      const std::string prefix = "starting HTTP server at http://127.0.0.1:";
      ASSERT_TRUE(logged(prefix)) << log();
      port_ = std::atoi(log().substr(log().find(prefix) + prefix.size()).c_str());
    }
    while (get(port_, "/_internal/search?q=").status != 200) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "velmo serve did not answer: " << log();
      ASSERT_FALSE(exited()) << "velmo serve ended: " << log();
      std::this_thread::sleep_for(20ms);
    }
  }

  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    return false;
  }

  // Waits (bounded) for the process to end by itself; its exit status.
  int waitExit(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "velmo serve did not end in time";
        stop();
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string log() const { return readAll(dir_ / ".stderr"); }

  // Waits (bounded) until cond holds; false on time-out.
  static bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  bool logged(const std::string& part, std::chrono::seconds limit = 15s) {
    return eventually([&] { return contains(log(), part); }, limit);
  }

  fs::path path(const std::string& rel) const { return dir_ / rel; }

  // Saves a file as editors do: written to a temporary file beside it,
  // then renamed over it.
  void save(const std::string& rel, const std::string& content) {
    writeFile(path(rel + ".tmp~"), content);
    fs::rename(path(rel + ".tmp~"), path(rel));
  }
  int count(const std::string& part) const {
    std::string l = log();
    int n = 0;
    for (std::size_t at = l.find(part); at != std::string::npos; at = l.find(part, at + 1)) ++n;
    return n;
  }

  std::vector<std::string> env_;  // more environment for the program
  pid_t pid_ = -1;
  int status_ = -1;
  int port_ = 0;
};

using Events = lib::http::testing::EventStream;

TEST_F(Serve, SavedSourcesReachOpenPagesAndSearch) {
  writeFile(path("site/a.md"), "# A\n\nalpha words here\n");
  writeFile(path("site/b.adoc"), "= B\n\ninclude::part.adoc[]\n");
  writeFile(path("site/part.adoc"), "first included text\n");
  writeFile(path("site/style.css"), "body{}\n");
  start({}, "site");

  // The first search finds pages that no one has requested.
  EXPECT_TRUE(contains(get(port_, "/_internal/search?q=alpha").body, "/a.html")) << log();

  // Served pages load the live-reload script; the length is the bytes sent.
  Response page = get(port_, "/a.html");
  EXPECT_TRUE(contains(page.body, "<script src=\"/_internal/live.js\" defer></script></body>")) << page.body;
  EXPECT_FALSE(contains(readAll(path("site/a.html")), "live.js"));
  EXPECT_EQ(page.header.Get("Content-Length"), std::to_string(page.body.size()));
  Response script = get(port_, "/_internal/live.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_TRUE(contains(script.body, "new EventSource(")) << script.body;

  Events a(port_, "/_internal/events?path=/a.html");
  ASSERT_TRUE(a.ok());
  // Saved by rename, then in place twice within one second: every save
  // is announced after its page is served, and none answers 304.
  std::string tag = std::string(page.header.Get("Etag"));
  int round = 0;
  for (bool rename : {true, false, false}) {
    const std::string word = "bravo" + std::to_string(++round);
    const std::string text = "# A\n\n" + word + " words\n";
    if (rename) {
      save("site/a.md", text);
    } else {
      writeFile(path("site/a.md"), text);
    }
    auto ev = a.next("reload");
    ASSERT_TRUE(ev) << log();
    EXPECT_EQ(ev->data, "/a.html");
    Response fresh = lib::http::testing::request(port_, "GET", "/a.html", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(fresh.status, 200) << word;
    EXPECT_TRUE(contains(fresh.body, word)) << fresh.body;
    tag = std::string(fresh.header.Get("Etag"));
  }
  // The fetches after the saves found their pages up to date.
  EXPECT_EQ(count("onGet: converting"), 0) << log();
  // Search answers from the new text, not the old.
  EXPECT_TRUE(contains(get(port_, "/_internal/search?q=bravo3").body, "/a.html"));
  EXPECT_FALSE(contains(get(port_, "/_internal/search?q=alpha").body, "/a.html"));

  // An included file's change refreshes the page that includes it.
  Events b(port_, "/_internal/events?path=/b");
  writeFile(path("site/part.adoc"), "second included text\n");
  auto ev = b.next("reload");
  ASSERT_TRUE(ev) << log();
  EXPECT_EQ(ev->data, "/b.html");
  EXPECT_TRUE(contains(get(port_, "/b.html").body, "second included text"));

  // A stylesheet reloads in place; other files reload the pages.
  writeFile(path("site/style.css"), "body{color:red}\n");
  ev = a.next("css");
  ASSERT_TRUE(ev) << log();
  EXPECT_EQ(ev->data, "/style.css");

  // A new source in a new directory is converted and announced unasked.
  Events c(port_, "/_internal/events?path=/new/dir/");
  writeFile(path("site/new/dir/index.md"), "# C\n\ncharlie\n");
  ev = c.next("reload");
  ASSERT_TRUE(ev) << log();
  EXPECT_EQ(ev->data, "/new/dir/index.html");
  EXPECT_TRUE(contains(readAll(path("site/new/dir/index.html")), "charlie"));

  // Many open pages: each one hears of its page.
  std::vector<std::unique_ptr<Events>> tabs;
  for (int i = 0; i < 200; ++i) tabs.push_back(std::make_unique<Events>(port_, "/_internal/events?path=/b.html"));
  for (const auto& t : tabs) ASSERT_TRUE(t->ok());
  save("site/b.adoc", "= B\n\nmany tabs\n");
  for (const auto& t : tabs) {
    auto got = t->next("reload");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "/b.html");
  }
  tabs.clear();

  // b.adoc no longer includes part.adoc: a change to it leaves b alone.
  // Events come in order, so once the save after it is announced, the
  // change has been handled.
  const int convertedB = count("converting site/b.adoc");
  writeFile(path("site/part.adoc"), "third included text\n");
  save("site/new/dir/index.md", "# C\n\ndelta\n");
  ASSERT_TRUE(c.next("reload")) << log();
  EXPECT_EQ(count("converting site/b.adoc"), convertedB) << log();

  fs::remove(path("site/a.md"));
  EXPECT_TRUE(logged("watchFileMarkup: \"site/a.md\" deleted")) << log();
  // A directory moved out of the tree takes its sources with it.
  fs::rename(path("site/new"), path("moved-away"));
  EXPECT_TRUE(logged("watchFileMarkup: \"site/new/dir/index.md\" deleted")) << log();
}

TEST_F(Serve, TemplateErrorsShowInThePageUntilFixed) {
  const std::string good = "<html><body>{{.Body}}</body></html>\n";
  writeFile(path("layout.gohtml"), good);
  writeFile(path("site/a.md"), "# A\n\ntext\n");
  start({"-template", "layout.gohtml", "-base-path", "/docs"}, "site");
  Response page = get(port_, "/docs/a.html");
  EXPECT_TRUE(contains(page.body, "<script src=\"/docs/_internal/live.js\" defer></script>")) << page.body;

  Events a(port_, "/docs/_internal/events?path=/docs/a.html");
  ASSERT_TRUE(a.ok());
  writeFile(path("layout.gohtml"), "<html>{{.Body</html>\n");
  auto ev = a.next("error");
  ASSERT_TRUE(ev) << log();
  EXPECT_TRUE(contains(ev->data, "\"message\": \"template: ")) << ev->data;
  EXPECT_TRUE(contains(log(), "watchHTMLTemplate: template: ")) << log();
  // A page opened meanwhile is told at once.
  Events late(port_, "/docs/_internal/events?path=/docs/a.html");
  EXPECT_TRUE(late.next("error"));

  writeFile(path("layout.gohtml"), good);
  EXPECT_TRUE(a.next("ok")) << log();
  EXPECT_TRUE(late.next("ok")) << log();
}

TEST_F(Serve, WithoutKernelEventsTheTreeIsPolled) {
  env_ = {"VELMO_NO_INOTIFY=1"};
  writeFile(path("site/a.md"), "# A\n\nfirst\n");
  start({}, "site");
  EXPECT_EQ(count("no kernel file events (VELMO_NO_INOTIFY is set); polling the tree every 1 s"), 1) << log();

  // An edit is converted by the next rescan, unasked.
  Events a(port_, "/_internal/events?path=/a.html");
  writeFile(path("site/a.md"), "# A\n\nsecond\n");
  touchAhead(path("site/a.md"), 2s);
  ASSERT_TRUE(a.next("reload")) << log();
  EXPECT_TRUE(contains(get(port_, "/a.html").body, "second"));

  // A page converted on request is not converted again by the rescans.
  writeFile(path("site/a.md"), "# A\n\nthird, longer\n");
  EXPECT_TRUE(contains(get(port_, "/a.html").body, "third"));
  const int converted = count("converting site/a.md");
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(count("converting site/a.md"), converted) << log();
}

TEST_F(Serve, AReadOnlyTreeIsServedFromMemory) {
  writeFile(path("site/a.md"), "# A\n\nread only\n");
  writeFile(path("site/sub/b.md"), "# B\n");
  for (const char* d : {"site", "site/sub"}) fs::permissions(path(d), fs::perms::owner_write, fs::perm_options::remove);
  struct Restore {
    fs::path site;
    ~Restore() {
      for (const fs::path& d : {site, site / "sub"}) fs::permissions(d, fs::perms::owner_write, fs::perm_options::add);
    }
  } restore{path("site")};
  if (::access(path("site").c_str(), W_OK) == 0) GTEST_SKIP() << "this user writes into read-only directories";
  start({}, "site");
  Response page = get(port_, "/a.html");
  EXPECT_EQ(page.status, 200) << log();
  EXPECT_TRUE(contains(page.body, "read only")) << page.body;
  EXPECT_TRUE(contains(get(port_, "/sub/b.html").body, "<h1>B</h1>"));
  EXPECT_FALSE(fs::exists(path("site/a.html")));
  EXPECT_TRUE(contains(get(port_, "/_internal/search?q=read").body, "/a.html"));
  EXPECT_EQ(count("serving them from memory"), 1) << log();
}

// After a restart the pages are up to date and none is written again; an
// included file's change still refreshes the page that includes it.
TEST_F(Serve, AnIncludedFileRefreshesAPageWrittenBeforeTheStart) {
  writeFile(path("site/b.adoc"), "= B\n\ninclude::part.adoc[]\n");
  writeFile(path("site/part.adoc"), "first included text\n");
  start({}, "site");
  ASSERT_TRUE(contains(readAll(path("site/b.html")), "first included text")) << log();
  stop();
  start({}, "site");
  EXPECT_EQ(count("converting site/b.adoc"), 0) << log();
  Events b(port_, "/_internal/events?path=/b.html");
  ASSERT_TRUE(b.ok());
  writeFile(path("site/part.adoc"), "second included text\n");
  auto ev = b.next("reload");
  ASSERT_TRUE(ev) << log();
  EXPECT_EQ(ev->data, "/b.html");
  EXPECT_TRUE(contains(get(port_, "/b.html").body, "second included text"));
}

TEST_F(Serve, LiveReloadCanBeTurnedOff) {
  writeFile(path("site/a.md"), "# A\n");
  start({"-live-reload=false"}, "site");
  Response page = get(port_, "/a.html");
  EXPECT_EQ(page.body, readAll(path("site/a.html")));
  EXPECT_EQ(get(port_, "/_internal/events?path=/a.html").status, 404);
  EXPECT_EQ(get(port_, "/_internal/live.js").status, 404);
}

TEST_F(Serve, RedirectsConvertsOnRequestAndSearches) {
  writeFile(path("site/guide.adoc"), "= User Guide\n\nHello there, world of pages.\n");
  writeFile(path("site/notes.md"), "---\ntitle: Notes\n---\nSome hello notes.\n");
  writeFile(path("site/sub/index.adoc"), "= Sub Index\n\nBelow the root.\n");
  writeFile(path("site/.hidden/secret.adoc"), "= Secret\n\nhidden words\n");
  writeFile(path("outside.adoc"), "= Outside\n\nnot served\n");
  start({}, "site");

  // The initial conversion wrote the pages of the known sources.
  EXPECT_TRUE(fs::exists(path("site/guide.html")));
  EXPECT_TRUE(contains(log(), "convertFileMarkups: converting site/guide.adoc")) << log();

  struct Redirect {
    std::string target, location;
  };
  for (const Redirect& c : {Redirect{"/guide.adoc", "/guide.html"}, Redirect{"/guide.adoc?x=1&y=2", "/guide.html?x=1&y=2"},
                            Redirect{"/notes.md", "/notes.html"}, Redirect{"/sub/index.adoc", "/sub/index.html"}}) {
    Response r = get(port_, c.target);
    EXPECT_EQ(r.status, 303) << c.target;
    EXPECT_EQ(r.header.Get("Location"), c.location) << c.target;
  }
  // Letter case of the markup extension matters; sources are never served.
  EXPECT_EQ(get(port_, "/guide.ADOC").status, 404);

  Response page = get(port_, "/guide.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(contains(page.body, "<title>User Guide</title>")) << page.body;
  EXPECT_TRUE(contains(get(port_, "/guide").body, "Hello there"));
  EXPECT_TRUE(contains(get(port_, "/sub/").body, "Below the root."));

  // An edited source is rewritten before it is served, without a rescan.
  writeFile(path("site/guide.adoc"), "= User Guide\n\nEdited text, longer than before.\n");
  touchAhead(path("site/guide.adoc"), 2s);
  page = get(port_, "/guide.html");
  EXPECT_TRUE(contains(page.body, "Edited text")) << page.body;

  // A source created after the start is converted on its first request.
  writeFile(path("site/new.adoc"), "= Brand New\n\nFresh page.\n");
  page = get(port_, "/new.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(contains(page.body, "Fresh page.")) << page.body;

  // Nothing outside the root, and nothing dot-named, is converted or served.
  for (const char* target : {"/../outside.html", "/%2e%2e/outside.html", "/..%2foutside.html", "/.hidden/secret.html"}) {
    EXPECT_EQ(get(port_, target).status, 404) << target;
  }
  EXPECT_FALSE(fs::exists(path("outside.html")));
  EXPECT_FALSE(fs::exists(path("site/.hidden/secret.html")));

  // Search: the results page in the site's look.
  Response found = get(port_, "/_internal/search?q=hello+WORLD");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.header.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(contains(found.body, "<title>Search: hello WORLD</title>")) << found.body;
  EXPECT_TRUE(contains(found.body, "href=\"/notes.html\">")) << found.body;
  EXPECT_TRUE(contains(found.body, "<style>"));
  EXPECT_TRUE(contains(found.body, "<mark>")) << found.body;
  Response none = get(port_, "/_internal/search?q=zzzunknown");
  EXPECT_EQ(none.status, 200);
  EXPECT_TRUE(contains(none.body, "No page holds these words.")) << none.body;
}

TEST_F(Serve, SearchFindsWhatAReaderSees) {
  writeFile(path("site/guide.adoc"), "= Download Guide\n\nDownload the archive. Read it here.\n");
  writeFile(path("site/cafe.md"), "# Caf\xc3\xa9\n\nThe caf\xc3\xa9 opens at [eight](x.html \"the hour\").\n");
  writeFile(path("site/sub/live.adoc"), "= Preview\n\nThe live preview rewrites pages. Preview it live.\n");
  writeFile(path("site/plain.html"), "<html><body><nav>Contents</nav><p>vanishing page</p></body></html>");
  writeFile(path("site/layout.gohtml"), "<html><head><title>{{.Title}}</title></head><body><p>template words</p></body></html>");
  start({"-base-path", "/docs"}, "site");
  auto search = [&](const std::string& q) { return get(port_, "/docs/_internal/search?q=" + q).body; };
  auto json = [&](const std::string& q) { return get(port_, "/docs/_internal/search.json?q=" + q); };
  // The stylesheet, the script, the frame and attribute values never match.
  for (const char* q : {"display%3A", "var", "velmo", "Made", "Search", "Contents", "hour", "autocomplete"}) {
    EXPECT_TRUE(contains(json(q).body, "\"total\":0,")) << q << json(q).body;
  }
  // Words at punctuation, without regard to case and accents.
  EXPECT_TRUE(contains(json("here").body, "\"path\":\"/guide.html\"")) << json("here").body;
  EXPECT_TRUE(contains(json("ARCHIVE").body, "\"path\":\"/guide.html\""));
  EXPECT_TRUE(contains(json("cafe").body, "\"path\":\"/cafe.html\""));
  EXPECT_TRUE(contains(json("Caf%C3%89").body, "\"path\":\"/cafe.html\""));
  // A Markdown page without a title in front matter is known by its heading;
  // a template is not a page.
  EXPECT_TRUE(contains(json("cafe").body, "\"title\":\"Caf\xc3\xa9\",\"path\":\"/cafe.html\"")) << json("cafe").body;
  EXPECT_TRUE(contains(json("template").body, "\"total\":0,")) << json("template").body;
  // A phrase matches in sequence only.
  EXPECT_TRUE(contains(json("%22live+preview%22").body, "\"total\":1,"));
  EXPECT_TRUE(contains(json("%22preview+live%22").body, "\"total\":0,"));

  // The results page: title, the query kept, links and form under the
  // base path, path and snippets with marks.
  std::string page = search("here");
  EXPECT_TRUE(contains(page, "<title>Search: here</title>")) << page;
  EXPECT_TRUE(contains(page, "value=\"here\"")) << page;
  EXPECT_TRUE(contains(page, "action=\"../_internal/search\"")) << page;
  EXPECT_TRUE(contains(page, "<a class=\"search-link\" href=\"/docs/guide.html\">Download Guide</a>")) << page;
  EXPECT_TRUE(contains(page, "<div class=\"search-path\">/guide.html</div>")) << page;
  EXPECT_TRUE(contains(page, "Read it <mark>here</mark>.")) << page;
  // A page below the root finds the search a level up; the top bar's
  // title links to the root under the base path.
  EXPECT_TRUE(contains(get(port_, "/docs/sub/live.html").body, "action=\"../_internal/search\""));
  EXPECT_TRUE(contains(get(port_, "/docs/sub/live.html").body, "<a class=\"item title\" href=\"../\">"));
  EXPECT_TRUE(contains(get(port_, "/docs/guide.html").body, "<a class=\"item title\" href=\"./\">"));
  EXPECT_TRUE(contains(page, "<a class=\"item title\" href=\"../\">")) << page;

  // The JSON form: title, path, link and snippets with the marks' offsets.
  Response j = json("here");
  EXPECT_EQ(j.header.Get("Content-Type"), "application/json");
  EXPECT_TRUE(contains(j.body, "{\"query\":\"here\",\"total\":1,\"results\":[{\"title\":\"Download Guide\","
                               "\"path\":\"/guide.html\",\"url\":\"/docs/guide.html\",\"snippets\":[{\"text\":"))
      << j.body;
  EXPECT_TRUE(contains(j.body, "Download the archive. Read it here.")) << j.body;
  EXPECT_TRUE(contains(j.body, "\"marks\":[[45,49]]")) << j.body;

  // Markup and script in a query are escaped wherever the query is shown.
  const std::string attack = "%3Cscript%3Ealert(1)%3C%2Fscript%3E%22%3E%3Cb%3E";
  std::string echoed = search(attack);
  EXPECT_FALSE(contains(echoed, "<script>alert")) << echoed;
  EXPECT_FALSE(contains(echoed, "\"><b>")) << echoed;
  EXPECT_TRUE(contains(echoed, "Search: &lt;script&gt;alert(1)&lt;/script&gt;&#34;&gt;&lt;b&gt;")) << echoed;
  std::string echoedJSON = json(attack).body;
  EXPECT_FALSE(contains(echoedJSON, "<")) << echoedJSON;

  EXPECT_TRUE(contains(json("vanishing").body, "\"total\":1,"));
}

TEST_F(Serve, RescansDeletionsAndTemplateReload) {
  const std::string t1 = "<html><head><title>{{.Title}}</title></head><body>T1 {{.Body}}</body></html>\n";
  writeFile(path("layout.gohtml"), t1);
  writeFile(path("site/a.adoc"), "= Page A\n\nfirst text\n");
  writeFile(path("site/b.md"), "# B\n\nbee\n");
  start({"-template", "layout.gohtml", "-base-path", "/docs"}, "site");

  // With a base path the redirect keeps it.
  Response r = get(port_, "/docs/a.adoc?q=1");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header.Get("Location"), "/docs/a.html?q=1");
  EXPECT_TRUE(contains(get(port_, "/docs/a.html").body, "T1 ")) << log();

  // Touching the trigger file converts every changed markup file.
  writeFile(path("site/a.adoc"), "= Page A\n\nsecond text after the rescan\n");
  touchAhead(path("site/a.adoc"), 2s);
  writeFile(path("site/c.adoc"), "= Page C\n\nnew in the rescan\n");
  writeFile(path("site/.velmo_rescan"), "1");
  ASSERT_TRUE(logged("watchFileMarkup: \"site/a.adoc\" converted")) << log();
  ASSERT_TRUE(logged("watchFileMarkup: site/c.adoc created")) << log();
  ASSERT_TRUE(logged("watchFileMarkup: \"site/c.adoc\" converted")) << log();
  EXPECT_TRUE(contains(readAll(path("site/a.html")), "second text after the rescan"));
  EXPECT_TRUE(fs::exists(path("site/c.html")));

  // A deleted source is reported at the next rescan; its page stays.
  fs::remove(path("site/b.md"));
  writeFile(path("site/.velmo_rescan"), "22");
  ASSERT_TRUE(logged("watchFileMarkup: \"site/b.md\" deleted")) << log();
  EXPECT_TRUE(fs::exists(path("site/b.html")));

  // A template with a syntax error is reported and the previous one stays.
  writeFile(path("layout.gohtml"), "<html>{{.Title</html>\n");
  touchAhead(path("layout.gohtml"), 3s);
  ASSERT_TRUE(logged("watchHTMLTemplate: recompiling HTML template \"layout.gohtml\" ...")) << log();
  ASSERT_TRUE(eventually([&] {
    std::string l = log();
    std::size_t at = l.find("recompiling HTML template");
    return at != std::string::npos && l.find("watchHTMLTemplate: ", l.find('\n', at)) != std::string::npos;
  }, 5s)) << log();
  EXPECT_FALSE(contains(log(), "regenerate all markup files")) << log();
  // The page is older than the template file now: it is rewritten on
  // request, with the template still in force.
  Response kept = get(port_, "/docs/a.html");
  EXPECT_TRUE(contains(kept.body, "T1 ")) << kept.body;
  EXPECT_TRUE(contains(kept.body, "second text after the rescan")) << kept.body;

  // A valid template rewrites every known page.
  writeFile(path("layout.gohtml"), "<html><head><title>{{.Title}}</title></head><body>T2 {{.Body}}</body></html>\n");
  touchAhead(path("layout.gohtml"), 6s);
  ASSERT_TRUE(logged("watchHTMLTemplate: regenerate all markup files ...")) << log();
  EXPECT_TRUE(eventually([&] { return contains(readAll(path("site/c.html")), "T2 "); }, 10s)) << log();
  EXPECT_TRUE(eventually([&] { return contains(readAll(path("site/a.html")), "T2 "); }, 10s)) << log();

  // A deleted template gives way to the built-in one.
  fs::remove(path("layout.gohtml"));
  ASSERT_TRUE(logged("watchHTMLTemplate: HTML template file has been deleted")) << log();
  // The line is written as the watcher takes the built-in template up; the
  // pages are rewritten after it.
  Response builtin;
  EXPECT_TRUE(eventually([&] {
    builtin = get(port_, "/docs/a.html");
    return contains(builtin.body, "class=\"topbar\"");
  }, 10s)) << builtin.body;
  EXPECT_FALSE(contains(builtin.body, "T2 "));
}

TEST_F(Serve, RootDotIsWatchedAndIdleShutdownEndsTheProgram) {
  writeFile(path("index.adoc"), "= Home\n\nAt the root.\n");
  writeFile(path(".git/notes.adoc"), "= Not Served\n");
  start({"-shutdown-idle", "1s"}, ".", false);
  // Serving "." indexes its markup files (but not the dot-named ones).
  EXPECT_TRUE(fs::exists(path("index.html")));
  EXPECT_FALSE(fs::exists(path(".git/notes.html")));
  EXPECT_TRUE(contains(log(), "velmo: starting HTTP server at http://127.0.0.1:" + std::to_string(port_) + " for \".\""))
      << log();
  writeFile(path("later.md"), "later\n");
  writeFile(path(".velmo_rescan"), "x");
  // No request comes, so the server stops by itself after a second.
  EXPECT_EQ(waitExit(20s), 0) << log();
  EXPECT_TRUE(contains(log(), "watchFileMarkup: \"later.md\" converted")) << log();
}

TEST_F(Serve, StartUpLineShowsThePortChosenForZero) {
  writeFile(path("site/a.md"), "# A\n");
  start({"-address", "127.0.0.1:0"}, "site", false, true);
  EXPECT_NE(port_, 0) << log();
  EXPECT_FALSE(contains(log(), "127.0.0.1:0 ")) << log();
  EXPECT_EQ(get(port_, "/a.html").status, 200);
}

TEST_F(Serve, TwoSourcesForOnePageAsInConvert) {
  writeFile(path("site/notes.md"), "# From Markdown\n");
  writeFile(path("site/notes.adoc"), "= From AsciiDoc\n");
  start({}, "site");
  EXPECT_TRUE(contains(log(), "listFileMarkups: site/notes.adoc and site/notes.md both make site/notes.html; "
                              "converting site/notes.adoc, leaving out site/notes.md"))
      << log();
  EXPECT_TRUE(contains(get(port_, "/notes.html").body, "<title>From AsciiDoc</title>"));
}

TEST_F(Serve, MissingPageIsASitePageForBrowsersOnly) {
  writeFile(path("site/index.adoc"), "= Home\n");
  start({}, "site");
  Response browser = lib::http::testing::request(port_, "GET", "/no/such<page>.html",
                                                 "Accept: text/html,application/xhtml+xml;q=0.9\r\n");
  EXPECT_EQ(browser.status, 404);
  EXPECT_TRUE(contains(std::string(browser.header.Get("Content-Type")), "text/html")) << browser.header.Get("Content-Type");
  EXPECT_TRUE(browser.body.starts_with("<!DOCTYPE html>\n<html lang=\"en\">")) << browser.body;
  EXPECT_TRUE(contains(browser.body, "<title>Page not found</title>")) << browser.body;
  EXPECT_TRUE(contains(browser.body, "<code>/no/such&lt;page&gt;.html</code>")) << browser.body;
  EXPECT_TRUE(contains(browser.body, "<a href=\"/\">")) << browser.body;
  EXPECT_TRUE(contains(browser.body, "action=\"/_internal/search\"")) << browser.body;
  EXPECT_TRUE(contains(browser.body, "--light-bg:")) << "the site's stylesheet";

  Response tool = get(port_, "/no/such.html");
  EXPECT_EQ(tool.status, 404);
  EXPECT_EQ(tool.body, "404 page not found\n");
  EXPECT_TRUE(contains(std::string(tool.header.Get("Content-Type")), "text/plain")) << tool.header.Get("Content-Type");
}

}  // namespace
