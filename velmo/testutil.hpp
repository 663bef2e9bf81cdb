// Helpers for the site tool's tests: a temporary directory that removes
// itself, file writing with explicit modification times, and log capture.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/log/log.hpp"

namespace velmo::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmo-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (made != nullptr) path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes content to path, creating the parent directories.
inline void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the modification (and access) time to sec seconds after the epoch.
inline void setTime(const std::string& path, long sec) {
  struct timespec ts[2] = {{sec, 0}, {sec, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// Collects log lines (without their time prefix) while it lives.
class LogCapture {
 public:
  LogCapture() {
    platform::log::setSink([this](std::string_view line) {
      std::string s(line);
      std::string prefix = platform::log::prefix();
      if (s.size() >= prefix.size()) s.erase(0, prefix.size());
      if (!s.empty() && s.back() == '\n') s.pop_back();
      lines.push_back(std::move(s));
    });
  }
  ~LogCapture() { platform::log::setSink(nullptr); }
  std::vector<std::string> lines;
};

}  // namespace velmo::test
