// Callout marks in listings and callout list items.
#include "scrivel/callout.hpp"

#include <vector>

#include "scrivel/text_util.hpp"

namespace scrivel {

using namespace textutil;

namespace {

// The scanned text is already HTML-escaped, so the angle brackets of a mark are matched as
// entities, not as single characters.
constexpr std::string_view lt = "&lt;";
constexpr std::string_view gt = "&gt;";

// The callout numbers ending `line` and where they begin (their guard
// included), or an empty list.
struct trailing {
  std::vector<std::string_view> numbers;
  std::size_t begin = 0;
};

// Reads marks from the right until something else ends the line. With a comment guard followed by
// marks 3 and 4, it takes 4, then 3, and stops at the guard, which is then cut off too.
trailing trailingCallouts(std::string_view line) {
  trailing t;
  std::size_t end = line.size();
  while (true) {
    std::string_view head = trimRight(line.substr(0, end), " \t");
    if (!head.ends_with(gt)) break;
    std::size_t d = head.size() - gt.size();
    std::size_t b = d;
    while (b > 0 && isDigit(head[b - 1])) --b;
    // The size test must precede the subtraction, which would wrap around for digits close to the
    // start of the line.
    if (b == d || b < lt.size() || head.substr(b - lt.size(), lt.size()) != lt) break;
    // Marks are met last first, so inserting at the front restores their order in the line.
    t.numbers.insert(t.numbers.begin(), head.substr(b, d - b));
    end = b - lt.size();
  }
  if (t.numbers.empty()) return t;
  std::string_view head = trimRight(line.substr(0, end), " \t");
  for (std::string_view guard : {"//", "#", "--", ";;"}) {
    if (head.ends_with(guard)) {
      head.remove_suffix(guard.size());
      break;
    }
  }
  t.begin = trimRight(head, " \t").size();
  return t;
}

}  // namespace

std::optional<std::string> withCallouts(std::string_view text) {
  if (text.find(gt) == std::string_view::npos) return std::nullopt;
  bool any = false;
  std::string out;
  out.reserve(text.size() + 64);
  std::string_view rest = text;
  while (true) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    trailing t = trailingCallouts(line);
    if (t.numbers.empty()) {
      out += line;
    } else {
      any = true;
      // Blanks before the marks go as well, because each mark written below brings its own leading
      // space.
      out += line.substr(0, t.begin);
      for (std::string_view n : t.numbers) {
        out += " <b class=\"conum\">(";
        out += n;
        out += ")</b>";
      }
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    rest.remove_prefix(nl + 1);
  }
  if (!any) return std::nullopt;
  return out;
}

int calloutItemNumber(std::string_view line) {
  if (line.size() < 4 || line[0] != '<') return -1;
  std::size_t i = 1;
  // Reading stops once n has six digits. In 1234567 the 7 is then found where the closing bracket
  // must be, so the result is -1 and n cannot overflow.
  int n = 0;
  if (line[1] == '.') {
    i = 2;
  } else {
    while (i < line.size() && isDigit(line[i]) && n < 100000) n = n * 10 + (line[i++] - '0');
    if (i == 1) return -1;
  }
  if (i + 1 >= line.size() || line[i] != '>' || !isBlank(line[i + 1])) return -1;
  return n;
}

}  // namespace scrivel
