/*
 * Keeps two maps that mirror each other, so replacing or removing a source touches just its own
 * entries. Both change under one lock, so a look-up never sees them disagree.
 */
#include "velmo/include_index.hpp"

#include "platform/os/os.hpp"

namespace velmo {

// The caller must hold `mu`.
void includeIndex::dropLocked(const std::string& source) {
  auto it = bySource.find(source);
  if (it == bySource.end()) return;
  for (const std::string& file : it->second) {
    auto f = byFile.find(file);
    // An include listed twice may have lost its entry on the first pass.
    if (f == byFile.end()) continue;
    f->second.erase(source);
    if (f->second.empty()) byFile.erase(f);
  }
  bySource.erase(it);
}

void includeIndex::record(const std::string& source, const std::vector<std::string>& includes) {
  std::vector<std::string> cleaned;
  cleaned.reserve(includes.size());
  for (const std::string& inc : includes) cleaned.push_back(platform::os::Clean(inc));
  std::lock_guard lock(mu);
  // Must come first: the emplace below would keep an existing entry.
  dropLocked(source);
  if (cleaned.empty()) return;
  for (const std::string& file : cleaned) byFile[file].insert(source);
  bySource.emplace(source, std::move(cleaned));
}

void includeIndex::forget(const std::string& source) {
  std::lock_guard lock(mu);
  dropLocked(source);
}

std::vector<std::string> includeIndex::includers(const std::string& file) const {
  // Cleaned as in record(), or another spelling of the path would miss.
  const std::string key = platform::os::Clean(file);
  std::lock_guard lock(mu);
  auto it = byFile.find(key);
  if (it == byFile.end()) return {};
  return {it->second.begin(), it->second.end()};
}

}  // namespace velmo
