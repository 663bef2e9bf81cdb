#include "velmo/includes.hpp"

#include <set>
#include <string_view>

#include "platform/os/os.hpp"

namespace velmo {

namespace os = platform::os;

namespace {

constexpr int maxIncludeDepth = 64;

// The target of an include directive line, or empty.
std::string_view includeTarget(std::string_view line) {
  constexpr std::string_view prefix = "include::";
  if (!line.starts_with(prefix)) return {};
  line.remove_prefix(prefix.size());
  std::size_t open = line.find('[');
  if (open == std::string_view::npos || line.find(']', open) == std::string_view::npos) return {};
  return line.substr(0, open);
}

// The path of a target met in the file at `from`; empty when it refers
// to attributes other than docdir. Like the engine, a relative target is
// taken from the directory of the file that includes it.
std::string resolveTarget(std::string_view target, const std::string& from, const std::string& docdir) {
  std::string t(target);
  constexpr std::string_view docdirRef = "{docdir}";
  if (t.starts_with(docdirRef)) return docdir + t.substr(docdirRef.size());
  if (t.find('{') != std::string::npos) return {};
  if (!t.empty() && t.front() == '/') return t;
  return os::Join(os::Dir(from), t);
}

void scanFile(const std::string& path, const std::string& docdir, int depth, std::set<std::string>& seen,
              std::vector<std::string>& out) {
  if (depth > maxIncludeDepth) return;
  // A pipe among the targets would make the scan wait for a writer.
  auto text = os::ReadRegularFile(path);
  if (!text) return;
  std::string_view rest = *text;
  if (rest.find("include::") == std::string_view::npos) return;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view target = includeTarget(line);
    if (target.empty()) continue;
    std::string file = resolveTarget(target, path, docdir);
    if (file.empty() || !seen.insert(file).second) continue;
    out.push_back(file);
    scanFile(file, docdir, depth + 1, seen, out);
  }
}

}  // namespace

std::vector<std::string> scanIncludes(const std::string& path) {
  std::vector<std::string> out;
  std::set<std::string> seen{path};
  scanFile(path, os::Dir(path), 1, seen, out);
  return out;
}

}  // namespace velmo
