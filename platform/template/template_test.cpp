#include "platform/template/template.hpp"

#include <gtest/gtest.h>

namespace {
using namespace platform::tmpl;
}

TEST(Template, Smoke) {
  auto t = Template::NewText("t");
  ASSERT_TRUE(t.Parse("hello {{.}}"));
  std::string out;
  ASSERT_TRUE(t.Execute(out, Value("world")));
  EXPECT_EQ(out, "hello world");
}
