/*
 * Looks markups up by scanning a constant table; file names match in any letter case, bare
 * extensions only exactly.
 */
#include "velmo/markup.hpp"

#include <algorithm>
#include <cctype>

namespace velmo {

namespace {

// Constant-initialised, so static initialisers elsewhere (the default
// exclusion patterns) may read it.
constexpr markup table[] = {
    {".adoc", markupKindAdoc, adocToHTML},
    {".md", markupKindMarkdown, markdownToHTML},
};

// Only name is lowered, so lowerSuffix must already be in lower case: "GUIDE.MD" ends with ".md".
bool endsWithNoCase(std::string_view name, std::string_view lowerSuffix) {
  if (name.size() < lowerSuffix.size()) return false;
  name.remove_prefix(name.size() - lowerSuffix.size());
  // The cast is needed because std::tolower is undefined for negative values, which non-ASCII
  // bytes can have as plain char.
  return std::equal(name.begin(), name.end(), lowerSuffix.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

std::span<const markup> markups() { return table; }

int markupKindOf(std::string_view path) {
  for (const markup& m : table) {
    // A suffix test, so a file named just ".md" counts too.
    if (endsWithNoCase(path, m.ext)) return m.kind;
  }
  return markupKindOther;
}

const markup* markupOfKind(int kind) {
  for (const markup& m : table) {
    if (m.kind == kind) return &m;
  }
  return nullptr;
}

bool isMarkupExt(std::string_view ext) {
  return std::ranges::any_of(table, [ext](const markup& m) { return m.ext == ext; });
}

}  // namespace velmo
