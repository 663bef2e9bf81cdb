// Parsing of the include directive "include::target[attributes]".
#include "platform/os/os.hpp"
#include "scrivel/document.hpp"

namespace scrivel {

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
  auto content = platform::os::ReadFile(inc.fpath);
  if (!content) return std::nullopt;
  const std::int64_t cost = static_cast<std::int64_t>(content->size()) + Document::includeCharge;
  if (*doc.includeBudget < cost) return std::nullopt;
  *doc.includeBudget -= cost;
  *doc.expansionBudget += Document::expansionFactor * static_cast<std::int64_t>(content->size());
  inc.content = std::move(*content);
  return inc;
}

}  // namespace scrivel
