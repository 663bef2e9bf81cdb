// The languages the highlighter knows: names and aliases writers use in
// fences and source blocks, each with its grammar and its highlight query
// prepared for painting (the class of every capture, the text conditions
// of every pattern).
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

struct language {
  std::string_view name;  // the grammar's own name
  const TSLanguage* grammar = nullptr;
  TSQuery* query = nullptr;                              // kept for the process
  std::vector<uint8_t> classOf;                          // by capture index; 0: no run
  std::vector<std::vector<textCondition>> conditionsOf;  // by pattern index
};

// The language a name or alias gives, in any letter case; nullptr when the
// name is unknown or its query does not compile with this runtime.
const language* findLanguage(std::string_view name);

}  // namespace highlight
