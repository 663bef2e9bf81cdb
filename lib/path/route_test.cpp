/*
 * Checks routes through their public calls: a pattern is built, then read back with String, Keys
 * and Path, matched with Parse or filled with Set. Patterns expected to build go through
 * mustRoute, and bad ones call NewRoute directly to read the error. Each test makes its own
 * routes, so their order does not matter.
 */
#include "lib/path/route.hpp"

#include <gtest/gtest.h>

namespace lib::path {
namespace {

// A failed build is recorded without stopping the test, which goes on with an empty Route.
Route mustRoute(std::string_view pattern) {
  auto r = Route::NewRoute(pattern);
  EXPECT_TRUE(r.has_value()) << pattern;
  return r ? *r : Route{};
}

TEST(Route, BuildsLowerCasedNodes) {
  Route r = mustRoute("/Users/:ID/");
  EXPECT_EQ(r.String(), "/users/:id");
  EXPECT_EQ(r.Keys(), std::vector<std::string>{"id"});
  EXPECT_EQ(r.NKey(), 1);
  EXPECT_TRUE(r.IsKeyExists("ID"));
  EXPECT_FALSE(r.IsKeyExists("users"));
  // Pieces of a pattern are trimmed, so " b " is stored as "b".
  EXPECT_EQ(mustRoute("/a/ b /:k").String(), "/a/b/:k");
}

TEST(Route, PatternErrors) {
  struct Case {
    const char* pattern;
    const char* err;
  } cases[] = {
      {"/a/:x/:X", "duplicate key in path"},
      {"/a/:", "empty path key"},
      {"/a/:  ", "empty path key"},
  };
  for (const auto& c : cases) {
    auto r = Route::NewRoute(c.pattern);
    // Stops here on success, as there would be no error to read below.
    ASSERT_FALSE(r.has_value()) << c.pattern;
    EXPECT_EQ(r.error().message(), c.err);
  }
}

TEST(Route, Parse) {
  struct Case {
    const char* pattern;
    const char* path;
    bool ok;
    std::map<std::string, std::string> vals;
  } cases[] = {
      {"/Users/:ID/", "/USERS/John", true, {{"id", "john"}}},
      {"/users/:id", "/users", false, {}},
      {"/users/:id", "/users//", false, {}},  // one piece after trimming
      {"/users/:id", "/users/1/x", false, {}},
      {"/a/:k/b", "/a//b", true, {{"k", ""}}},
      {"/a/b", "/a/:id", false, {}},
      {"/a/:id", "/a/b", true, {{"id", "b"}}},
      {"/a/ b ", "/a/ b", false, {}},
      {"/", "/", true, {}},
      {"", "", true, {}},
      {"///", "/", true, {}},
      {"/a/b", "/A/B/", true, {}},
  };
  for (const auto& c : cases) {
    Route r = mustRoute(c.pattern);
    auto got = r.Parse(c.path);
    EXPECT_EQ(got.ok, c.ok) << c.pattern << " " << c.path;
    // An exact text match carries no map, so vals is compared only when there is one.
    if (got.ok && got.vals) {
      EXPECT_EQ(*got.vals, c.vals) << c.pattern << " " << c.path;
    }
  }
}

TEST(Route, ParseGivesNoMapForExactKeylessMatch) {
  Route r = mustRoute("/a/b");
  EXPECT_FALSE(r.Parse("/a/b").vals.has_value());
  // Equal to the pattern only once lower-cased, so this match does carry a map.
  auto other = r.Parse("/A/b");
  ASSERT_TRUE(other.ok);
  ASSERT_TRUE(other.vals.has_value());
  EXPECT_TRUE(other.vals->empty());
}

TEST(Route, SetFillsPathAndString) {
  Route r = mustRoute("/users/:id");
  EXPECT_EQ(r.Path(), "/users/");
  EXPECT_FALSE(r.Set("  ", "x"));
  EXPECT_FALSE(r.Set("name", "x"));
  // The key is trimmed and lower-cased before the look-up.
  EXPECT_TRUE(r.Set(" ID ", "42"));
  EXPECT_EQ(r.Path(), "/users/42");
  EXPECT_EQ(r.String(), "/users/42");
}

}  // namespace
}  // namespace lib::path
