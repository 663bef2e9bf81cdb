#include "velmo/page_sources.hpp"

#include <unordered_map>

#include "platform/log/log.hpp"

namespace velmo {

namespace {

// The place of a kind in the markup table: a smaller one wins.
std::size_t rank(int kind) {
  const auto table = markups();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].kind == kind) return i;
  }
  return table.size();
}

}  // namespace

void dropPageCollisions(FileMarkups& files) {
  std::vector<pageCollision> warnings;
  dropPageCollisions(files, warnings);
  for (const auto& w : warnings) platform::log::Print(w.warning);
}

void dropPageCollisions(FileMarkups& files, std::vector<pageCollision>& warnings) {
  // Sources are visited in path order, so the first one met of equal rank
  // is the first by path.
  std::unordered_map<std::string, FileMarkupPtr> byPage;
  std::vector<std::string> dropped;
  for (const auto& [path, markup] : files) {
    auto [it, inserted] = byPage.emplace(markup->pathHTML, markup);
    if (inserted) continue;
    FileMarkupPtr& kept = it->second;
    FileMarkupPtr loser = markup;
    if (rank(markup->kind) < rank(kept->kind)) std::swap(kept, loser);
    warnings.push_back({path, "listFileMarkups: " + kept->path + " and " + loser->path + " both make " +
                                  markup->pathHTML + "; converting " + kept->path + ", leaving out " + loser->path});
    dropped.push_back(loser->path);
  }
  for (const auto& path : dropped) files.erase(path);
}

}  // namespace velmo
