// Which pages include which files, as the preview last wrote them: a saved
// file finds the pages to write again by a look-up, not by a walk over
// every page of the tree.
//
// Thread safety: every member may be called from any thread; `mu` guards
// both maps.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmo {

class includeIndex {
 public:
  // The page of source was written from these included files (host
  // paths); replaces what was recorded for it before.
  void record(const std::string& source, const std::vector<std::string>& includes);
  // The source is gone.
  void forget(const std::string& source);
  // The sources whose pages include file (a host path), in path order.
  std::vector<std::string> includers(const std::string& file) const;

 private:
  void dropLocked(const std::string& source);

  mutable std::mutex mu;
  std::unordered_map<std::string, std::vector<std::string>> bySource;  // source -> its cleaned includes
  std::unordered_map<std::string, std::set<std::string>> byFile;       // cleaned include -> sources
};

}  // namespace velmo
