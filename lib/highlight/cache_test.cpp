#include "lib/highlight/cache.hpp"

#include <gtest/gtest.h>

#include <string>

namespace highlight {
namespace {

std::string found(blockCache& c, std::string_view lang, std::string_view code) {
  std::string out = "|";
  return c.find(lang, code, out) ? out : "none";
}

// Blocks are kept by language and code together, appended after what out
// held, and dropped oldest-used first once their bytes pass the bound.
TEST(BlockCache, KeepsByLanguageAndCodeWithinItsBound) {
  // Each entry below is 2 + 4 + 6 = 12 bytes; three fit in 36.
  blockCache c(36);
  c.store("go", "code", "<go-1>");
  c.store("py", "code", "<py-1>");
  EXPECT_EQ(found(c, "go", "code"), "|<go-1>");
  EXPECT_EQ(found(c, "py", "code"), "|<py-1>");
  EXPECT_EQ(found(c, "go", "cod"), "none");
  EXPECT_EQ(found(c, "g", "ocode"), "none");

  c.store("go", "code", "<other>");  // a block kept already stays as it was
  EXPECT_EQ(found(c, "go", "code"), "|<go-1>");

  c.store("go", "more", "<go-2>");  // three entries: all fit
  c.store("go", "last", "<go-3>");  // a fourth: the least recently used (py) goes
  EXPECT_EQ(found(c, "py", "code"), "none");
  EXPECT_EQ(found(c, "go", "code"), "|<go-1>");
  EXPECT_EQ(found(c, "go", "more"), "|<go-2>");
  EXPECT_EQ(found(c, "go", "last"), "|<go-3>");

  c.store("go", "huge", std::string(40, 'x'));  // larger than the whole bound: not kept
  EXPECT_EQ(found(c, "go", "huge"), "none");
  EXPECT_EQ(found(c, "go", "last"), "|<go-3>");
}

}  // namespace
}  // namespace highlight
