/*
 * Pins down the exact text that Sanitize returns for empty, ordinary and deeply nested pages.
 */
#include "lib/search/sanitize.hpp"

#include <gtest/gtest.h>

using lib::search::Sanitize;

TEST(Sanitize, TextOfPage) {
  EXPECT_EQ(Sanitize(""), "");
  EXPECT_EQ(Sanitize("<html><head><title>Secret Title</title><style>p{color:red}</style>"
                     "<script>var hidden = 1;</script></head>"
                     "<body><h1>Hello,  world</h1>\n\t<p>a &amp; b<!-- note --></p></body></html>"),
            "p{color:red}Hello, world a & b");
  // A vertical tab is removed, not turned into a space, so the words around it join as "twothree".
  EXPECT_EQ(Sanitize("one\r\ntwo\vthree"), "one twothree");
  EXPECT_EQ(Sanitize("<p>x</p>   <p>y</p>"), "x y");
}

TEST(Sanitize, DeepNestingDoesNotOverflow) {
  std::string page;
  for (int i = 0; i < 5000; ++i) page += "<div>";
  page += "deep";
  EXPECT_EQ(Sanitize(page), "deep");
}
