#include "scrivel/small_string.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace scrivel {
namespace {

// Appending byte by byte and in pieces across the short/long boundary keeps
// the same bytes as std::string does.
TEST(SmallString, GrowsLikeStdString) {
  smallString s;
  std::string want;
  EXPECT_TRUE(s.empty());
  for (int i = 0; i < 300; ++i) {
    char c = static_cast<char>('a' + i % 26);
    s += c;
    want += c;
    if (i % 7 == 0) {
      s += "-+";
      want += "-+";
    }
    ASSERT_EQ(s.view(), want) << i;
  }
  EXPECT_GE(s.capacity(), s.size());
  s.resize(3);
  EXPECT_EQ(s, "a-+");
  s.resize(5, '!');
  EXPECT_EQ(s, "a-+!!");
  s.pop_back();
  EXPECT_EQ(s.back(), '!');
  s.clear();
  EXPECT_TRUE(s.empty());
}

TEST(SmallString, ShrinkToFit) {
  for (std::size_t n : {0u, 15u, 16u, 31u, 32u, 33u, 1000u}) {
    smallString s;
    for (std::size_t i = 0; i < n + 40; ++i) s += 'x';
    s.resize(n);
    s.shrink_to_fit();
    EXPECT_EQ(s.view(), std::string(n, 'x')) << n;
    EXPECT_EQ(s.capacity(), n <= 15 ? 15 : n) << n;
    s += 'y';  // still writable after the exact fit
    EXPECT_EQ(s.view(), std::string(n, 'x') + "y") << n;
  }
}

// Appending or assigning a part of the string itself, in place and while
// the text moves to a bigger block.
TEST(SmallString, SelfReferences) {
  for (std::size_t n : {5u, 15u, 20u, 32u, 100u}) {
    std::string want(n, 'a');
    for (std::size_t i = 0; i < n; ++i) want[i] = static_cast<char>('a' + i % 26);
    smallString s(want);
    s += s.view();
    EXPECT_EQ(s.view(), want + want) << n;
    s.append(s.substr(1, 3));
    EXPECT_EQ(s.view(), want + want + want.substr(1, 3)) << n;
    s.assign(s.substr(2, n));
    EXPECT_EQ(s.view(), (want + want).substr(2, n)) << n;
  }
}

TEST(SmallString, CopyMoveCompareJoin) {
  smallString a("a long text of more than fifteen bytes");
  smallString b = a;
  EXPECT_EQ(a, b);
  smallString c = std::move(b);
  EXPECT_EQ(c, a);
  EXPECT_TRUE(b.empty());  // NOLINT: moved-from is empty
  b = c;
  b = "short";
  EXPECT_EQ(b, std::string("short"));
  EXPECT_GT(b, a.view());
  EXPECT_EQ("<" + b + ">", "<short>");
  EXPECT_EQ(b + '!', "short!");
  b.swap(c);
  EXPECT_EQ(c, "short");
  EXPECT_EQ(b, a);
  const smallString& same = c;
  c = same;
  EXPECT_EQ(c, "short");
}

// A relocated text reads the same, changes in place within its bytes and
// moves to a block of its own when it grows; its copies own their bytes.
TEST(SmallString, Relocate) {
  std::string room(64, '?');
  smallString s("twenty bytes of text");
  smallString shortText("short");
  shortText.relocate(room.data() + 40);  // only heap texts move
  EXPECT_EQ(room.substr(40), std::string(24, '?'));
  ASSERT_TRUE(s.onHeap());
  s.relocate(room.data());
  EXPECT_FALSE(s.onHeap());
  EXPECT_EQ(s, "twenty bytes of text");
  EXPECT_EQ(room.substr(0, 20), "twenty bytes of text");
  EXPECT_EQ(s.capacity(), s.size());
  smallString copy = s;
  EXPECT_TRUE(copy.onHeap());
  s[0] = 'T';
  s.resize(6);
  EXPECT_EQ(s, "Twenty");
  EXPECT_EQ(room[0], 'T');
  s += " more bytes than before";
  EXPECT_TRUE(s.onHeap());
  EXPECT_EQ(s, "Twenty more bytes than before");
  EXPECT_EQ(copy, "twenty bytes of text");
  EXPECT_EQ(room.substr(20), std::string(44, '?'));  // nothing written past the text
}

}  // namespace
}  // namespace scrivel
