// Figures for the in-memory file system:
//   memfs_bench gen DIR FILES BYTES   writes a tree of FILES files of BYTES each
//   memfs_bench mount DIR             mounts DIR (every file's content held)
//   memfs_bench embed DIR OUT         mounts DIR and generates OUT; prints MB/s
//   memfs_bench get DIR PATH          one TryDirect look-up between two markers
//                                     written to stderr (for strace)
//   memfs_bench getloop DIR PATH N    N TryDirect look-ups against N stat calls
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "lib/memfs/memfs.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<lib::memfs::MemFS> mountOrDie(const std::string& dir, bool direct, std::int64_t max) {
  auto fs = lib::memfs::MemFS::New(lib::memfs::Options{.Root = dir, .MaxFileSize = max, .TryDirect = direct});
  if (!fs) {
    std::fprintf(stderr, "memfs_bench: %s\n", fs.error().message().c_str());
    std::exit(1);
  }
  return *fs;
}

int gen(const std::string& dir, long files, long bytes) {
  std::mt19937_64 rng(42);
  std::string content(static_cast<std::size_t>(bytes), '\0');
  const long perDir = 100;
  for (long i = 0; i < files; ++i) {
    std::string sub = dir + "/d" + std::to_string(i / perDir);
    if (i % perDir == 0) std::filesystem::create_directories(sub);
    for (auto& c : content) c = static_cast<char>('a' + rng() % 26);
    std::FILE* f = std::fopen((sub + "/f" + std::to_string(i) + ".txt").c_str(), "wb");
    if (f == nullptr) return 1;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc == 5) return gen(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  if (mode == "mount" && argc == 3) {
    auto fs = mountOrDie(argv[2], false, 0);
    return fs->ListNames().empty() ? 1 : 0;
  }
  if (mode == "embed" && argc == 4) {
    auto fs = mountOrDie(argv[2], false, 0);
    std::int64_t content = 0;
    for (const auto& n : fs->PathNodes->Nodes()) content += static_cast<std::int64_t>(n->Content.size());
    fs->Opts->Embed.GoFileName = argv[3];
    auto t0 = Clock::now();
    auto r = fs->GoEmbed();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r) {
      std::fprintf(stderr, "memfs_bench: %s\n", r.error().message().c_str());
      return 1;
    }
    double out = static_cast<double>(std::filesystem::file_size(argv[3]));
    std::printf("GoEmbed %s: %.1f MB content -> %.1f MB source in %.3f s: %.0f MB/s of source (goal >= 200)\n",
                argv[3], static_cast<double>(content) / 1e6, out / 1e6, secs, out / 1e6 / secs);
    return 0;
  }
  if (mode == "get" && argc == 4) {
    auto fs = mountOrDie(argv[2], true, 0);
    (void)fs->Get(argv[3]);  // warm: the first look-up may load what changed
    (void)::write(2, "BEGIN\n", 6);
    auto n = fs->Get(argv[3]);
    (void)::write(2, "END\n", 4);
    return n ? 0 : 1;
  }
  if (mode == "getloop" && argc == 5) {
    auto fs = mountOrDie(argv[2], true, 0);
    long n = std::atol(argv[4]);
    auto node = fs->MustGet(argv[3]);
    if (!node) return 1;
    std::string sys = node->SysPath;
    auto t0 = Clock::now();
    for (long i = 0; i < n; ++i) (void)fs->Get(argv[3]);
    auto t1 = Clock::now();
    struct stat st {};
    for (long i = 0; i < n; ++i) (void)::stat(sys.c_str(), &st);
    auto t2 = Clock::now();
    double get = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(n);
    double bare = std::chrono::duration<double, std::nano>(t2 - t1).count() / static_cast<double>(n);
    std::printf("Get with TryDirect, unchanged file: %.0f ns per look-up; bare stat: %.0f ns (ratio %.2f)\n", get,
                bare, get / bare);
    return 0;
  }
  std::fprintf(stderr, "usage: memfs_bench gen|mount|embed|get|getloop ...\n");
  return 2;
}
