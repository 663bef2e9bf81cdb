// Reading preprocessor conditional lines.
#include "scrivel/conditional.hpp"

#include <charconv>
#include <string>

#include "scrivel/substitution.hpp"
#include "scrivel/text_util.hpp"

namespace scrivel {

using namespace textutil;

namespace {

// Names are lowercased before the lookup, so ifdef::Foo[] tests foo.
bool isSet(const Document& doc, std::string_view name) { return doc.Attributes.has(toLower(trim(name))); }

// ifdef/ifndef names: "a,b" holds when any is set, "a+b" when all are.
bool namesHold(const Document& doc, std::string_view names, bool negate) {
  // One plus sign makes the whole list an "all" list, and a comma is then part of a name: "a,b+c"
  // tests "a,b" and "c".
  const bool all = names.find('+') != std::string_view::npos;
  const char sep = all ? '+' : ',';
  bool any = false, every = true;
  while (true) {
    auto cut = names.find(sep);
    bool set = isSet(doc, names.substr(0, cut));
    any = any || set;
    every = every && set;
    if (cut == std::string_view::npos) break;
    names.remove_prefix(cut + 1);
  }
  // ifndef::a,b[] keeps its lines when none is set; ifndef::a+b[] when not
  // all of them are.
  if (negate) return all ? !every : !any;
  return all ? every : any;
}

// The text with its attribute references replaced (unknown ones stay).
std::string withAttributes(const Document& doc, std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '{') {
      // Scanning resumes after the reference, so braces inside a replaced value are not resolved
      // again. A brace that starts no known reference falls through and is copied as it is.
      if (auto ref = resolveAttrRef(doc, text, i)) {
        out += ref->value;
        i = ref->end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// One side of an ifeval comparison: a number, or text (quotes removed).
struct operand {
  bool isNumber = false;
  double number = 0;
  std::string text;
};

// References are replaced before the quotes are looked at, so a quoted {os} becomes linux. Quoted
// digits stay text, because the function returns before trying to read a number.
operand readOperand(const Document& doc, std::string_view raw) {
  operand o;
  o.text = trim(withAttributes(doc, trim(raw)));
  if (o.text.size() >= 2 && (o.text[0] == '"' || o.text[0] == '\'') && o.text.back() == o.text[0]) {
    o.text = o.text.substr(1, o.text.size() - 2);
    return o;
  }
  const char* b = o.text.data();
  const char* e = b + o.text.size();
  auto [ptr, ec] = std::from_chars(b, e, o.number);
  // The number must use up the whole text: 3 is a number, 3px is text.
  o.isNumber = !o.text.empty() && ec == std::errc{} && ptr == e;
  return o;
}

// "lhs op rhs" with op one of == != < <= > >=; false when malformed.
bool expressionHolds(const Document& doc, std::string_view expr) {
  // The two-character operators come first. Otherwise "2 <= 3" would split at "<" and leave "= 3"
  // as its right side.
  static constexpr std::string_view ops[] = {"==", "!=", "<=", ">=", "<", ">"};
  for (std::string_view op : ops) {
    // The operator is sought before references are replaced, so one inside an attribute value
    // cannot split the expression.
    auto at = expr.find(op);
    if (at == std::string_view::npos) continue;
    operand a = readOperand(doc, expr.substr(0, at));
    operand b = readOperand(doc, expr.substr(at + op.size()));
    int cmp;
    // Numbers are compared by value only when both sides are numbers. 10 < 9 is false, but with
    // both sides quoted it is true, since the text "10" sorts before "9".
    if (a.isNumber && b.isNumber) {
      cmp = a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    } else {
      int c = a.text.compare(b.text);
      cmp = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (op == "==") return cmp == 0;
    if (op == "!=") return cmp != 0;
    if (op == "<=") return cmp <= 0;
    if (op == ">=") return cmp >= 0;
    if (op == "<") return cmp < 0;
    return cmp > 0;
  }
  return false;
}

}  // namespace

std::optional<conditionalLine> parseConditional(const Document& doc, std::string_view line) {
  if (line.empty() || (line[0] != 'i' && line[0] != 'e') || line.back() != ']') return std::nullopt;
  std::string_view word;
  for (std::string_view w : {"ifdef::", "ifndef::", "ifeval::", "endif::"}) {
    if (line.starts_with(w)) word = w;
  }
  if (word.empty()) return std::nullopt;
  std::string_view rest = line.substr(word.size());
  auto open = rest.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view target = rest.substr(0, open);
  // The line ends in a closing bracket and an opening one was found, so the length cannot go below
  // zero. For "a[x]", open is 1 and the size 4, which leaves one character.
  std::string_view inner = rest.substr(open + 1, rest.size() - open - 2);
  conditionalLine c;
  if (word == "endif::") {
    // The target of an endif is not looked at, so endif::a[] and endif::[] give the same result.
    if (!inner.empty()) return std::nullopt;
    c.form = conditionalLine::Close;
    return c;
  }
  if (word == "ifeval::") {
    if (!target.empty() || inner.empty()) return std::nullopt;
    c.holds = expressionHolds(doc, inner);
    return c;
  }
  if (target.empty() || target.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
  c.holds = namesHold(doc, target, word == "ifndef::");
  if (!inner.empty()) {
    c.form = conditionalLine::Inline;
    // This is a view into the caller's line, which must outlive the result.
    c.text = inner;
  }
  return c;
}

}  // namespace scrivel
