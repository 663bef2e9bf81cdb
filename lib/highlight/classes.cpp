/*
 * Folds capture names into class numbers through two constant tables, and turns a number into its
 * CSS class through a third.
 */
#include "classes.hpp"

#include <array>

namespace highlight {

namespace {

// Indexed by class number, so its order must agree with the numbers in both tables below.
constexpr std::array<std::string_view, 14> names{
    "",           "hl-keyword",  "hl-string",   "hl-comment", "hl-number", "hl-constant", "hl-function",
    "hl-type",    "hl-property", "hl-tag",      "hl-attribute", "hl-operator", "hl-escape", "hl-builtin"};

struct prefix {
  std::string_view name;
  uint8_t cls;
};

// Looked up by the capture's whole name first, then by its first part.
constexpr prefix exact[] = {
    {"string.escape", 12}, {"string.special.key", 8}, {"variable.builtin", 13}, {"function.builtin", 13},
    {"type.builtin", 7},   {"constant.builtin", 5},   {"variable.parameter", 0}, {"punctuation.special", 11},
};
constexpr prefix first[] = {
    {"keyword", 1},  {"conditional", 1}, {"repeat", 1},    {"storageclass", 1}, {"include", 1},
    {"import", 1},   {"media", 1},       {"supports", 1},  {"keyframes", 1},    {"charset", 1},
    {"exception", 1}, {"string", 2},     {"character", 2}, {"comment", 3},      {"number", 4},
    {"float", 4},    {"boolean", 5},     {"constant", 5},  {"function", 6},     {"method", 6},
    {"type", 7},     {"constructor", 7}, {"namespace", 7}, {"module", 7},       {"property", 8},
    {"field", 8},    {"label", 8},       {"tag", 9},       {"attribute", 10},   {"operator", 11},
    {"escape", 12},
};

}  // namespace

uint8_t classOfCapture(std::string_view capture) {
  // Without this pass "string.escape" would be cut to "string" and get 2 instead of 12.
  for (const prefix& p : exact) {
    if (p.name == capture) return p.cls;
  }
  // A name without a dot stays whole, since find then gives npos; "keyword.return" becomes
  // "keyword", class 1.
  std::string_view head = capture.substr(0, capture.find('.'));
  for (const prefix& p : first) {
    if (p.name == head) return p.cls;
  }
  return 0;
}

// A number past the table gives an empty view.
std::string_view className(uint8_t cls) { return cls < names.size() ? names[cls] : std::string_view(); }

}  // namespace highlight
