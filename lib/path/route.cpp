/*
 * Turns a pattern such as "/:user/repo" into a list of nodes, fixed names or keys, and matches
 * request paths against it piece by piece. NewRoute and Parse both lower-case the text and trim
 * outer slashes, so matching ignores case. Set stores values in the key nodes, which Path and
 * String then print.
 */
#include "lib/path/route.hpp"

#include <algorithm>

#include "platform/fmt/ascii.hpp"

namespace lib::path {
namespace {

using platform::trimSpace;

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Gives at least one piece: "" yields one empty piece, and "a//b" yields "a", "" and "b". The
// pieces point into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t i = s.find(sep, start);
    if (i == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, i - start));
    start = i + 1;
  }
}

}  // namespace

// "/:User/ Repo /" becomes the key "user" and the name "repo", with path "/:user/repo". Empty
// pieces are dropped; an empty or repeated key fails, and "/:a/:A" counts as repeated.
platform::Result<Route> Route::NewRoute(std::string_view pattern) {
  Route r;
  std::string text = platform::asciiLower(trimSlashes(pattern));
  for (std::string_view piece : split(text, '/')) {
    piece = trimSpace(piece);
    if (piece.empty()) continue;
    if (piece.front() == ':') {
      std::string_view key = trimSpace(piece.substr(1));
      if (key.empty()) return platform::fail("empty path key");
      if (r.IsKeyExists(key)) return platform::fail("duplicate key in path");
      r.nodes.push_back(routeNode{std::string(key), "", true});
      ++r.nkey;
      continue;
    }
    r.nodes.push_back(routeNode{std::string(piece), "", false});
  }
  // The root keeps one empty node, so it prints as "/" and has as many nodes as split gives pieces
  // for an empty path.
  if (r.nodes.empty()) r.nodes.push_back(routeNode{});
  r.path = r.String();
  return r;
}

Route::ParseResult Route::Parse(std::string_view reqPath) const {
  // An exact match without keys returns no map, whereas a match found below returns one, even if
  // empty.
  if (nkey == 0 && reqPath == path) return {true, std::nullopt};
  std::string text = platform::asciiLower(trimSlashes(reqPath));
  std::vector<std::string_view> pieces = split(text, '/');
  if (pieces.size() != nodes.size()) return {};
  std::map<std::string, std::string> vals;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].isKey) {
      // The piece comes from the lower-cased text, so "/Bob" against "/:name" gives "bob".
      vals[nodes[i].name] = std::string(pieces[i]);
    } else if (nodes[i].name != pieces[i]) {
      return {};
    }
  }
  return {true, std::move(vals)};
}

// The key is trimmed and lower-cased to fit the stored names, but the value keeps its case. An
// empty or unknown key returns false.
bool Route::Set(std::string_view key, std::string_view value) {
  std::string k = platform::asciiLower(trimSpace(key));
  if (k.empty()) return false;
  for (auto& n : nodes) {
    if (n.isKey && n.name == k) {
      n.val = std::string(value);
      return true;
    }
  }
  return false;
}

std::vector<std::string> Route::Keys() const {
  std::vector<std::string> out;
  for (const auto& n : nodes) {
    if (n.isKey) out.push_back(n.name);
  }
  return out;
}

bool Route::IsKeyExists(std::string_view key) const {
  std::string k = platform::asciiLower(key);
  return std::any_of(nodes.begin(), nodes.end(), [&](const routeNode& n) { return n.isKey && n.name == k; });
}

// A key without a value leaves an empty element: "/:user/repo" gives "//repo" here, while String
// prints ":user" in its place.
std::string Route::Path() const {
  std::string out;
  for (const auto& n : nodes) {
    out.push_back('/');
    out += n.isKey ? n.val : n.name;
  }
  return out;
}

std::string Route::String() const {
  std::string out;
  for (const auto& n : nodes) {
    out.push_back('/');
    if (!n.isKey) {
      out += n.name;
    } else if (!n.val.empty()) {
      out += n.val;
    } else {
      out.push_back(':');
      out += n.name;
    }
  }
  return out;
}

}  // namespace lib::path
