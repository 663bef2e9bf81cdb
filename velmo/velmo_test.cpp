/*
 * Runs GoEmbed and Convert on a small site in a temporary directory and checks the generated Go
 * source, the pages written beside their Markdown sources, and the error texts. The fixture makes
 * that directory the working directory, so the relative paths in the options resolve inside it and
 * show up in the output as given.
 */
#include "velmo/velmo.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "velmo/testutil.hpp"

namespace velmo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

class Embed : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::resetDefaultExcludes();
    test::writeFile(dir / "site/index.md", "---\ntitle: Home\n---\nWelcome\n");
    test::writeFile(dir / "site/img/logo.txt", "logo");
    test::writeFile(dir / "site/.env", "SECRET=1");
    test::writeFile(dir / "site/.git/config", "[core]");
    test::writeFile(dir / "page.gohtml", "<h1>{{.Title}}</h1>{{.Body}}");
    cwd = fs::current_path();
    // The working directory belongs to the whole process, so the old one is saved first and two of
    // these tests cannot share a process at the same time.
    fs::current_path(dir.path());
  }
  void TearDown() override {
    // The dir member is destroyed only after TearDown, so the process has left the directory by
    // then.
    fs::current_path(cwd);
    testing::resetDefaultExcludes();
  }
  test::TempDir dir;
  fs::path cwd;
};

TEST_F(Embed, WithoutTemplate) {
  EmbedOptions opts;
  opts.Root = "site";
  opts.Exclude = {""};
  opts.GoFileName = "out.go";
  opts.PackageName = "docs";
  Velmo v;
  auto r = v.GoEmbed(opts);
  ASSERT_TRUE(r) << r.error().message();
  std::string out = test::readFile(dir / "out.go");
  EXPECT_THAT(out, HasSubstr("package docs\n"));
  EXPECT_THAT(out, HasSubstr("\"/index.html\""));
  EXPECT_THAT(out, HasSubstr("\"/img/logo.txt\""));
  // Sources, dot files and dot directories stay out; no template entry.
  EXPECT_THAT(out, Not(HasSubstr("\"/index.md\"")));
  EXPECT_THAT(out, Not(HasSubstr(".env")));
  EXPECT_THAT(out, Not(HasSubstr("/.git")));
  EXPECT_THAT(out, Not(HasSubstr("_internal")));
  // The pattern needs a dot right after a slash: it matches site/.env and site/.git/config, but
  // not site/img/logo.txt.
  EXPECT_THAT(out, HasSubstr(R"(`^site/(.*/)?\.`)"));
  EXPECT_THAT(test::readFile(dir / "site/index.html"), HasSubstr("<div class=\"container\">\n<p>Welcome</p>"));
}

TEST_F(Embed, WithTemplateEmbedsItAndRewritesPagesWhenItIsNewer) {
  EmbedOptions opts;
  opts.Root = "site";
  opts.HTMLTemplate = "page.gohtml";
  opts.GoFileName = "out.go";
  Velmo v;
  auto r = v.GoEmbed(opts);
  ASSERT_TRUE(r) << r.error().message();
  std::string out = test::readFile(dir / "out.go");
  EXPECT_THAT(out, HasSubstr("Path:        \"_internal/.template\""));
  EXPECT_THAT(out, HasSubstr("SysPath:     \"page.gohtml\""));
  EXPECT_EQ(test::readFile(dir / "site/index.html"), "<h1>Home</h1><p>Welcome</p>\n");

  // The page is up to date; a template newer than the output forces it.
  test::writeFile(dir / "site/index.html", "stale");
  // The page (1.9e9) is newer than its source (1.0e9), so those two times alone would leave
  // "stale" in place. Only the template (1.6e9) against out.go (1.5e9) calls for the rewrite.
  test::setTime(dir / "site/index.html", 1'900'000'000);
  test::setTime(dir / "site/index.md", 1'000'000'000);
  test::setTime(dir / "out.go", 1'500'000'000);
  test::setTime(dir / "page.gohtml", 1'600'000'000);
  Velmo again;
  ASSERT_TRUE(again.GoEmbed(opts));
  EXPECT_EQ(test::readFile(dir / "site/index.html"), "<h1>Home</h1><p>Welcome</p>\n");
}

TEST_F(Embed, Errors) {
  EmbedOptions bad;
  bad.Root = "site";
  // The group is never closed, so the pattern cannot compile.
  bad.Exclude = {"a("};
  auto r = Velmo().GoEmbed(bad);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("GoEmbed: ConvertOptions.init: "));

  EmbedOptions unwritable;
  unwritable.Root = "site";
  unwritable.GoFileName = "no/such/dir/out.go";
  auto w = Velmo().GoEmbed(unwritable);
  ASSERT_FALSE(w);
  EXPECT_THAT(w.error().message(), ::testing::StartsWith("GoEmbed: GoEmbed: "));
  // The error code must survive the wrapping that adds the prefixes.
  EXPECT_TRUE(platform::is(w.error(), std::errc::no_such_file_or_directory));
}

TEST(ConvertOp, MissingRootFails) {
  test::TempDir dir;
  ConvertOptions opts;
  opts.Root = dir / "missing";
  auto r = Velmo().Convert(opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Convert: stat " + (dir / "missing") + ": no such file or directory");
  test::writeFile(dir / "file.md", "# A\n");
  opts.Root = dir / "file.md";
  EmbedOptions eopts;
  // Assigns only the ConvertOptions part; the fields EmbedOptions adds keep their defaults.
  static_cast<ConvertOptions&>(eopts) = opts;
  auto f = Velmo().GoEmbed(eopts);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "GoEmbed: " + (dir / "file.md") + ": not a directory");
  // This test does not use the fixture, so it resets the excludes itself.
  testing::resetDefaultExcludes();
}

}  // namespace
}  // namespace velmo
