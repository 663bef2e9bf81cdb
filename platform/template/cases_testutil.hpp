// Table-driven template tests: each case parses one template text, runs it
// with the test's data and compares the output, or the error text when the
// case expects a failure.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/template/template.hpp"

namespace platform::tmpl::testutil {

struct Case {
  const char* name;
  const char* input;
  const char* want;  // expected output, or the error when `err` is set
  bool err = false;
};

// Parses input into t and executes it with data: the output, or the error
// text with failed set.
inline std::string render(Template t, const char* input, const Value& data, bool& failed) {
  failed = false;
  if (auto r = t.Parse(input); !r) {
    failed = true;
    return r.error().message();
  }
  std::string out;
  if (auto r = t.Execute(out, data); !r) {
    failed = true;
    return r.error().message();
  }
  return out;
}

// Runs every case on a fresh template from make().
template <class Make>
void runCases(const std::vector<Case>& cases, const Value& data, Make make) {
  for (const Case& c : cases) {
    bool failed = false;
    std::string got = render(make(), c.input, data, failed);
    EXPECT_EQ(failed, c.err) << c.name << ": " << c.input << " -> " << got;
    EXPECT_EQ(got, c.want) << c.name << ": " << c.input;
  }
}

}  // namespace platform::tmpl::testutil
