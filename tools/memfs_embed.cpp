// memfs-embed: mounts a directory in an in-memory file system and writes
// the source file (Go, or C++ for a .cpp/.cc/.cxx output name) that rebuilds
// it inside a program. The build uses it to compile _static/ into velmo.
//
//   memfs-embed -root DIR -out FILE [options]
//
//   -root DIR          directory to mount (host paths are joined from it)
//   -out FILE          output file; also the GoFileName the tree records
//   -out-dir DIR       directory the output is written in (default: the
//                      working directory), so that FILE can stay relative
//   -package NAME      Go package or C++ namespace (default "main")
//   -var NAME          variable receiving the file system (default "memFS")
//   -header-file FILE  comment header written at the top
//   -include RE        include pattern (repeatable)
//   -exclude RE        exclude pattern (repeatable)
//   -max-size N        content-holding limit in bytes (0: 5 MiB)
//   -modtime SECONDS   give every node this modification time (Unix seconds)
//   -fixed-modes       directories 0755, files 0644, whatever the checkout's
//   -child-order A,B   order the root's children: A, B, then the rest
//   -without-modtime   write no modification times
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/memfs/memfs.hpp"

namespace {

int usage(const std::string& why) {
  std::fprintf(stderr, "memfs-embed: %s\nusage: memfs-embed -root DIR -out FILE [options] (see the source header)\n",
               why.c_str());
  return 2;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  while (!s.empty()) {
    auto at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

void visit(const lib::memfs::NodePtr& n, const auto& fn) {
  if (!n) return;
  fn(*n);
  for (const auto& c : n->Childs) visit(c, fn);
}

}  // namespace

int main(int argc, char** argv) {
  lib::memfs::Options opts;
  std::string out, outDir, headerFile, childOrder;
  bool fixedModes = false, haveModTime = false;
  long long modTime = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-fixed-modes") {
      fixedModes = true;
    } else if (a == "-without-modtime") {
      opts.Embed.WithoutModTime = true;
    } else if (!value(v)) {
      return usage("flag needs an argument or is unknown: " + std::string(a));
    } else if (a == "-root") {
      opts.Root = v;
    } else if (a == "-out") {
      out = v;
    } else if (a == "-out-dir") {
      outDir = v;
    } else if (a == "-package") {
      opts.Embed.PackageName = v;
    } else if (a == "-var") {
      opts.Embed.VarName = v;
    } else if (a == "-header-file") {
      headerFile = v;
    } else if (a == "-include") {
      opts.Includes.push_back(v);
    } else if (a == "-exclude") {
      opts.Excludes.push_back(v);
    } else if (a == "-max-size") {
      opts.MaxFileSize = std::strtoll(v.c_str(), nullptr, 10);
    } else if (a == "-modtime") {
      haveModTime = true;
      modTime = std::strtoll(v.c_str(), nullptr, 10);
    } else if (a == "-child-order") {
      childOrder = v;
    } else {
      return usage("unknown flag " + std::string(a));
    }
  }
  if (opts.Root.empty() || out.empty()) return usage("-root and -out are required");
  if (!headerFile.empty()) {
    auto h = platform::os::ReadFile(headerFile);
    if (!h) {
      std::fprintf(stderr, "memfs-embed: %s\n", h.error().message().c_str());
      return 1;
    }
    opts.Embed.CommentHeader = *h;
  }
  opts.Embed.GoFileName = out;

  auto fs = lib::memfs::MemFS::New(opts);
  if (!fs) {
    std::fprintf(stderr, "memfs-embed: %s\n", fs.error().message().c_str());
    return 1;
  }
  visit((*fs)->Root, [&](lib::memfs::Node& n) {
    if (haveModTime) n.SetModTimeUnix(modTime, 0);
    if (fixedModes) n.SetMode(n.IsDir() ? (platform::os::ModeDir | 0755) : 0644);
  });
  if (!childOrder.empty()) {
    auto& childs = (*fs)->Root->Childs;
    std::vector<lib::memfs::NodePtr> ordered;
    for (const auto& name : split(childOrder, ',')) {
      for (auto it = childs.begin(); it != childs.end(); ++it) {
        if ((*it)->Name() == name) {
          ordered.push_back(*it);
          childs.erase(it);
          break;
        }
      }
    }
    ordered.insert(ordered.end(), childs.begin(), childs.end());
    childs = std::move(ordered);
  }
  if (!outDir.empty() && ::chdir(outDir.c_str()) != 0) {
    std::perror(("memfs-embed: " + outDir).c_str());
    return 1;
  }
  if (auto r = (*fs)->GoEmbed(); !r) {
    std::fprintf(stderr, "memfs-embed: %s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
