/*
 * Checks both uses of the record: the JSON text it yields, and its passage through platform errors
 * and back by As.
 */
#include "lib/errors/errors.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace lib::errors {
namespace {

TEST(E, MarshalJSONLeavesOutEmptyMembersAndEscapes) {
  struct Case {
    E e;
    std::string want;
  } cases[] = {
      {New(500, "ERR_INTERNAL", "internal server error"),
       R"({"message":"internal server error","name":"ERR_INTERNAL","code":500})"},
      {New(404, "", "not found"), R"({"message":"not found","code":404})"},
      {New(0, "", ""), "{}"},
      {New(0, "N", ""), R"({"name":"N"})"},
      {New(400, "", "a<b>&\"c\"\\\n\x01"), R"({"message":"a\u003cb\u003e\u0026\"c\"\\\n\u0001","code":400})"},
      {New(0, "", "caf\xc3\xa9 \xff"), "{\"message\":\"caf\xc3\xa9 \\ufffd\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.MarshalJSON(), c.want);
}

TEST(E, ErrorValueCarriesRecordAndCause) {
  // ENOENT enters only here, so the no_such_file_or_directory match below has to come through the
  // wrapped cause, not from the record's own 404.
  platform::Error missing = platform::pathError("open", "x", ENOENT);
  platform::Error err = Wrap(missing, 404, "ERR_NOT_FOUND", "not found").err();
  EXPECT_EQ(err.message(), "not found");
  EXPECT_TRUE(platform::is(err, std::errc::no_such_file_or_directory));

  // Found through any number of wrappings.
  platform::Error outer = platform::wrap("Call", platform::wrap("lookup", err));
  const E* e = As(outer);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, 404);
  EXPECT_EQ(e->Name, "ERR_NOT_FOUND");
  ASSERT_NE(e->Unwrap(), nullptr);
  EXPECT_EQ(e->Unwrap()->message(), "open x: no such file or directory");

  // missing was never given a record; being the cause of an error that has one does not make it
  // findable from here.
  EXPECT_EQ(As(missing), nullptr);
  EXPECT_TRUE(e->Is(New(404, "ERR_NOT_FOUND", "other text")));
  EXPECT_FALSE(e->Is(New(404, "ERR_OTHER", "not found")));
}

}  // namespace
}  // namespace lib::errors
