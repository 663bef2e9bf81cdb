#include "velmo/front_matter.hpp"

#include <set>
#include <string>

namespace velmo {

namespace {

bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Letters, digits and the punctuation that means nothing to YAML inside a
// plain value; in a flow list the comma and brackets are syntax.
bool isPlainChar(char c, bool inList) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ': case '_': case '.': case '/': case '(': case ')': case '+': case '=': case ';': case '!': case '?':
    case '-':
      return true;
    case ',':
      return !inList;
    default:
      return false;
  }
}

// A plain scalar YAML reads as text: it starts with a letter or digit (no
// indicator), holds only plain characters, ends without a blank and is
// none of the words YAML reads as null.
bool isPlainWord(std::string_view s, bool inList) {
  if (s.empty() || s.back() == ' ') return false;
  const char first = s.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9'))) {
    return false;
  }
  for (char c : s) {
    if (!isPlainChar(c, inList)) return false;
  }
  return s != "null" && s != "Null" && s != "NULL";
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// "[a, b c, d]": the list of its items, or nothing.
std::optional<YAML::Node> flowList(std::string_view value) {
  value.remove_prefix(1);
  value.remove_suffix(1);
  YAML::Node list(YAML::NodeType::Sequence);
  if (trimBlanks(value).empty()) return list;
  for (;;) {
    const std::size_t comma = value.find(',');
    std::string_view item = trimBlanks(value.substr(0, comma));
    if (!isPlainWord(item, true)) return std::nullopt;
    list.push_back(std::string(item));
    if (comma == std::string_view::npos) return list;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<YAML::Node> loadSimpleFrontMatter(std::string_view block) {
  YAML::Node map(YAML::NodeType::Map);
  std::set<std::string_view> keys;
  while (!block.empty()) {
    const std::size_t eol = block.find('\n');
    std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 1);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon + 1 >= line.size() || line[colon + 1] != ' ') {
      return std::nullopt;
    }
    std::string_view key = line.substr(0, colon);
    for (char c : key) {
      if (!isKeyChar(c)) return std::nullopt;
    }
    if (!isPlainWord(key, false) || !keys.insert(key).second) return std::nullopt;
    std::string_view value = trimBlanks(line.substr(colon + 2));
    if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
      auto list = flowList(value);
      if (!list) return std::nullopt;
      map[std::string(key)] = *list;
    } else if (isPlainWord(value, false)) {
      map[std::string(key)] = std::string(value);
    } else {
      return std::nullopt;
    }
  }
  if (keys.empty()) return std::nullopt;  // YAML reads an empty block as null, not a mapping
  return map;
}

}  // namespace velmo
