// The languages the highlighter knows: names and aliases writers use in
// fences and source blocks, each with its grammar and its highlight query
// prepared for painting (the class of every capture, the text conditions
// of every pattern). Naming a language is cheap; its query is compiled the
// first time a block of it is painted, once per process, since compiling
// takes from a few to some 80 milliseconds (C++, Rust) however short the
// query.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct TSLanguage;
struct TSQuery;

namespace highlight {

// A condition a pattern puts on the text of its captures: #eq?, #not-eq?,
// #match?, #not-match? and #any-of? (other conditions always hold).
struct textCondition {
  enum Kind { Eq, NotEq, Match, NotMatch, AnyOf } kind;
  uint32_t capture;                  // the capture whose text is tested
  std::vector<std::string> values;   // Eq/NotEq/AnyOf: the words
  int64_t otherCapture = -1;         // Eq/NotEq against a second capture
  std::unique_ptr<RE2> regex;        // Match/NotMatch; null when it did not compile
};

// A grammar the highlighter has, known before its query is compiled.
struct grammar {
  std::string_view name;  // the grammar's own name
  const TSLanguage* (*make)();
  const std::string_view* query;  // the text of its highlight query
};

// A grammar's highlight query, compiled.
struct language {
  TSQuery* query = nullptr;                              // kept for the process
  std::vector<uint8_t> classOf;                          // by capture index; 0: no run
  std::vector<std::vector<textCondition>> conditionsOf;  // by pattern index
};

// The grammar a name or alias gives, in any letter case; nullptr when the
// name is unknown.
const grammar* findGrammar(std::string_view name);

// The query of a grammar findGrammar gave, compiled: the first call for it
// compiles it (other threads asking meanwhile wait for it); nullptr when
// it does not compile with this runtime.
const language* compiledQuery(const grammar& g);

}  // namespace highlight
