/*
 * Compares the ASCII classifiers with the C library over all 256 byte values, then checks trimming
 * and lower-casing on fixed cases.
 */
#include "platform/fmt/ascii.hpp"

#include <gtest/gtest.h>

#include <cctype>

TEST(ASCII, ClassesMatchTheCLocaleForEveryByte) {
  // Counts in int because std::isspace and std::isalnum take an int holding EOF or an unsigned
  // char value.
  for (int c = 0; c < 256; ++c) {
    auto b = static_cast<unsigned char>(c);
    EXPECT_EQ(platform::isASCIISpace(b), std::isspace(c) != 0) << c;
    EXPECT_EQ(platform::isASCIIAlnum(b), std::isalnum(c) != 0) << c;
  }
}

TEST(ASCII, TrimSpaceAndLower) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\ta\n", "a"},
      {"x", "x"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // no-break space is not ASCII space
  };
  for (const auto& c : cases) EXPECT_EQ(platform::trimSpace(c.in), c.want) << c.in;
  EXPECT_EQ(platform::asciiLower("MiXeD \xC3\x89 Case"), "mixed \xC3\x89 case");
}
