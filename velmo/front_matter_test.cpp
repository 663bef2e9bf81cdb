#include "velmo/front_matter.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmo/page.hpp"

namespace velmo {
namespace {

// Every key and value as the page model gets them, in order.
std::vector<std::string> entries(const YAML::Node& map) {
  std::vector<std::string> out;
  for (const auto& kv : map) out.push_back(yamlText(kv.first) + "=" + yamlText(kv.second) + (kv.second.IsScalar() ? "" : " (not a scalar)"));
  return out;
}

// The blocks read without the parser come out as the parser reads them.
TEST(FrontMatter, SimpleBlocksAsTheParserReadsThem) {
  const char* blocks[] = {
      "title: Document 5\ndescription: Generated page 5\nkeywords: [bench, corpus, page5]\n",
      "Title: Mixed Case Key\nstylesheet: false\nanchors: false\nhighlight: false\n",
      "count: 3\nratio: 2.5\nversion: 1.2.3\nflag: true\n",
      "title:   spaced   out   \n\nempty: []\nlist: [ a b ,c,  d ]\n",
      "title: a-b_c.d/e (f) + g = h; i! j?\nsnake_key: v\nkebab-key: w\n",
  };
  for (const char* block : blocks) {
    auto simple = loadSimpleFrontMatter(block);
    ASSERT_TRUE(simple) << block;
    EXPECT_EQ(entries(*simple), entries(YAML::Load(block))) << block;
  }
}

// Anything beyond the simple shape is left to the parser.
TEST(FrontMatter, OtherBlocksLeftToTheParser) {
  const char* blocks[] = {
      "",
      "\n\n",
      "title: \"quoted\"\n",
      "title: it's: here\n",
      "title: a # comment\n",
      "# comment\ntitle: a\n",
      "title:\n",
      "title: null\n",
      "title: ~\n",
      "title: &a x\nother: *a\n",
      "title: a\ntitle: b\n",
      "nested:\n  key: v\n",
      "list:\n- a\n- b\n",
      "title: [a, b,]\n",
      "title: [a, [b]]\n",
      "title: {a: b}\n",
      "title: a\r\n",
      "title:\ta\n",
      " title: a\n",
      "title: -a\n",
      "title: caf\xc3\xa9\n",
      "title: |\n  text\n",
      "key with space: v\n",
  };
  for (const char* block : blocks) EXPECT_FALSE(loadSimpleFrontMatter(block)) << block;
}

}  // namespace
}  // namespace velmo
