/*
 * Runs each input through appendJSONString twice, with the default style and with the HTML-safe
 * one, and compares both literals with the expected text.
 */
#include "platform/fmt/json.hpp"

#include <gtest/gtest.h>

namespace {

std::string json(std::string_view s, platform::JSONStringStyle style = {}) {
  std::string out;
  platform::appendJSONString(out, s, style);
  return out;
}

TEST(JSONString, PlainAndHTMLSafeForms) {
  // Both fields differ from their defaults, so one column of expectations covers the two options
  // together.
  const platform::JSONStringStyle html{.htmlSafe = true, .shortBackspaceFormFeed = false};
  struct Case {
    std::string in;
    std::string plain;
    std::string htmlSafe;
  } cases[] = {
      {"", R"("")", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {"\b\f", R"("\b\f")", R"("\u0008\u000c")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")", R"("\u0001\u001f")"},
      {"<a&b>", R"("<a&b>")", R"("\u003ca\u0026b\u003e")"},
      {"\u2028\u2029", "\"\u2028\u2029\"", R"("\u2028\u2029")"},
      {"h\xc3\xa9", "\"h\xc3\xa9\"", "\"h\xc3\xa9\""},
      // Invalid UTF-8 byte by byte; a real U+FFFD stays as it is.
      {"\xff\xc3", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\"", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json(c.in), c.plain) << c.in;
    EXPECT_EQ(json(c.in, html), c.htmlSafe) << c.in;
  }
}

}  // namespace
