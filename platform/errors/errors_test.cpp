/*
 * Checks the text and the code lookups of wrapped errors, the wording of system errors and the
 * passing of a failure through Result. The expected texts rely on the messages the C library gives
 * for the errno values used.
 */
#include "platform/errors/errors.hpp"

#include <cerrno>

#include <gtest/gtest.h>

using platform::Error;

TEST(Errors, WrapChainsMessagesAndKeepsCause) {
  Error base = platform::pathError("open", "docs/a.adoc", ENOENT);
  EXPECT_EQ(base.message(), "open docs/a.adoc: no such file or directory");
  // Passing base by value copies it, giving a three-level chain whose only code sits on the
  // innermost level.
  Error outer = platform::wrap("Convert", platform::wrap("NewConverter", base));
  EXPECT_EQ(outer.message(), "Convert: NewConverter: open docs/a.adoc: no such file or directory");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "NewConverter: open docs/a.adoc: no such file or directory");
  EXPECT_TRUE(platform::is(outer, std::errc::no_such_file_or_directory));
  EXPECT_FALSE(platform::is(outer, std::errc::permission_denied));
  EXPECT_EQ(platform::rootCode(outer), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(Errors, PlainMessageHasNoCode) {
  Error e("bad thing");
  EXPECT_FALSE(platform::is(e, std::errc::no_such_file_or_directory));
  EXPECT_EQ(e.cause(), nullptr);
}

TEST(Errors, ErrnoTextIsLowerCase) {
  EXPECT_EQ(platform::errnoText(EACCES), "permission denied");
  EXPECT_EQ(platform::errnoText(ENOTDIR), "not a directory");
  EXPECT_EQ(platform::syscallError("fcntl", EBADF).message(), "fcntl: bad file descriptor");
}

TEST(Errors, ResultCarriesError) {
  // The literal selects the std::string overload of fail, since it does not convert implicitly to
  // Error.
  auto f = []() -> platform::Result<int> { return platform::fail("nope"); };
  auto r = f();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "nope");
}
