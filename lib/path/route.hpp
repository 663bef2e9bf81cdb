// Route: a path pattern of slash-separated segments, each a literal or a key
// written with a leading colon (/users/:id). Parsing a request path against a
// route tells whether it matches and which value each key took.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"

namespace lib::path {

struct routeNode {
  std::string name;  // the literal, or the key name without the colon
  std::string val;   // value given with Set
  bool isKey = false;
};

class Route {
 public:
  // Builds a route; the whole pattern is lower-cased. Fails with
  // "empty path key" or "duplicate key in path".
  static platform::Result<Route> NewRoute(std::string_view pattern);

  // Matches a request path (lower-cased, pieces not trimmed). ok is the match
  // flag; vals maps key names to values: empty for a keyless route, absent
  // when the path equals the pattern text exactly.
  struct ParseResult {
    bool ok = false;
    std::optional<std::map<std::string, std::string>> vals;
  };
  ParseResult Parse(std::string_view path) const;

  // Sets the value of a key; false when the route has no such key.
  bool Set(std::string_view key, std::string_view value);
  std::vector<std::string> Keys() const;
  int NKey() const { return nkey; }
  bool IsKeyExists(std::string_view key) const;
  // The path with each key replaced by its value (possibly empty).
  std::string Path() const;
  // The pattern with set values in place of keys; "/" for the root.
  std::string String() const;

 private:
  std::string path;
  std::vector<routeNode> nodes;
  int nkey = 0;
};

}  // namespace lib::path
