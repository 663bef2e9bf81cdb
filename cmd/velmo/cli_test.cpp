/*
 * Checks how parseArgs turns argument lists into Args, calling it directly without running a
 * command: the defaults, the accepted option spellings, and the point where options end.
 */
#include "cmd/velmo/cli.hpp"

#include <gtest/gtest.h>

namespace cmd {
namespace {

using namespace std::chrono_literals;

TEST(ParseArgs, Defaults) {
  Args a = parseArgs({"convert"});
  EXPECT_EQ(a.command, "convert");
  EXPECT_EQ(a.dir, ".");
  EXPECT_EQ(a.templateFile, "");
  EXPECT_EQ(a.out, "velmo_static.go");
  EXPECT_EQ(a.address, "127.0.0.1:6320");
  EXPECT_EQ(a.basePath, "");
  EXPECT_EQ(a.shutdownIdle, 0ns);
  EXPECT_EQ(a.packageName, "main");
  EXPECT_EQ(a.varName, "memFS");
  // No -exclude still gives one entry, an empty pattern, rather than an empty list.
  EXPECT_EQ(a.excludes(), std::vector<std::string>{""});
  EXPECT_TRUE(a.highlight);
}

TEST(ParseArgs, EveryOptionReachesItsField) {
  // Options end at the first positional argument, SERVE, so the later -template is ignored along
  // with its value and t.gohtml stays.
  Args a = parseArgs({"-template", "t.gohtml", "--out=o.go", "-address", "", "-base-path=/p", "-shutdown-idle",
                      "1m30s", "-exclude", "^drafts/", "-package-name", "site", "-var-name", "fs", "-highlight=false", "SERVE", "docs",
                      "ignored", "-template", "other"});
  EXPECT_EQ(a.command, "serve");
  EXPECT_EQ(a.dir, "docs");
  EXPECT_EQ(a.templateFile, "t.gohtml");
  EXPECT_EQ(a.out, "o.go");
  // An explicitly empty value replaces the default address.
  EXPECT_EQ(a.address, "");
  EXPECT_EQ(a.basePath, "/p");
  EXPECT_EQ(a.shutdownIdleText, "1m30s");
  // One minute plus thirty seconds: 60 + 30 = 90.
  EXPECT_EQ(a.shutdownIdle, 90s);
  EXPECT_EQ(a.excludes(), std::vector<std::string>{"^drafts/"});
  EXPECT_EQ(a.packageName, "site");
  EXPECT_EQ(a.varName, "fs");
  EXPECT_FALSE(a.highlight);
}

TEST(ParseArgs, OptionsAfterTheCommandAreLeftAlone) {
  Args a = parseArgs({"convert", "dir", "-template", "t.gohtml"});
  EXPECT_EQ(a.dir, "dir");
  EXPECT_EQ(a.templateFile, "");
  Args b = parseArgs({"Embed", ""});
  EXPECT_EQ(b.command, "embed");
  // An empty directory argument counts as absent.
  EXPECT_EQ(b.dir, ".");
  EXPECT_EQ(parseArgs({}).command, "");
}

}  // namespace
}  // namespace cmd
