// Black-box tests of the velmo program: each runs the built binary in a
// fresh temporary directory and checks its standard output, standard error
// and exit status.
#include <arpa/inet.h>
#include <fcntl.h>
#include <pty.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/velmo/program_test.hpp"

#include "cmd/velmo/cli.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmo::testing::readAll;
using namespace std::chrono_literals;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

struct Launch {
  std::vector<std::string> env;  // extra NAME=value entries
  std::vector<int> fds;          // placed at descriptors 3, 4, ... in the child
  bool listenPidSelf = false;    // LISTEN_PID = the child's own id
  // Files the child writes may not grow past this many bytes (0: no
  // limit); a write beyond it kills the child (SIGXFSZ), or fails as on a
  // full disk when fileSizeFails is set.
  rlim_t fileSizeLimit = 0;
  bool fileSizeFails = false;
};

class Velmo : public velmo::testing::ProgramTest {
 protected:
  Outcome run(const std::vector<std::string>& args, const Launch& launch = {}) {
    const fs::path outPath = dir_ / ".stdout", errPath = dir_ / ".stderr";
    int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(outFd, 0);
    EXPECT_GE(errFd, 0);

    // Everything the child needs is built before fork.
    std::vector<std::string> argStore{binary_.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "LISTEN_", 7) != 0) envStore.emplace_back(*e);
    }
    envStore.insert(envStore.end(), launch.env.begin(), launch.env.end());
    char pidVar[64] = "LISTEN_PID=";
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    if (launch.listenPidSelf) envp.push_back(pidVar);
    envp.push_back(nullptr);
    const std::string cwd = dir_.string();

    pid_t pid = ::fork();
    if (pid == 0) {
      if (launch.listenPidSelf) {
        // The child's own id, written without allocating.
        char digits[24];
        int n = 0;
        for (long v = ::getpid(); v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
        char* p = pidVar + std::strlen(pidVar);
        while (n > 0) *p++ = digits[--n];
        *p = '\0';
      }
      ::dup2(outFd, 1);
      ::dup2(errFd, 2);
      // Move the descriptors out of the way first, then into place.
      std::vector<int> high;
      for (int fd : launch.fds) high.push_back(::fcntl(fd, F_DUPFD, 100));
      for (std::size_t i = 0; i < high.size(); ++i) ::dup2(high[i], 3 + static_cast<int>(i));
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      if (launch.fileSizeLimit != 0) {
        ::signal(SIGXFSZ, launch.fileSizeFails ? SIG_IGN : SIG_DFL);
        struct rlimit rl {launch.fileSizeLimit, launch.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(outFd);
    ::close(errFd);
    Outcome o;
    EXPECT_GT(pid, 0);
    if (pid <= 0) return o;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "velmo did not end in time";
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = readAll(outPath);
    o.err = readAll(errPath);
    return o;
  }

  // Runs the program in the test's directory with standard output and
  // standard error on a pseudo-terminal; everything it wrote there.
  std::string runOnTerminal(const std::vector<std::string>& args, int& status) {
    std::vector<std::string> argStore{binary_.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string cwd = dir_.string();
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    EXPECT_GT(pid, 0);
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the program has ended
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(master);
    int st = 0;
    ::waitpid(pid, &st, 0);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return out;
  }

  // The messages of a log, without the logger's time prefix.
  static std::vector<std::string> messages(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    for (std::string line; std::getline(in, line);) out.push_back(std::regex_replace(line, prefix, ""));
    return out;
  }

  void write(const std::string& rel, const std::string& content) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << content;
  }

  static std::string usage() { return std::string(cmd::usageText()) + "\n"; }

  // A fatal diagnostic: the standard logger's time prefix, then the message.
  static void expectFatal(const Outcome& o, const std::string& message, int status = 1) {
    EXPECT_EQ(o.status, status);
    EXPECT_EQ(o.out, "");
    static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    EXPECT_TRUE(std::regex_search(o.err, prefix)) << o.err;
    EXPECT_EQ(o.err.size() > 20 ? o.err.substr(20) : o.err, message + "\n");
  }

  static int listeningSocket(const char* ip, int port = 0) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(s, 4), 0);
    return s;
  }
  static int portOf(int s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

};

TEST_F(Velmo, UsageTextByteForByte) {
  // testdata/usage.txt holds the expected text, written independently of
  // the program's own copy.
  const std::string want = readAll("testdata/usage.txt");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(usage(), want);
  Outcome o = run({"help"});
  EXPECT_EQ(o.out, want);
}

TEST_F(Velmo, HelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"help"}, usage()},
      {{"HELP"}, usage()},
      {{"-h"}, usage()},
      {{"-help"}, usage()},
      {{"--help", "convert"}, usage()},
      {{"-template", "t.html", "-h"}, usage()},
      {{"version"}, "0.18.1\n"},
      {{"Version", "some/dir", "extra", "args"}, "0.18.1\n"},
      // Options after the command are left alone.
      {{"version", "-nope", "--address"}, "0.18.1\n"},
      {{"help", "-template"}, usage()},
      // "--" ends the options; the command follows.
      {{"-address", ":80", "--", "version"}, "0.18.1\n"},
      {{"-shutdown-idle", "1h30m", "--out=x.go", "VERSION"}, "0.18.1\n"},
      {{"-shutdown-idle=0", "version"}, "0.18.1\n"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 0) << c.args[0];
    EXPECT_EQ(o.out, c.out) << c.args[0];
    EXPECT_EQ(o.err, "") << c.args[0];
  }
}

TEST_F(Velmo, MissingOrUnknownCommandPrintsUsageStatusOne) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"frobnicate"}, {"-template", "t.html"}, {"-"}, {""}, {"convert2"}}) {
    Outcome o = run(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, usage());
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(Velmo, OptionErrorsStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-nope", "version"}, "flag provided but not defined: -nope\n"},
      {{"--verbose=1"}, "flag provided but not defined: -verbose\n"},
      {{"-template"}, "flag needs an argument: -template\n"},
      {{"-out", "x.go", "--exclude"}, "flag needs an argument: -exclude\n"},
      {{"---template", "x"}, "bad flag syntax: ---template\n"},
      {{"-=x", "help"}, "bad flag syntax: -=x\n"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.err;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, usage());
  }
}

TEST_F(Velmo, BadOptionValuesFailEveryCommandStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-shutdown-idle", "5x", "version"}, R"(invalid shutdown-idle 5x: time: unknown unit "x" in duration "5x")"},
      {{"-shutdown-idle=5", "help"}, R"(invalid shutdown-idle 5: time: missing unit in duration "5")"},
      {{"--shutdown-idle", "soon", "serve"}, R"(invalid shutdown-idle soon: time: invalid duration "soon")"},
      {{"-shutdown-idle", "1h", "-shutdown-idle", "-"}, R"(invalid shutdown-idle -: time: invalid duration "-")"},
      {{"-address", "127.0.0.1:99999", "serve"}, "invalid address 127.0.0.1:99999: port 99999 is out of range (0 to 65535)"},
      {{"-address", "127.0.0.1:-1", "serve"}, "invalid address 127.0.0.1:-1: port -1 is not a number"},
      {{"-address", "localhost", "serve"}, "invalid address localhost: missing port in address"},
      {{"-address", "::1:80", "serve"}, "invalid address ::1:80: an IPv6 address must be written in brackets, as [::1]:80"},
      {{"-address", "[::1", "serve"}, "invalid address [::1: missing ']' in address"},
      {{"-address", "[::1]", "serve"}, "invalid address [::1]: missing port in address"},
      {{"-address", "[nope]:80", "serve"}, "invalid address [nope]:80: invalid IPv6 address nope"},
      {{"-address", "a b:80", "version"}, "invalid address a b:80: invalid host a b"},
      {{"-exclude", "(", "convert"}, "invalid exclude (: missing ): ("},
  };
  for (const Case& c : cases) expectFatal(run(c.args), c.message, 2);
}

TEST_F(Velmo, NegativeJobsIsAnOptionError) {
  expectFatal(run({"-jobs", "-1", "convert", "dir"}), "invalid jobs -1: must be 0 or more", 2);
}

TEST_F(Velmo, ConvertAndEmbedWriteTheirFiles) {
  fs::create_directories(dir_ / "dir");
  std::ofstream(dir_ / "dir" / "guide.md") << "---\ntitle: Guide\n---\n# Guide\n\nSome *text*.\n";
  std::ofstream(dir_ / "top.md") << "# Top\n";

  // Options after the command are left alone: the missing template is never read.
  Outcome converted = run({"Convert", "dir", "-template", "t.gohtml"});
  EXPECT_EQ(converted.status, 0) << converted.err;
  const std::string page = readAll(dir_ / "dir" / "guide.html");
  EXPECT_NE(page.find("<title>Guide</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("<em>text</em>"), std::string::npos) << page;
  EXPECT_FALSE(fs::exists(dir_ / "top.html"));

  // Without a directory the current one is converted.
  EXPECT_EQ(run({"convert"}).status, 0);
  EXPECT_TRUE(fs::exists(dir_ / "top.html"));

  Outcome embedded = run({"-out", "a.go", "-jobs", "2", "-package-name", "site", "EMBED", "dir"});
  EXPECT_EQ(embedded.status, 0) << embedded.err;
  const std::string source = readAll(dir_ / "a.go");
  EXPECT_EQ(source.rfind("package site", 0) == 0 || source.find("\npackage site\n") != std::string::npos, true)
      << source.substr(0, 200);
  EXPECT_NE(source.find("\"/guide.html\""), std::string::npos);

  // A missing template named before the command fails the operation.
  Outcome failed = run({"-template", "missing.gohtml", "convert", "dir"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Convert: "), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("missing.gohtml"), std::string::npos) << failed.err;
}

// A convert killed while it writes a page, or one that runs out of space,
// leaves the old page whole, and the next convert writes the new one.
// (The kill comes at a controlled point: the page is larger than the
// child may write, so the kernel ends it in the middle of the write.)
TEST_F(Velmo, InterruptedPageWriteLeavesTheOldPage) {
  fs::create_directories(dir_ / "dir");
  auto source = [&](char word) {
    std::ofstream out(dir_ / "dir" / "big.adoc");
    out << "= Big\n\n";
    for (int i = 0; i < 3000; ++i) out << "Paragraph " << i << " " << std::string(60, word) << "\n\n";
  };
  source('a');
  ASSERT_EQ(run({"convert", "dir"}).status, 0);
  const std::string old = readAll(dir_ / "dir" / "big.html");
  ASSERT_GT(old.size(), 200000u);
  auto edit = [&](char word) {
    source(word);
    // Newer than the page by a clear margin, whatever the clock's grain.
    fs::last_write_time(dir_ / "dir" / "big.adoc", fs::last_write_time(dir_ / "dir" / "big.html") + 2s);
  };

  edit('b');
  Launch limited;
  limited.fileSizeLimit = 100000;
  Outcome killed = run({"convert", "dir"}, limited);
  EXPECT_EQ(killed.status, 128 + SIGXFSZ) << killed.err;
  EXPECT_EQ(readAll(dir_ / "dir" / "big.html"), old);

  limited.fileSizeFails = true;
  Outcome full = run({"convert", "dir"}, limited);
  EXPECT_EQ(full.status, 1) << "a page that could not be written fails the run";
  EXPECT_NE(full.err.find("big.html: file too large"), std::string::npos) << full.err;
  EXPECT_EQ(readAll(dir_ / "dir" / "big.html"), old);

  // What is left beside the page is the killed writer's file, hidden; the
  // next convert, once it has been quiet for a while, removes it.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "dir")) {
    const std::string name = e.path().filename().string();
    if (name == "big.adoc" || name == "big.html") continue;
    EXPECT_TRUE(name.starts_with(".big.html.tmp-")) << name;
    left.push_back(name);
    fs::last_write_time(e.path(), fs::file_time_type::clock::now() - 30s);
  }
  ASSERT_EQ(left.size(), 1u);
  Outcome next = run({"convert", "dir"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find("removed dir/" + left[0] + ", left by a write that was interrupted"), std::string::npos)
      << next.err;
  const std::string now = readAll(dir_ / "dir" / "big.html");
  EXPECT_NE(now.find(std::string(60, 'b')), std::string::npos);
  EXPECT_NE(now.find("</html>"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "dir" / left[0]));
}

TEST_F(Velmo, EmbedOutputThatCannotBeLookedAtIsFatal) {
  fs::create_directories(dir_ / "dir");
  std::ofstream(dir_ / "dir" / "a.md") << "# A\n";
  std::ofstream(dir_ / "t.gohtml") << "{{.Body}}\n";
  std::ofstream(dir_ / "blocker") << "a file, not a directory";
  expectFatal(run({"-template", "t.gohtml", "-out", "blocker/a.go", "embed", "dir"}),
              "isHTMLTemplateNewer: stat blocker/a.go: not a directory");
}

TEST_F(Velmo, ActivatedListenerMustMatchAddress) {
  int any = listeningSocket("0.0.0.0");
  Launch launch{{"LISTEN_FDS=1"}, {any}, true};
  expectFatal(run({"serve"}, launch),
              "invalid Listener address, got 0.0.0.0:" + std::to_string(portOf(any)) + ", want 127.0.0.1:6320");

  int local = listeningSocket("127.0.0.1");
  const std::string addr = "127.0.0.1:" + std::to_string(portOf(local));
  // The matching listener passes the check and is served on until the
  // idle time-out ends the server.
  {
    Outcome served = run({"-address", addr, "-shutdown-idle", "200ms", "serve"}, {{"LISTEN_FDS=1"}, {local}, true});
    EXPECT_EQ(served.status, 0) << served.err;
    EXPECT_NE(served.err.find("velmo: starting HTTP server at http://" + addr + " for \".\""), std::string::npos)
        << served.err;
  }
  expectFatal(run({"-address", addr, "serve"}, {{"LISTEN_FDS=2"}, {local, any}, true}),
              "too many listeners received for activation");
  // Activation variables are only looked at for serve.
  Outcome o = run({"version"}, launch);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "0.18.1\n");
  ::close(any);
  ::close(local);
}

TEST_F(Velmo, ActivationErrorsAreFatal) {
  Outcome o = run({"serve"}, {{"LISTEN_PID=1", "LISTEN_FDS=1"}, {}, false});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(std::regex_match(o.err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"
                                                 R"(Listeners: mismatch PID, got 1, want \d+\n)")))
      << o.err;
  expectFatal(run({"serve"}, {{"LISTEN_FDS=-1"}, {}, true}), "Listeners: invalid LISTEN_FDS value -1");
  int f = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  expectFatal(run({"serve"}, {{"LISTEN_FDS=1"}, {f}, true}),
              "Listeners: FileListener fd 3: getsockopt: socket operation on non-socket");
  ::close(f);
}

// The summary line of a run, its time left out.
std::string summaryOf(const std::string& line) { return line.substr(0, line.rfind(" (")); }

TEST_F(Velmo, FailedPagesAndAMissingRootFailTheRun) {
  write("d/a.md", "---\ntitle: A\n---\nfine\n");
  write("d/b.md", "---\ntitle: B\n---\nbroken\n");
  write("layout/page.gohtml", "{{if eq .Title \"B\"}}{{index .Styles 3}}{{end}}{{.Body}}");
  for (std::string op : {"convert", "embed"}) {
    fs::remove(dir_ / "d/a.html");
    Outcome o = run({"-template", "layout/page.gohtml", op, "d"});
    EXPECT_EQ(o.status, 1) << o.err;
    auto lines = messages(o.err);
    ASSERT_EQ(lines.size(), 4u) << o.err;
    EXPECT_EQ(lines[0], "convertFileMarkups: converting d/a.md");
    // The failure names the page and the template file with its line.
    EXPECT_EQ(lines[1], "convertFileMarkups: ToHTMLFile: d/b.md: template: page.gohtml:1:22: executing \"page.gohtml\" "
                        "at <index .Styles 3>: error calling index: index out of range: 3");
    EXPECT_EQ(summaryOf(lines[2]), op + ": 1 page written, 0 up to date, 1 failed");
    EXPECT_EQ(lines[3], (op == "convert" ? "Convert" : "GoEmbed") + std::string(": 1 page of 2 failed"));
    // Every other page is still written, and so is the embed file.
    EXPECT_TRUE(fs::exists(dir_ / "d/a.html"));
    EXPECT_FALSE(fs::exists(dir_ / "d/b.html"));
  }
  EXPECT_TRUE(fs::exists(dir_ / "velmo_static.go"));

  // A pipe named as a source fails as a page does; the run does not wait
  // for a writer.
  write("p/a.md", "# A\n");
  ASSERT_EQ(::mkfifo((dir_ / "p/pipe.md").c_str(), 0600), 0);
  Outcome piped = run({"convert", "p"});
  EXPECT_EQ(piped.status, 1) << piped.err;
  EXPECT_NE(piped.err.find("convertFileMarkups: ToHTMLFile: markdownToHTML: read p/pipe.md: not a regular file\n"),
            std::string::npos)
      << piped.err;
  EXPECT_TRUE(fs::exists(dir_ / "p/a.html"));

  expectFatal(run({"convert", "typo"}), "Convert: stat typo: no such file or directory");
  expectFatal(run({"embed", "typo"}), "GoEmbed: stat typo: no such file or directory");
  expectFatal(run({"check", "typo"}), "Check: stat typo: no such file or directory");
  expectFatal(run({"-address", "127.0.0.1:0", "serve", "d/a.md"}), "InitHTTPServer: d/a.md: not a directory");

  write("bad.gohtml", "<p>\n{{.Body}\n");
  expectFatal(run({"-template", "bad.gohtml", "convert", "d"}),
              "Convert: NewConverter: template: bad.gohtml:2: bad character U+007D '}'");
}

TEST_F(Velmo, SummaryAndQuiet) {
  write("d/a.md", "# A\n");
  write("d/sub/b.adoc", "= B\n");
  Outcome first = run({"convert", "d"});
  EXPECT_EQ(first.status, 0);
  auto lines = messages(first.err);
  ASSERT_EQ(lines.size(), 3u) << first.err;
  EXPECT_EQ(lines[0], "convertFileMarkups: converting d/a.md");
  EXPECT_EQ(lines[1], "convertFileMarkups: converting d/sub/b.adoc");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(convert: 2 pages written, 0 up to date, 0 failed \(\d+\.\d\d s\))")))
      << lines[2];
  // An up-to-date run says so.
  Outcome again = run({"convert", "d"});
  lines = messages(again.err);
  ASSERT_EQ(lines.size(), 1u) << again.err;
  EXPECT_EQ(summaryOf(lines[0]), "convert: 0 pages written, 2 up to date, 0 failed");
  fs::remove(dir_ / "d/a.html");
  Outcome quiet = run({"-quiet", "embed", "d"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "");
  EXPECT_TRUE(fs::exists(dir_ / "d/a.html"));
}

TEST_F(Velmo, ProgressLineOnATerminalOnly) {
  // A tree large enough for the run to last well over half a second, made
  // larger until it does; one page at a time, so that a machine with many
  // threads needs no more than a few thousand pages.
  const std::string section = "== Part\n\nSome *text* and a link:x.html[link], then a list:\n\n* one\n* two\n\n";
  std::string body;
  for (int i = 0; i < 40; ++i) body += section;
  std::string screen;
  int status = -1;
  for (int files = 0, round = 0; round < 4; ++round) {
    for (int end = files + 1500 * (1 << round); files < end; ++files) {
      write("d/p" + std::to_string(files) + ".adoc", "= Page\n\n" + body);
    }
    for (const auto& e : fs::directory_iterator(dir_ / "d")) {
      if (e.path().extension() == ".html") fs::remove(e.path());
    }
    screen = runOnTerminal({"-jobs", "1", "convert", "d"}, status);
    std::smatch m;
    if (std::regex_search(screen, m, std::regex(R"(failed \((\d+\.\d\d) s\))")) && std::stod(m[1]) > 1.0) break;
  }
  EXPECT_EQ(status, 0);
  // One line updated in place (carriage return, erase to the end of the
  // line), cleared before the summary; no line per page.
  EXPECT_TRUE(std::regex_search(screen, std::regex("\r\x1b\\[Kvelmo: \\d+/\\d+ pages"))) << screen.substr(0, 400);
  EXPECT_EQ(screen.find("converting"), std::string::npos);
  const std::size_t summary = screen.find("convert: ");
  ASSERT_NE(summary, std::string::npos);
  // Cleared right before the summary line (its time prefix is 20 bytes).
  const std::size_t clear = screen.rfind("\r\x1b[K", summary);
  ASSERT_NE(clear, std::string::npos);
  EXPECT_EQ(summary - clear, 4u + 20u) << screen.substr(clear);

  // On a file the log stays as it is: a line per page, no progress. A small
  // tree shows that; the large one, a line per page into a file, can outlast
  // the run's deadline on a loaded machine.
  fs::remove_all(dir_ / "d");
  for (int i = 0; i < 3; ++i) write("d/p" + std::to_string(i) + ".adoc", "= Page\n\n" + body);
  Outcome piped = run({"convert", "d"});
  EXPECT_EQ(piped.err.find('\r'), std::string::npos);
  EXPECT_NE(piped.err.find("convertFileMarkups: converting d/p0.adoc\n"), std::string::npos);
}

TEST_F(Velmo, OneSourcePerPageArgumentsAfterTheDirectoryAndTheByteOrderMark) {
  write("d/notes.md", "# From Markdown\n");
  write("d/notes.adoc", "\xEF\xBB\xBF= From AsciiDoc\n:lang: fr\n\nText.\n");
  write("d/plain.md", "---\nlang: de\n---\n# Plain\n");
  const std::string warning =
      "listFileMarkups: d/notes.adoc and d/notes.md both make d/notes.html; converting d/notes.adoc, leaving out d/notes.md";
  for (std::string op : {"convert", "embed", "check"}) {
    Outcome o = run({op, "d", "-template", "x.gohtml", "more"});
    EXPECT_EQ(o.status, 0) << o.err;
    auto lines = messages(o.err);
    ASSERT_GE(lines.size(), 2u) << o.err;
    EXPECT_EQ(lines[0],
              "velmo: ignoring the arguments after the directory (options go before the command): -template x.gohtml more");
    EXPECT_EQ(lines[1], warning);
  }
  const std::string page = readAll(dir_ / "d/notes.html");
  // The title survives the byte-order mark; the page begins with its doctype.
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"fr\">\n")) << page.substr(0, 80);
  EXPECT_NE(page.find("<title>From AsciiDoc</title>"), std::string::npos);
  EXPECT_TRUE(readAll(dir_ / "d/plain.html").starts_with("<!DOCTYPE html>\n<html lang=\"de\">\n"));
}

TEST_F(Velmo, CheckReportsBrokenLinksAndWritesNothing) {
  write("d/a.adoc",
        "= A\n\n[[here]]\nText.\n\nlink:b.adoc[b] link:b.html#sec[x] link:missing.html[m] link:b.adoc#nosuch[n] "
        "https://example.com[e] link:#here[h] link:sub/[s] link:img.png[i] link:../out.html[o]\n");
  write("d/b.adoc", "= B\n\n[[sec]]\n== Sec\n");
  write("d/c.md", "# C\n\n[a](a.adoc#here) [z](a.adoc#zzz) [d](sub/) [mail](mailto:x@y) [up](/b.md)\n");
  write("d/img.png", "png");
  fs::create_directories(dir_ / "d/sub");
  Outcome o = run({"check", "d"});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.out,
            "d/a.adoc: missing.html: no such file or page\n"
            "d/a.adoc: b.adoc#nosuch: no anchor \"#nosuch\" in d/b.html\n"
            "d/a.adoc: ../out.html: outside the site\n"
            "d/c.md: a.adoc#zzz: no anchor \"#zzz\" in d/a.html\n"
            "check: 4 broken links in 3 pages\n");
  EXPECT_EQ(o.err, "");
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "d")) {
    EXPECT_NE(e.path().extension(), ".html") << e.path();
  }
  // Good links only: status 0.
  write("d/a.adoc", "= A\n\nlink:b.adoc#sec[ok]\n");
  write("d/c.md", "# C\n");
  Outcome good = run({"-exclude", "nothing", "check", "d"});
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_EQ(good.out, "check: 0 broken links in 3 pages\n");
}

}  // namespace
