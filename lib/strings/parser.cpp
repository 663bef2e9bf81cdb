/*
 * Scans the text from a position kept between calls and returns one trimmed token per call. Tokens
 * are views into the caller's text, which must outlive them.
 */
#include "lib/strings/parser.hpp"

namespace lib::strings {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; }

}  // namespace

Parser::Token Parser::ReadNoSpace() {
  while (x_ < v_.size() && isBlank(v_[x_])) ++x_;
  std::size_t start = x_;
  Token tok;
  while (x_ < v_.size()) {
    if (delims_.find(v_[x_]) != std::string::npos) {
      // Going through unsigned char keeps a byte such as 0xFF from turning into -1, the mark for
      // end of input.
      tok.delim = static_cast<unsigned char>(v_[x_]);
      break;
    }
    ++x_;
  }
  std::string_view text = v_.substr(start, x_ - start);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  tok.text = text;
  // At the end x_ stays put, so further calls return an empty token and -1 again.
  if (tok.delim != -1) ++x_;
  return tok;
}

}  // namespace lib::strings
