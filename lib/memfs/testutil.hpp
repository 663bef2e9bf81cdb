// Test helpers: temporary directory trees with fixed times, and running a
// check without root's privileges (permission tests run as "nobody" when the
// suite runs as root).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace lib::memfs::testing {

class TempTree {
 public:
  TempTree() {
    char tmpl[] = "/tmp/memfs-test-XXXXXX";
    char* d = ::mkdtemp(tmpl);
    if (d == nullptr) throw std::runtime_error("mkdtemp");
    root_ = d;
    ::chmod(root_.c_str(), 0755);
  }
  ~TempTree() {
    // Restore permissions so that everything can be removed.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink()) ::chmod(it->path().c_str(), 0755);
    }
    chmodAll(root_);
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // Writes a file (parents created) with the given content and mode, and
  // sets its modification time when sec is not negative.
  std::string file(const std::string& rel, const std::string& content, mode_t mode = 0644, long sec = -1,
                   long nsec = 0) const {
    std::string p = path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    {
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      out << content;
    }
    ::chmod(p.c_str(), mode);
    if (sec >= 0) setTime(rel, sec, nsec);
    return p;
  }
  std::string dir(const std::string& rel, mode_t mode = 0755, long sec = -1) const {
    std::string p = path(rel);
    std::filesystem::create_directories(p);
    ::chmod(p.c_str(), mode);
    if (sec >= 0) setTime(rel, sec, 0);
    return p;
  }
  void setTime(const std::string& rel, long sec, long nsec) const {
    struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
    ::utimensat(AT_FDCWD, path(rel).c_str(), ts, AT_SYMLINK_NOFOLLOW);
  }
  void link(const std::string& target, const std::string& rel) const {
    std::filesystem::create_symlink(target, path(rel));
  }

 private:
  static void chmodAll(const std::string& p) {
    ::chmod(p.c_str(), 0755);
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(p, ec)) {
      if (e.is_directory(ec) && !e.is_symlink(ec)) chmodAll(e.path());
    }
  }
  std::string root_;
};

// Runs check with permission checks in force: directly when not root,
// otherwise in a child process that has switched to the "nobody" user.
// Returns false when the check failed (its messages are printed).
inline bool asUnprivileged(const std::function<void()>& check) {
  if (::geteuid() != 0) {
    check();
    return !::testing::Test::HasFailure();
  }
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    check();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace lib::memfs::testing
