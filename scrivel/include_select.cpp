// Selecting tagged regions, line ranges and indentation of included files.
#include "scrivel/include_select.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <vector>

#include "scrivel/text_util.hpp"

namespace scrivel {

using namespace textutil;

namespace {

// The results are views into `s`, which must outlive them. A final newline does not add an empty
// line: "a\n" gives one line, "a\n\nb" gives three.
std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto nl = s.find('\n');
    out.push_back(s.substr(0, nl));
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

// Both separators may be mixed and blank items are dropped, so "a; ,b" gives "a" and "b".
std::vector<std::string_view> splitList(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    auto cut = s.find_first_of(";,");
    std::string_view item = trim(s.substr(0, cut));
    if (!item.empty()) out.push_back(item);
    if (cut == std::string_view::npos) break;
    s.remove_prefix(cut + 1);
  }
  return out;
}

// The tag name of a "tag::name[]" or "end::name[]" marker on the line.
std::string_view marker(std::string_view line, std::string_view kind) {
  // The marker may stand anywhere in the line, usually behind a comment sign: "# tag::a[]" gives
  // "a". Only the first occurrence of `kind` is looked at.
  auto at = line.find(kind);
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + kind.size());
  auto open = rest.find("[]");
  if (open == std::string_view::npos || open == 0) return {};
  std::string_view name = rest.substr(0, open);
  for (char c : name)
    if (!isAlnum(c) && c != '_' && c != '-') return {};
  return name;
}

// The lines inside the named regions; "*" names every region, "!name"
// leaves one out.
std::vector<std::string_view> tagged(const std::vector<std::string_view>& lines, std::string_view spec) {
  std::set<std::string, std::less<>> want, skip;
  bool all = false;
  for (std::string_view t : splitList(spec)) {
    if (t == "*" || t == "**") {
      all = true;
    } else if (t.starts_with('!')) {
      skip.emplace(t.substr(1));
    } else {
      want.emplace(t);
    }
  }
  std::vector<std::string_view> out;
  std::vector<std::string> open;  // the regions the current line is in
  for (std::string_view l : lines) {
    if (auto name = marker(l, "tag::"); !name.empty()) {
      open.emplace_back(name);
      // Marker lines are left out of the result whether or not their region is wanted.
      continue;
    }
    if (auto name = marker(l, "end::"); !name.empty()) {
      // The search runs backwards to close the innermost region of that name. erase needs a
      // forward iterator, and std::next(it).base() points at the element `it` refers to. An end
      // without a matching start is ignored.
      auto it = std::find(open.rbegin(), open.rend(), name);
      if (it != open.rend()) open.erase(std::next(it).base());
      continue;
    }
    bool in = false;
    for (const auto& r : open) {
      // A region to be left out wins over any wanted region around or inside it, so the search can
      // stop here.
      if (skip.count(r) != 0) {
        in = false;
        break;
      }
      if (all || want.count(r) != 0) in = true;
    }
    if (in) out.push_back(l);
  }
  return out;
}

// The whole text must be a number: "", "3x" and a value too large for long all give the fallback.
long number(std::string_view s, long fallback) {
  long n = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc{} && ptr == s.data() + s.size() ? n : fallback;
}

// Lines by number from 1: "3", "2..5", "7..-1" (to the end), separated by
// ";" or ",".
std::vector<std::string_view> numbered(const std::vector<std::string_view>& lines, std::string_view spec) {
  std::vector<bool> keep(lines.size(), false);
  const long count = static_cast<long>(lines.size());
  for (std::string_view r : splitList(spec)) {
    auto dots = r.find("..");
    // A missing start reads as 0 and is raised to 1 below; a missing end reads as -1 and becomes
    // the last line. "..3" is thus 1 to 3.
    long from = number(trim(r.substr(0, dots)), 0);
    long to = dots == std::string_view::npos ? from : number(trim(r.substr(dots + 2)), -1);
    if (to < 0 || to > count) to = count;
    for (long k = std::max(from, 1L); k <= to; ++k) keep[static_cast<std::size_t>(k - 1)] = true;
  }
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (keep[i]) out.push_back(lines[i]);
  return out;
}

// Removes the smallest indentation found on non-blank lines, then adds `n` spaces, held between 0
// and 64. A tab counts as one character. Blank lines come out empty and do not affect the common
// indentation.
std::string reindentLines(const std::vector<std::string_view>& lines, long n) {
  std::size_t common = std::string_view::npos;
  for (std::string_view l : lines) {
    if (trim(l).empty()) continue;
    common = std::min(common, l.find_first_not_of(" \t"));
  }
  if (common == std::string_view::npos) common = 0;
  std::string out;
  for (std::string_view l : lines) {
    if (!trim(l).empty()) {
      out.append(static_cast<std::size_t>(std::clamp(n, 0L, 64L)), ' ');
      out += l.substr(std::min(common, l.size()));
    }
    out += '\n';
  }
  return out;
}

}  // namespace

std::string selectIncluded(const elementAttribute& attrs, std::string_view content) {
  const smallString* tag = attrs.attr("tag");
  const smallString* tags = attrs.attr("tags");
  const smallString* lines = attrs.attr("lines");
  const smallString* indent = attrs.attr("indent");
  // With nothing to select, the content is returned byte for byte, even without a final newline.
  // The other paths end each line with one.
  if (tag == nullptr && tags == nullptr && lines == nullptr && indent == nullptr) return std::string(content);
  std::vector<std::string_view> ls = splitLines(content);
  // `tags` wins over `tag`, and either one makes `lines` ignored.
  if (tag != nullptr || tags != nullptr) {
    ls = tagged(ls, tags != nullptr ? std::string_view(*tags) : std::string_view(*tag));
  } else if (lines != nullptr) {
    ls = numbered(ls, *lines);
  }
  // Indentation is handled after the selection, so only the chosen lines determine what is
  // removed.
  if (indent != nullptr) return reindentLines(ls, number(trim(std::string_view(*indent)), 0));
  std::string out;
  for (std::string_view l : ls) {
    out += l;
    out += '\n';
  }
  return out;
}

std::string reindent(std::string_view text, long n) {
  std::string out = reindentLines(splitLines(text), n);
  // reindentLines ends each line with a newline; this takes back the one the text did not have.
  if (!text.ends_with('\n') && out.ends_with('\n')) out.pop_back();
  return out;
}

}  // namespace scrivel
