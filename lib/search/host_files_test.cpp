// The kept host files: a bounded number, the least recently used let go
// first, and a handle let go of by the cache still reads until its holder
// is done with it.
#include "lib/search/host_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/memfs/testutil.hpp"

namespace lib::search {
namespace {

using lib::memfs::testing::TempTree;

std::string readAll(const OpenFile& f) {
  char buf[64];
  const ssize_t n = ::pread(f.fd(), buf, sizeof buf, 0);
  return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
}

TEST(HostFiles, KeepsTheRecentlyUsedAndClosesAfterTheLastHolder) {
  TempTree t;
  for (const char* name : {"a", "b", "c"}) t.file(name, name);
  HostFiles files(2);
  const auto a = files.open(1, t.path("a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(files.open(1, t.path("a")), a);  // kept
  const auto b = files.open(2, t.path("b"));
  EXPECT_EQ(files.open(1, t.path("a")), a);  // a is now the more recent
  const auto c = files.open(3, t.path("c"));  // b goes
  EXPECT_EQ(files.kept(), 2u);
  EXPECT_EQ(files.open(1, t.path("a")), a);
  EXPECT_NE(files.open(2, t.path("b")), b);  // opened anew

  files.forget(1);
  EXPECT_EQ(files.kept(), 1u);
  EXPECT_EQ(readAll(*a), "a");  // its holder still reads
  EXPECT_EQ(readAll(*b), "b");
  EXPECT_NE(files.open(1, t.path("a")), a);
  EXPECT_EQ(files.open(9, t.path("missing")), nullptr);
  EXPECT_EQ(files.kept(), 2u);
}

}  // namespace
}  // namespace lib::search
