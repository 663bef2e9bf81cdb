#include "lib/highlight/cache.hpp"

#include <gtest/gtest.h>

#include <string>

namespace highlight {
namespace {

std::string found(blockCache& c, std::string_view lang, std::string_view code) {
  Highlighted h = c.find(lang, code);
  return h ? "|" + std::string(h.html()) : "none";
}

// What a painter hands the cache: the code, then its HTML.
Highlighted keep(blockCache& c, std::string_view lang, std::string_view code, std::string_view html) {
  return c.keep(lang, std::string(code) + std::string(html), code.size());
}

// Blocks are kept by language and code together and dropped oldest-used
// first once their bytes pass the bound; HTML handed out stays valid after
// its block is dropped.
TEST(BlockCache, KeepsByLanguageAndCodeWithinItsBound) {
  // Each entry below is 2 + 4 + 6 = 12 bytes; three fit in 36.
  blockCache c(36);
  keep(c, "go", "code", "<go-1>");
  keep(c, "py", "code", "<py-1>");
  EXPECT_EQ(found(c, "go", "code"), "|<go-1>");
  EXPECT_EQ(found(c, "py", "code"), "|<py-1>");
  EXPECT_EQ(found(c, "go", "cod"), "none");
  EXPECT_EQ(found(c, "g", "ocode"), "none");

  // A block kept already stays as it was, and keeping it again gives that.
  EXPECT_EQ(keep(c, "go", "code", "<other>").html(), "<go-1>");
  EXPECT_EQ(found(c, "go", "code"), "|<go-1>");

  Highlighted held = c.find("py", "code");
  c.find("go", "code");
  keep(c, "go", "more", "<go-2>");  // three entries: all fit
  keep(c, "go", "last", "<go-3>");  // a fourth: the least recently used (py) goes
  EXPECT_EQ(found(c, "py", "code"), "none");
  EXPECT_EQ(held.html(), "<py-1>");
  EXPECT_EQ(found(c, "go", "code"), "|<go-1>");
  EXPECT_EQ(found(c, "go", "more"), "|<go-2>");
  EXPECT_EQ(found(c, "go", "last"), "|<go-3>");

  // Larger than the whole bound: not kept, but still handed back.
  EXPECT_EQ(keep(c, "go", "huge", std::string(40, 'x')).html(), std::string(40, 'x'));
  EXPECT_EQ(found(c, "go", "huge"), "none");
  EXPECT_EQ(found(c, "go", "last"), "|<go-3>");
}

}  // namespace
}  // namespace highlight
