// Parsing of the include directive "include::target[attributes]".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "scrivel/document.hpp"

namespace scrivel {

namespace {

// Whether path lies in dir or below it (both resolved, absolute).
bool within(std::string_view path, std::string_view dir) {
  if (dir == "/") return true;
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

// Whether one of the directives just before the last one named the same
// file (a bounded look back, so that many failing directives stay cheap).
bool triedBefore(const Document& doc, std::string_view path) {
  const auto& named = *doc.IncludedFiles;
  const std::size_t n = named.size();
  for (std::size_t k = n > 65 ? n - 65 : 0; k + 1 < n; ++k)
    if (named[k] == path) return true;
  return false;
}

// The content of an included file, when it may be included: a regular
// file (a FIFO would block the conversion forever, a device such as
// /dev/zero never end), no larger than what the include budget still
// allows, and, unless the document allows it, inside its include root once
// links are resolved. Refusals are logged once each with the reason.
std::optional<std::string> readIncluded(Document& doc, const std::string& path) {
  auto refuse = [&](std::string_view why) -> std::optional<std::string> {
    platform::log::Print(fmt::format("{}: include {}: {}", doc.file.empty() ? "document" : doc.file, path, why));
    return std::nullopt;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A file that cannot be opened leaves the directive as text; the log
  // says why, so that a writer sees what the page lacks (once: a listing
  // tries its directives a second time).
  if (fd < 0) return triedBefore(doc, path) ? std::nullopt : refuse(std::strerror(errno));
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return refuse("not a regular file");
  if (st.st_size > *doc.includeBudget) return refuse("larger than the document may include");
  if (!doc.includeRoot.empty() && !doc.allowIncludeOutside) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr) return std::nullopt;
    if (!within(real, doc.includeRoot)) {
      return refuse(fmt::format("outside {} (allow it with -allow-include-outside)", doc.includeRoot));
    }
  }
  auto content = platform::os::ReadFile(path);
  if (!content) return std::nullopt;
  return std::move(*content);
}

}  // namespace

std::optional<elementInclude> parseInclude(Document& doc, std::string_view line, std::string_view dir) {
  constexpr std::string_view prefix = "include::";
  if (line.size() < prefix.size() || !line.starts_with(prefix)) return std::nullopt;

  // The target runs to the first "[" that is not escaped; a backslash
  // escapes the next byte and is dropped.
  std::string target;
  std::size_t i = prefix.size();
  std::size_t open = std::string_view::npos;
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\') {
      if (i + 1 < line.size()) target += line[++i];
      continue;
    }
    if (c == '[') {
      open = i;
      break;
    }
    target += c;
  }
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = std::string_view::npos;
  for (i = open + 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
      continue;
    }
    if (line[i] == ']') {
      close = i;
      break;
    }
  }
  if (close == std::string_view::npos) return std::nullopt;

  elementInclude inc;
  inc.attrs.parseElementAttribute(line.substr(open, close - open + 1));
  std::string resolved = applySubstitutions(doc, target);
  inc.fpath = target.find("docdir") != std::string::npos ? resolved : platform::os::Join(dir.empty() ? std::string_view(doc.docdir) : dir, resolved);
  doc.IncludedFiles->push_back(inc.fpath);
  auto content = readIncluded(doc, inc.fpath);
  if (!content) return std::nullopt;
  const std::int64_t cost = static_cast<std::int64_t>(content->size()) + Document::includeCharge;
  if (*doc.includeBudget < cost) return std::nullopt;
  *doc.includeBudget -= cost;
  *doc.expansionBudget += Document::expansionFactor * static_cast<std::int64_t>(content->size());
  inc.content = std::move(*content);
  return inc;
}

}  // namespace scrivel
