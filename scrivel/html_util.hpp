// Helpers shared by the HTML writer's files (not part of the engine's
// interface).
#pragma once

#include <fmt/format.h>

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "scrivel/document.hpp"

namespace scrivel::html {

// The roles joined by single spaces.
inline std::string joinRoles(const textList& roles) {
  std::string out;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    if (i > 0) out += ' ';
    out += roles[i];
  }
  return out;
}

// Writes "value" in double quotes for an HTML attribute. The value is
// already escaped by the substitutions that made it, except for a double
// quote, which becomes &quot; here (never a backslash escape).
inline void appendAttrValue(std::string& out, std::string_view value) {
  out += '"';
  for (std::size_t i = 0; i < value.size();) {
    auto q = value.find('"', i);
    out.append(value.substr(i, q == std::string_view::npos ? std::string_view::npos : q - i));
    if (q == std::string_view::npos) break;
    out += "&quot;";
    i = q + 1;
  }
  out += '"';
}

// Writes ` name="value"` (see appendAttrValue).
inline void appendAttr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += '=';
  appendAttrValue(out, value);
}

inline void appendNum(std::string& out, long long n) { fmt::format_to(std::back_inserter(out), "{}", n); }

// The value of a named attribute, or the empty text.
inline std::string_view attrOrEmpty(const elementAttribute& a, std::string_view name) {
  const smallString* v = a.attr(name);
  return v == nullptr ? std::string_view{} : std::string_view(*v);
}

// Opening and closing of the inline kinds (html_inline.cpp); kinds without
// HTML of their own write nothing.
void writeInlineOpen(element* el, Document& doc, std::string& out);
void writeInlineClose(element* el, Document& doc, std::string& out);

}  // namespace scrivel::html
