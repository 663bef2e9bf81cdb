// Lexer of the template language: splits a template's text into items
// (text, delimiters, and the words, operators and constants inside actions).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::tmpl::detail {

enum class IT : std::uint8_t {
  Error,
  Bool,
  Char,
  CharConstant,
  Comment,
  Assign,
  Declare,
  EOF_,
  Field,
  Identifier,
  LeftDelim,
  LeftParen,
  Number,
  Pipe,
  RawString,
  RightDelim,
  RightParen,
  Space,
  String,
  Text,
  Variable,
  Keyword,  // marker: everything below is a keyword
  Block,
  Break,
  Continue,
  Dot,
  Define,
  Else,
  End,
  If,
  Nil,
  Range,
  Template,
  With,
};

struct Item {
  IT typ;
  std::uint32_t pos;
  std::string_view val;
  int line;
  std::string err;  // Error items
};

// The items of `in`, ending with EOF or with the first Error item.
std::vector<Item> lex(std::string_view in);

// The item as parse errors show it ("EOF", <keyword>, or the quoted text).
std::string itemString(const Item& i);

}  // namespace platform::tmpl::detail
