// A text form of a whole file system (every indexed node with its fields and
// children), used to compare a mounted tree with one rebuilt from generated
// source.
#pragma once

#include <string>

#include "lib/memfs/memfs.hpp"

namespace memfstest {

inline std::string hex(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline std::string dump(lib::memfs::MemFS& fs) {
  std::string out;
  out += "root=" + (fs.Root ? fs.Root->Path : std::string("<none>")) + "\n";
  out += "opts.root=" + hex(fs.Opts->Root) + " max=" + std::to_string(fs.Opts->MaxFileSize) + "\n";
  for (const auto& p : fs.Opts->Excludes) out += "exclude=" + hex(p) + "\n";
  for (const auto& p : fs.Opts->Includes) out += "include=" + hex(p) + "\n";
  out += "header=" + hex(fs.Opts->Embed.CommentHeader) + "\n";
  for (const std::string& path : fs.ListNames()) {
    auto n = fs.PathNodes->Get(path);
    out += "[" + hex(path) + "]\n";
    out += " path=" + hex(n->Path) + "\n";
    out += " name=" + hex(n->Name()) + "\n";
    out += " sys=" + hex(n->SysPath) + "\n";
    out += " gen=" + n->GenFuncName + "\n";
    out += " type=" + n->ContentType + "\n";
    out += " mode=" + std::to_string(n->Mode()) + "\n";
    out += " size=" + std::to_string(n->Size()) + "\n";
    out += " time=" + std::to_string(n->ModTime().time_since_epoch().count()) + "\n";
    out += " content=" + hex(n->Content.view()) + "\n";
    for (const auto& c : n->Childs) {
      // A child is the very node indexed under its path.
      out += " child=" + hex(c->Path) + (fs.PathNodes->Get(c->Path) == c ? " indexed" : " NOT-INDEXED") + "\n";
    }
  }
  return out;
}

}  // namespace memfstest
