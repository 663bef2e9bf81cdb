// Search over a converted tree, in process: the first search (which reads
// every page), the index's size against the text it holds, a query's time
// once the index is made, and bringing the index in step after one page
// is edited: as the preview does, refreshing the page's path, and as a
// search does after a change nobody reported, comparing every node.
//
// usage: search_bench DIR "QUERY" EDITED_PAGE [ROUNDS [QUERIES]]
//   EDITED_PAGE is a tree path ("/edit/page.html") whose file is rewritten
//   between rounds, alternately with two different bodies. QUERIES
//   (default 1000) searches are timed; fewer suit a run under callgrind.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "lib/memfs/memfs.hpp"
#include "lib/search/index.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double micros(clock_type::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: search_bench DIR QUERY EDITED_PAGE [ROUNDS [QUERIES]]\n");
    return 2;
  }
  const std::string dir = argv[1], query = argv[2], edited = argv[3];
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 200;
  const int searches = argc > 5 ? std::atoi(argv[5]) : 1000;
  lib::memfs::Options opts;
  opts.Root = dir;
  opts.Excludes = {R"(.*\.adoc$)", R"(.*\.md$)"};
  opts.TryDirect = true;
  auto fs = lib::memfs::MemFS::New(std::move(opts));
  if (!fs) {
    std::fprintf(stderr, "search_bench: %s\n", fs.error().message().c_str());
    return 1;
  }
  lib::search::Index index;

  auto t0 = clock_type::now();
  auto first = index.Search(**fs, query);
  const double firstMicros = micros(clock_type::now() - t0);
  const auto st = index.Stats();

  std::vector<double> queries;
  for (int i = 0; i < searches; ++i) {
    auto t = clock_type::now();
    auto a = index.Search(**fs, query);
    queries.push_back(micros(clock_type::now() - t));
    if (a.Total != first.Total) return 1;
  }

  // The edited page: its words change each round, and the next search
  // must find the new ones.
  const std::string host = dir + edited;
  const std::string original = readFile(host);
  std::vector<double> edits, compares, searchesAfter;
  std::size_t pageBytes = original.size();
  for (int i = 0; i < rounds; ++i) {
    std::string text = original;
    const std::string word = "editmark" + std::to_string(i);
    const auto at = text.find("</p>");
    text.insert(at == std::string::npos ? text.size() : at, " " + word);
    writeFile(host, text);
    pageBytes = text.size();
    const auto before = (*fs)->Generation();
    if (!(*fs)->Get(edited)) return 1;  // the file system takes in the new bytes
    auto t = clock_type::now();
    // Every other round the change goes unreported, for the search to find.
    if (i % 2 == 0) {
      index.RefreshPath(**fs, edited, before);
      edits.push_back(micros(clock_type::now() - t));
    } else {
      index.Refresh(**fs);
      compares.push_back(micros(clock_type::now() - t));
    }
    t = clock_type::now();
    const auto found = index.Search(**fs, word).Total;
    if (i % 2 == 0) searchesAfter.push_back(micros(clock_type::now() - t));
    if (found != 1) {
      std::fprintf(stderr, "search_bench: the edited page is not found by %s\n", word.c_str());
      return 1;
    }
  }
  writeFile(host, original);

  std::printf("pages %zu\n", st.pages);
  std::printf("quick %s\n", index.Quick(**fs, query, lib::search::quickListBytes) ? "yes" : "no");
  std::printf("results %zu\n", first.Total);
  std::printf("first_search_ms %.2f\n", firstMicros / 1000);
  std::printf("query_p50_us %.1f\n", median(queries));
  std::printf("text_bytes %llu\n", static_cast<unsigned long long>(st.textBytes));
  std::printf("index_bytes %llu\n", static_cast<unsigned long long>(st.indexBytes));
  std::printf("edited_page_bytes %zu\n", pageBytes);
  std::printf("reindex_p50_us %.1f\n", median(edits));
  std::printf("reindex_max_us %.1f\n", edits.empty() ? 0.0 : *std::max_element(edits.begin(), edits.end()));
  std::printf("search_after_edit_p50_us %.1f\n", median(searchesAfter));
  std::printf("compare_p50_us %.1f\n", median(compares));
  return 0;
}
