// Parser: a small tokenizer over a text, splitting it at any of a set of
// delimiter characters.
#pragma once

#include <string>
#include <string_view>

namespace lib::strings {

class Parser {
 public:
  // delims: the delimiter characters.
  Parser(std::string_view content, std::string_view delims) : v_(content), delims_(delims) {}

  void SetDelimiters(std::string_view delims) { delims_ = std::string(delims); }

  // A token and the delimiter that ended it; delim is -1 at the end of input.
  struct Token {
    std::string_view text;
    int delim = -1;
  };

  // Skips leading blanks (space, tab, carriage return, form feed; not line
  // feed), reads up to the next delimiter or the end, drops trailing blanks
  // from the token, and moves past the delimiter.
  Token ReadNoSpace();

 private:
  std::string_view v_;
  std::string delims_;
  std::size_t x_ = 0;
};

}  // namespace lib::strings
