/*
 * Copies text while replacing the bytes a table names: the wrappers pick a table, and one loop
 * alternates between skipping a plain run and writing one replacement.
 */
#include "platform/fmt/html.hpp"

namespace platform {

void appendEscaped(std::string& out, std::string_view s, const ByteEscapes& table) {
  const bool* stop = table.stopASCII.data();
  // Everything before written is already in out. For "a<b" the loop copies "a", adds the
  // replacement and leaves written at 2, so "b" follows after the loop.
  std::size_t written = 0;
  std::size_t i = 0;
  while ((i = skipPlain(s, i, stop)) < s.size()) {
    out.append(s.substr(written, i - written));
    out += table.repl[static_cast<unsigned char>(s[i])];
    written = ++i;
  }
  out.append(s.substr(written));
}

std::string escapeWith(std::string_view s, const ByteEscapes& table) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s, table);
  return out;
}

void appendHTMLText(std::string& out, std::string_view s) { appendEscaped(out, s, htmlTextEscapes); }
std::string escapeHTMLText(std::string_view s) { return escapeWith(s, htmlTextEscapes); }

void appendHTML(std::string& out, std::string_view s) { appendEscaped(out, s, htmlEscapes); }
std::string escapeHTML(std::string_view s) { return escapeWith(s, htmlEscapes); }

}  // namespace platform
