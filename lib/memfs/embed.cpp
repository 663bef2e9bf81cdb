// GoEmbed: writes source code that rebuilds a MemFS tree when compiled into
// a program, in Go or in C++ (chosen by the output file's extension).
//
// Every value taken from the tree or the options is written as a literal of
// the target language (quoted and escaped), so any file name, pattern or
// header yields a file that compiles; ordinary values come out unchanged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "lib/memfs/internal.hpp"
#include "lib/memfs/memfs.hpp"
#include "platform/fmt/quote.hpp"

namespace lib::memfs {

namespace os = platform::os;
using platform::fail;
using platform::wrap;

// The import path of this package as generated Go programs name it.
inline constexpr std::string_view goImportPath = "velmo/lib/memfs";

[[noreturn]] void Panic(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::abort();
}

namespace {

// ---- Literals ---------------------------------------------------------------

bool validUTF8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t r = platform::decodeRune(s.substr(i), len);
    if (r == 0xFFFD && len == 1) return false;
    i += len;
  }
  return true;
}

// Go: an interpreted string literal ("%q").
void goString(std::string& out, std::string_view s) { platform::appendQuoted(out, s); }

// Go: a raw string literal when the value can be one (no backquote, no
// carriage return, which raw strings drop, valid UTF-8 without NUL);
// otherwise an interpreted one.
void goRaw(std::string& out, std::string_view s) {
  if (s.find_first_of(std::string_view("`\r\0", 3)) == std::string_view::npos && validUTF8(s)) {
    out.push_back('`');
    out.append(s);
    out.push_back('`');
  } else {
    goString(out, s);
  }
}

// C++: printable ASCII as is, the rest as three-digit octal escapes (which,
// unlike hexadecimal ones, cannot swallow a following digit).
void cppString(std::string& out, std::string_view s) {
  const bool hasNul = s.find('\0') != std::string_view::npos;
  if (hasNul) out += "std::string(";
  out.push_back('"');
  char prev = 0;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '?':
        // "??x" would read as a trigraph to older compilers.
        out += prev == '?' ? "\\?" : "?";
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out.push_back(ch);
        } else {
          out.push_back('\\');
          out.push_back(static_cast<char>('0' + (c >> 6)));
          out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
          out.push_back(static_cast<char>('0' + (c & 7)));
        }
    }
    prev = ch;
  }
  out.push_back('"');
  if (hasNul) fmt::format_to(std::back_inserter(out), ", {})", s.size());
}

// The comment header, kept byte for byte where it already is comment text:
// a line that is not blank and does not start with "//" gets "// " in front.
// Bytes the compiler would reject in a comment (NUL; for Go also invalid
// UTF-8) become U+FFFD; for C++ a lone carriage return ends the line and a
// trailing backslash, which would splice the next line into the comment,
// is followed by a ".".
void commentHeader(std::string& out, std::string_view h, bool cpp) {
  std::string text;
  text.reserve(h.size());
  for (std::size_t i = 0; i < h.size();) {
    auto c = static_cast<unsigned char>(h[i]);
    if (c == 0) {
      text += "\xEF\xBF\xBD";
      ++i;
    } else if (c == '\r' && cpp && (i + 1 >= h.size() || h[i + 1] != '\n')) {
      text.push_back('\n');
      ++i;
    } else if (c < 0x80 || cpp) {
      text.push_back(h[i]);
      ++i;
    } else {
      std::size_t len = 0;
      char32_t r = platform::decodeRune(h.substr(i), len);
      if (r == 0xFFFD && len == 1) {
        text += "\xEF\xBF\xBD";
      } else {
        text.append(h.substr(i, len));
      }
      i += len;
    }
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    std::string_view body = line;
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    std::size_t lead = body.find_first_not_of(" \t");
    bool isComment = lead == std::string_view::npos || body.substr(lead).starts_with("//");
    if (!isComment) out += "// ";
    out.append(body);
    if (cpp) {
      std::size_t last = body.find_last_not_of(" \t");
      if (last != std::string_view::npos && body[last] == '\\') out.push_back('.');
    }
    out.append(line.substr(body.size()));  // a carriage return before the line feed
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    rest.remove_prefix(nl + 1);
  }
}

// "\xNN" for every byte value, so escaping a byte is one four-byte copy.
constexpr auto hexEscapes = [] {
  constexpr char hex[] = "0123456789ABCDEF";
  std::array<std::array<char, 4>, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) t[c] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
  return t;
}();

void hexBytes(std::string& out, std::string_view data) {
  std::size_t at = out.size();
  // The length is the one asked for: GCC 12's library hands the callback
  // the capacity it allocated, which may be more.
  const std::size_t size = at + data.size() * 4;
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    p += at;
    for (char ch : data) {
      std::memcpy(p, hexEscapes[static_cast<unsigned char>(ch)].data(), 4);
      p += 4;
    }
    return size;
  });
}

// ---- Output -------------------------------------------------------------------

// A buffered writer over a file descriptor; the first failure sticks.
class Writer {
 public:
  Writer(int fd, std::string path) : fd_(fd), path_(std::move(path)) { buf_.reserve(limit + limit / 4); }
  std::string& buf() { return buf_; }
  // Writes the buffer out once it is large.
  void maybeFlush() {
    if (buf_.size() >= limit) flush();
  }
  void flush() {
    std::string_view rest = buf_;
    while (!rest.empty() && !err_) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        err_ = platform::pathError("write", path_, errno);
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    buf_.clear();
  }
  const std::optional<Error>& err() const { return err_; }

 private:
  static constexpr std::size_t limit = 4 << 20;
  int fd_;
  std::string path_;
  std::string buf_;
  std::optional<Error> err_;
};

bool isCppName(std::string_view name) {
  std::string ext = os::Ext(name);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".cpp" || ext == ".cc" || ext == ".cxx";
}

struct Entry {
  std::string path;  // index path
  NodePtr node;
};

struct Plan {
  std::vector<Entry> entries;                       // index lines, in path order
  std::vector<NodePtr> nodes;                       // one section per node, in path order
  std::unordered_map<const Node*, std::string> fn;  // node -> generator function name
};

std::int64_t unixNanos(Time t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  return (t - secs).count();
}

// ---- Go -------------------------------------------------------------------------

void goHeader(std::string& o, const EmbedOptions& e) {
  commentHeader(o, e.CommentHeader, false);
  fmt::format_to(std::back_inserter(o), "// Code generated by {} DO NOT EDIT.\n\npackage {}\n\nimport (\n\t\"{}\"\n)\n",
                 goImportPath, e.PackageName, goImportPath);
}

void goNode(std::string& o, const Node& n, const Plan& plan, const EmbedOptions& e) {
  const std::string& fn = plan.fn.at(&n);
  fmt::format_to(std::back_inserter(o), "\nfunc {}() *memfs.Node {{\n\tvar node = &memfs.Node{{\n\t\tSysPath:     ",
                 fn);
  goString(o, n.SysPath);
  o += ",\n\t\tPath:        ";
  goString(o, n.Path);
  o += ",\n\t\tContentType: ";
  goString(o, n.ContentType);
  o += ",\n\t\tGenFuncName: ";
  goString(o, fn);
  o += ",\n";
  if (!n.Content.empty()) {
    o += "\t\tContent:     []byte(\"";
    hexBytes(o, n.Content.view());
    o += "\"),\n";
  }
  fmt::format_to(std::back_inserter(o), "\t}}\n\tnode.SetMode(0o{:o})\n", n.Mode());
  if (!e.WithoutModTime) {
    auto t = n.ModTime();
    fmt::format_to(std::back_inserter(o), "\tnode.SetModTimeUnix({}, {})\n", os::unixSeconds(t), unixNanos(t));
  }
  o += "\tnode.SetName(";
  goString(o, n.Name());
  fmt::format_to(std::back_inserter(o), ")\n\tnode.SetSize({})\n", n.Size());
  for (const auto& c : n.Childs) {
    if (!c) continue;
    auto it = plan.fn.find(c.get());
    if (it == plan.fn.end()) continue;
    fmt::format_to(std::back_inserter(o), "\tnode.AddChild(_{}_getNode({}, ", e.VarName, e.VarName);
    goString(o, c->Path);
    fmt::format_to(std::back_inserter(o), ", {}))\n", it->second);
  }
  o += "\treturn node\n}\n";
}

void goTail(std::string& o, const Plan& plan, const Options& opts) {
  const EmbedOptions& e = opts.Embed;
  const std::string& v = e.VarName;
  fmt::format_to(std::back_inserter(o),
                 "\n// _{0}_getNode is internal function to minimize duplicate node\n"
                 "// created on Node.AddChild() and on generatedPathNode.Set().\n"
                 "func _{0}_getNode(mfs *memfs.MemFS, path string, fn func() *memfs.Node) (node *memfs.Node) {{\n"
                 "\tnode = mfs.PathNodes.Get(path)\n"
                 "\tif node != nil {{\n"
                 "\t\treturn node\n"
                 "\t}}\n"
                 "\treturn fn()\n"
                 "}}\n"
                 "\n"
                 "func init() {{\n"
                 "\t{0} = &memfs.MemFS{{\n"
                 "\t\tPathNodes: memfs.NewPathNode(),\n"
                 "\t\tOpts: &memfs.Options{{\n"
                 "\t\t\tRoot:        ",
                 v);
  goString(o, opts.Root);
  fmt::format_to(std::back_inserter(o), ",\n\t\t\tMaxFileSize: {},\n\t\t\tIncludes:    []string{{\n", opts.MaxFileSize);
  for (const auto& p : opts.Includes) {
    o += "\t\t\t\t";
    goRaw(o, p);
    o += ",\n";
  }
  o += "\t\t\t},\n\t\t\tExcludes: []string{\n";
  for (const auto& p : opts.Excludes) {
    o += "\t\t\t\t";
    goRaw(o, p);
    o += ",\n";
  }
  o += "\t\t\t},\n\t\t\tEmbed: memfs.EmbedOptions{\n\t\t\t\tCommentHeader:  ";
  goRaw(o, e.CommentHeader);
  o += ",\n\t\t\t\tPackageName:    ";
  goString(o, e.PackageName);
  o += ",\n\t\t\t\tVarName:        ";
  goString(o, e.VarName);
  o += ",\n\t\t\t\tGoFileName:     ";
  goString(o, e.GoFileName);
  fmt::format_to(std::back_inserter(o), ",\n\t\t\t\tWithoutModTime: {},\n\t\t\t}},\n\t\t}},\n\t}}\n",
                 e.WithoutModTime ? "true" : "false");
  for (const auto& entry : plan.entries) {
    fmt::format_to(std::back_inserter(o), "\t{}.PathNodes.Set(", v);
    goString(o, entry.path);
    fmt::format_to(std::back_inserter(o), ",\n\t\t_{}_getNode({}, ", v, v);
    goString(o, entry.path);
    fmt::format_to(std::back_inserter(o), ", {}))\n", plan.fn.at(entry.node.get()));
  }
  o += '\n';
  fmt::format_to(std::back_inserter(o), "\t{0}.Root = {0}.PathNodes.Get(\"/\")\n\n\tvar err = {0}.Init()\n", v);
  o += "\tif err != nil {\n\t\tpanic(";
  goString(o, v + ": ");
  o += " + err.Error())\n\t}\n}\n";
}

// ---- C++ ------------------------------------------------------------------------

void cppHeader(std::string& o, const EmbedOptions& e, const Plan& plan) {
  commentHeader(o, e.CommentHeader, true);
  fmt::format_to(std::back_inserter(o),
                 "// Code generated by {} DO NOT EDIT.\n\n"
                 "#include <memory>\n#include <string>\n#include <string_view>\n\n"
                 "#include \"lib/memfs/memfs.hpp\"\n\n"
                 "namespace {} {{\n\n"
                 "// Declared and defined by the program that compiles this file.\n"
                 "extern std::shared_ptr<lib::memfs::MemFS> {};\n\n"
                 "namespace {{\n\n",
                 goImportPath, e.PackageName, e.VarName);
  for (const auto& n : plan.nodes) fmt::format_to(std::back_inserter(o), "lib::memfs::NodePtr {}();\n", plan.fn.at(n.get()));
  fmt::format_to(std::back_inserter(o),
                 "lib::memfs::NodePtr _{}_getNode(lib::memfs::MemFS& mfs, std::string_view path, "
                 "lib::memfs::NodePtr (*fn)());\n",
                 e.VarName);
}

void cppNode(std::string& o, const Node& n, const Plan& plan, const EmbedOptions& e) {
  const std::string& fn = plan.fn.at(&n);
  fmt::format_to(std::back_inserter(o),
                 "\nlib::memfs::NodePtr {}() {{\n\tauto node = std::make_shared<lib::memfs::Node>();\n\tnode->SysPath = ",
                 fn);
  cppString(o, n.SysPath);
  o += ";\n\tnode->Path = ";
  cppString(o, n.Path);
  o += ";\n\tnode->ContentType = ";
  cppString(o, n.ContentType);
  o += ";\n\tnode->GenFuncName = ";
  cppString(o, fn);
  o += ";\n";
  if (!n.Content.empty()) {
    // The bytes stay in the program image: Bytes::Static refers to them.
    o += "\tnode->Content = lib::memfs::Bytes::Static(std::string_view(\n";
    std::string_view data = n.Content.view();
    constexpr std::size_t perLine = 256;
    for (std::size_t i = 0; i < data.size(); i += perLine) {
      o += "\t\t\"";
      hexBytes(o, data.substr(i, perLine));
      o += "\"\n";
    }
    fmt::format_to(std::back_inserter(o), "\t\t, {}));\n", data.size());
  }
  fmt::format_to(std::back_inserter(o), "\tnode->SetMode(0{:o});\n", n.Mode());
  if (!e.WithoutModTime) {
    auto t = n.ModTime();
    fmt::format_to(std::back_inserter(o), "\tnode->SetModTimeUnix({}, {});\n", os::unixSeconds(t), unixNanos(t));
  }
  o += "\tnode->SetName(";
  cppString(o, n.Name());
  fmt::format_to(std::back_inserter(o), ");\n\tnode->SetSize({});\n", n.Size());
  for (const auto& c : n.Childs) {
    if (!c) continue;
    auto it = plan.fn.find(c.get());
    if (it == plan.fn.end()) continue;
    fmt::format_to(std::back_inserter(o), "\tnode->AddChild(_{}_getNode(*{}, ", e.VarName, e.VarName);
    cppString(o, c->Path);
    fmt::format_to(std::back_inserter(o), ", {}));\n", it->second);
  }
  o += "\treturn node;\n}\n";
}

void cppStrings(std::string& o, std::string_view field, const std::vector<std::string>& list) {
  fmt::format_to(std::back_inserter(o), "\topts->{} = {{\n", field);
  for (const auto& p : list) {
    o += "\t\t";
    cppString(o, p);
    o += ",\n";
  }
  o += "\t};\n";
}

void cppTail(std::string& o, const Plan& plan, const Options& opts) {
  const EmbedOptions& e = opts.Embed;
  const std::string& v = e.VarName;
  fmt::format_to(std::back_inserter(o),
                 "\n// _{0}_getNode returns the node indexed under path, creating and indexing it\n"
                 "// on first use, so that a node reached both as a child and through the index\n"
                 "// is one node.\n"
                 "lib::memfs::NodePtr _{0}_getNode(lib::memfs::MemFS& mfs, std::string_view path, "
                 "lib::memfs::NodePtr (*fn)()) {{\n"
                 "\tauto node = mfs.PathNodes->Get(path);\n"
                 "\tif (node != nullptr) {{\n"
                 "\t\treturn node;\n"
                 "\t}}\n"
                 "\tnode = fn();\n"
                 "\tmfs.PathNodes->Set(path, node);\n"
                 "\treturn node;\n"
                 "}}\n"
                 "\n"
                 "// Rebuilds {0} during static initialisation, before main runs.\n"
                 "const bool _{0}_init = [] {{\n"
                 "\t{0} = std::make_shared<lib::memfs::MemFS>();\n"
                 "\t{0}->PathNodes = lib::memfs::NewPathNode();\n"
                 "\tauto opts = std::make_shared<lib::memfs::Options>();\n"
                 "\topts->Root = ",
                 v);
  cppString(o, opts.Root);
  fmt::format_to(std::back_inserter(o), ";\n\topts->MaxFileSize = {};\n", opts.MaxFileSize);
  cppStrings(o, "Includes", opts.Includes);
  cppStrings(o, "Excludes", opts.Excludes);
  o += "\topts->Embed.CommentHeader = ";
  cppString(o, e.CommentHeader);
  o += ";\n\topts->Embed.PackageName = ";
  cppString(o, e.PackageName);
  o += ";\n\topts->Embed.VarName = ";
  cppString(o, e.VarName);
  o += ";\n\topts->Embed.GoFileName = ";
  cppString(o, e.GoFileName);
  fmt::format_to(std::back_inserter(o), ";\n\topts->Embed.WithoutModTime = {};\n\t{}->Opts = opts;\n",
                 e.WithoutModTime ? "true" : "false", v);
  for (const auto& entry : plan.entries) {
    fmt::format_to(std::back_inserter(o), "\t{}->PathNodes->Set(", v);
    cppString(o, entry.path);
    fmt::format_to(std::back_inserter(o), ",\n\t\t_{}_getNode(*{}, ", v, v);
    cppString(o, entry.path);
    fmt::format_to(std::back_inserter(o), ", {}));\n", plan.fn.at(entry.node.get()));
  }
  fmt::format_to(std::back_inserter(o),
                 "\n\t{0}->Root = {0}->PathNodes->Get(\"/\");\n\n"
                 "\tauto err = {0}->Init();\n"
                 "\tif (!err) {{\n"
                 "\t\tlib::memfs::Panic(",
                 v);
  cppString(o, v + ": ");
  o += " + err.error().message());\n\t}\n\treturn true;\n}();\n\n}  // namespace\n";
  fmt::format_to(std::back_inserter(o), "}}  // namespace {}\n", e.PackageName);
}

}  // namespace

Result<void> MemFS::GoEmbed() {
  auto lock = Lock();
  if (!Opts) Opts = std::make_shared<Options>();
  EmbedOptions& e = Opts->Embed;
  if (e.PackageName.empty()) e.PackageName = "main";
  if (e.VarName.empty()) e.VarName = "memFS";
  if (e.GoFileName.empty()) e.GoFileName = "memfs_generate.go";
  const bool cpp = isCppName(e.GoFileName);

  // The source is written beside the output file and renamed over it only
  // once complete, so a failure or a crash never leaves half a file.
  auto out = os::AtomicFile::Create(e.GoFileName);
  if (!out) return fail(wrap("GoEmbed", out.error()));
  const int fd = out->fd();
  // The output file itself is never embedded (it may lie inside the tree).
  struct stat outSt {};
  const bool haveOut = ::stat(e.GoFileName.c_str(), &outSt) == 0;
  const std::string outClean = os::Clean(e.GoFileName);

  Plan plan;
  std::unordered_map<std::string, int> used;  // generator names taken
  if (PathNodes) {
    for (const std::string& path : PathNodes->Paths()) {
      NodePtr node = PathNodes->Get(path);
      if (!node) continue;
      bool self = path.ends_with(e.GoFileName) || os::Clean(node->SysPath) == outClean ||
                  (haveOut && !node->IsDir() && node->id_.dev == outSt.st_dev && node->id_.ino == outSt.st_ino &&
                   node->id_.ino != 0);
      if (self) {
        PathNodes->Delete(path);
        continue;
      }
      if (node->GenFuncName.empty()) continue;
      if (!plan.fn.contains(node.get())) {
        // Different paths can mangle to the same name ("a-b", "a_b"):
        // later ones get a numbered suffix so every function is unique.
        std::string name = node->GenFuncName;
        for (int k = 2; used.contains(name); ++k) name = node->GenFuncName + "_" + std::to_string(k);
        used.emplace(name, 1);
        node->GenFuncName = name;  // the name it has in the generated source
        plan.fn.emplace(node.get(), name);
        plan.nodes.push_back(node);
      }
      plan.entries.push_back(Entry{path, node});
    }
  }

  Writer w(fd, e.GoFileName);
  if (cpp) {
    cppHeader(w.buf(), e, plan);
  } else {
    goHeader(w.buf(), e);
  }
  for (const auto& node : plan.nodes) {
    if (cpp) {
      cppNode(w.buf(), *node, plan, e);
    } else {
      goNode(w.buf(), *node, plan, e);
    }
    w.maybeFlush();
    if (w.err()) break;
  }
  if (!w.err()) {
    if (cpp) {
      cppTail(w.buf(), plan, *Opts);
    } else {
      goTail(w.buf(), plan, *Opts);
    }
    w.flush();
  }
  if (w.err()) return fail(wrap("GoEmbed", *w.err()));
  if (auto r = out->Commit(true); !r) return fail(wrap("GoEmbed", r.error()));
  return {};
}

}  // namespace lib::memfs
