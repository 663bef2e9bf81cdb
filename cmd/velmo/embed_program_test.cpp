// Black-box test of the C++ path of a user: `velmo embed` of a site into
// C++, the build installed into a temporary prefix (`cmake --install`), the
// small server program of testdata/embed_app built against it with CMake
// (find_package(velmo)) and with pkg-config, and the running program's
// answers compared with the files on disk.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/velmo/program_test.hpp"
#include "lib/http/testclient_test.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lib::http::testing::request;
using velmo::testing::readAll;

void writeFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command line; its output when it fails.
::testing::AssertionResult sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return ::testing::AssertionFailure() << "popen: " << cmd;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = ::pclose(p);
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << cmd << "\nexit status " << status << "\n" << out;
}

// The time of a file as an HTTP date, and one second before it.
std::string httpDate(std::time_t t) {
  char buf[64];
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::time_t mtime(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtime;
}

// The server program, started on a free port of 127.0.0.1 and stopped at
// the end of the test.
class Program {
 public:
  Program(const fs::path& binary, const fs::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string bin = binary.string(), addr = "127.0.0.1:0";
    char* argv[] = {bin.data(), addr.data(), nullptr};
    if (::posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // It prints "serving http://127.0.0.1:<port>" once it listens.
    for (int i = 0; i < 200 && pid_ > 0 && port_ == 0; ++i) {
      std::string said = readAll(out);
      if (auto at = said.find("serving http://127.0.0.1:"); at != std::string::npos && said.back() == '\n') {
        port_ = std::stoi(said.substr(at + 25));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class EmbedProgram : public velmo::testing::ProgramTest {};

TEST_F(EmbedProgram, CppSiteBuiltAgainstTheInstalledLibraryServesEveryFile) {
  const fs::path site = dir_ / "site", app = dir_ / "app", prefix = dir_ / "prefix";
  std::string allBytes;
  for (int c = 0; c < 256; ++c) allBytes.push_back(static_cast<char>(c));
  writeFile(site / "index.md", "---\ntitle: Home\n---\n# Home\n\nSee [the guide](guide/).\n");
  writeFile(site / "guide/index.adoc", "= Guide\n\nThe guide.\n");
  writeFile(site / "assets/style.css", "body { color: #333; }\n");
  writeFile(site / "assets/na\u00efve r\u00e9sum\u00e9.txt", "caf\u00e9 \u2615\n");
  writeFile(site / "assets/logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + allBytes);
  const std::map<std::string, std::string> wantType = {
      {"index.html", "text/html; charset=utf-8"},
      {"guide/index.html", "text/html; charset=utf-8"},
      {"assets/style.css", "text/css; charset=utf-8"},
      {"assets/na\u00efve r\u00e9sum\u00e9.txt", "text/plain; charset=utf-8"},
      {"assets/logo.png", "image/png"},
  };
  const std::string source = std::getenv("VELMO_SOURCE_DIR");
  fs::create_directories(app);
  fs::copy(source + "/cmd/velmo/testdata/embed_app", app);

  ASSERT_TRUE(sh("cd " + quote(dir_) + " && " + quote(binary_) +
                 " -out app/site_gen.cpp -package-name site -var-name files embed site"));
  ASSERT_TRUE(sh(quote(EMBED_CMAKE) + " --install " + quote(std::getenv("VELMO_BUILD_DIR")) + " --prefix " +
                 quote(prefix) + " >/dev/null"));
  // With CMake: find_package(velmo) and velmo::embed.
  ASSERT_TRUE(sh(quote(EMBED_CMAKE) + " -S " + quote(app) + " -B " + quote(app / "build") +
                 " -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=" + quote(EMBED_CXX) +
                 " -DCMAKE_PREFIX_PATH=" + quote(prefix) + " >/dev/null && " + quote(EMBED_CMAKE) + " --build " +
                 quote(app / "build")));
  // With pkg-config.
  ASSERT_TRUE(sh("cd " + quote(app) + " && PKG_CONFIG_PATH=" + quote(prefix / "lib/pkgconfig") + " " +
                 quote(EMBED_CXX) + " main.cpp site_gen.cpp $(PKG_CONFIG_PATH=" + quote(prefix / "lib/pkgconfig") +
                 " pkg-config --cflags --libs velmo) -o site-pc"));

  Program program(app / "build/site", dir_ / "program.out");
  const int port = program.port();
  ASSERT_NE(port, 0) << readAll(dir_ / "program.out");
  int served = 0;
  for (const auto& entry : fs::recursive_directory_iterator(site)) {
    const fs::path ext = entry.path().extension();
    if (entry.is_directory() || ext == ".md" || ext == ".adoc") continue;
    const std::string rel = fs::relative(entry.path(), site).string();
    const std::string target = lib::http::EscapePath("/" + rel);
    auto r = request(port, "GET", target);
    EXPECT_EQ(r.status, 200) << rel;
    EXPECT_TRUE(r.body == readAll(entry.path())) << rel << ": " << r.body.size() << " bytes served";
    EXPECT_EQ(r.header.Get("Content-Type"), wantType.at(rel)) << rel;
    // The file's own time: not modified since then, modified since a second before.
    const std::time_t t = mtime(entry.path());
    EXPECT_EQ(request(port, "GET", target, "If-Modified-Since: " + httpDate(t) + "\r\n").status, 304) << rel;
    EXPECT_EQ(request(port, "GET", target, "If-Modified-Since: " + httpDate(t - 1) + "\r\n").status, 200) << rel;
    ++served;
  }
  EXPECT_EQ(served, static_cast<int>(wantType.size()));
  // Directories and missing paths, as the HTTP library answers them.
  auto r = request(port, "GET", "/guide");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.header.Get("Location"), "/guide/");
  EXPECT_EQ(request(port, "GET", "/guide/").body, readAll(site / "guide/index.html"));
  EXPECT_EQ(request(port, "GET", "/").body, readAll(site / "index.html"));
  EXPECT_EQ(request(port, "GET", "/assets/").status, 404);  // no index page, no listing
  EXPECT_EQ(request(port, "GET", "/missing").status, 404);
  EXPECT_EQ(request(port, "GET", "/index.md").status, 404);  // sources are not embedded
}

}  // namespace
