/*
 * These tests cover four things: how option records are initialised, what the dot-path pattern
 * matches, what the tree walk finds, sweeps and logs, and what record a single source path gives.
 * The default exclusion list and the highlighter switch belong to the process, so an init in one
 * test can be seen in the next. Tests that compare the whole list therefore reset it first. The
 * Walk tests share a fixture that writes a small tree, then add links or files of their own before
 * walking it. Expected paths start with the directory as it was passed to the walk.
 */
#include "velmo/options.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "lib/highlight/highlight.hpp"
#include "velmo/testutil.hpp"
#include "velmo/velmo.hpp"

namespace velmo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Keeps the map's own iteration order, so a test that compares the result with ElementsAre also
// checks that order.
std::vector<std::string> keys(const FileMarkups& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

TEST(ConvertOptions, InitFillsRootAndIgnoresEmptyPatterns) {
  // Entries pile up over the initialisations of a process, so without this reset the exact
  // comparison below would depend on which tests ran earlier.
  testing::resetDefaultExcludes();
  ConvertOptions opts;
  opts.Exclude = {""};
  ASSERT_TRUE(opts.init());
  EXPECT_EQ(opts.Root, ".");
  EXPECT_TRUE(opts.excRE.empty());
  // The empty entry must leave no trace in either place. An empty pattern would match every path
  // and so exclude the whole tree.
  EXPECT_THAT(defaultExcludes(), ElementsAre(R"(.*\.adoc$)", R"(.*\.md$)", R"((^|/)\.)"));
}

TEST(ConvertOptions, InitAppendsTrimmedPatternsAndRootPattern) {
  testing::resetDefaultExcludes();
  ConvertOptions opts;
  opts.Root = "./site/";
  // Spaces and the tab around "drafts" are trimmed off. The second entry is blank after trimming
  // and is dropped, which leaves one compiled pattern.
  opts.Exclude = {"  drafts \t", " "};
  ASSERT_TRUE(opts.init());
  ASSERT_EQ(opts.excRE.size(), 1u);
  EXPECT_EQ(opts.excRE[0]->pattern(), "drafts");
  // "./site/" is cleaned to "site" before it is anchored, because the walk reports paths in that
  // cleaned form. The root's pattern takes the third place and the user's entry follows it.
  EXPECT_THAT(defaultExcludes(), ElementsAre(R"(.*\.adoc$)", R"(.*\.md$)", R"(^site/(.*/)?\.)", "drafts"));
  testing::resetDefaultExcludes();
}

TEST(ConvertOptions, InvalidPatternFailsTheOperationBeforeConverting) {
  test::TempDir dir;
  test::writeFile(dir / "a.md", "# A\n");
  Velmo v;
  ConvertOptions opts;
  opts.Root = dir.path();
  // An unclosed group does not compile in RE2, so init fails and Convert has to pass that failure
  // on.
  opts.Exclude = {"("};
  auto r = v.Convert(opts);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("Convert: ConvertOptions.init: "));
  EXPECT_THAT(r.error().message(), HasSubstr("missing )"));
  // a.md would have become a.html, so its absence shows that the patterns are compiled before a
  // page is written.
  EXPECT_FALSE(std::filesystem::exists(dir / "a.html"));
  testing::resetDefaultExcludes();
}

// -highlight=false reaches the highlighter when the operation starts.
TEST(ConvertOptions, InitSwitchesTheHighlighterForTheRun) {
  // The order matters: the switch is process-wide, so finishing with the enabled run leaves
  // highlighting on for later tests.
  ConvertOptions off;
  off.Highlight = false;
  ASSERT_TRUE(off.init());
  EXPECT_FALSE(highlight::Enabled());
  // Highlight is true by default, so a plain init must turn back on what the previous one turned
  // off.
  ConvertOptions on;
  ASSERT_TRUE(on.init());
  EXPECT_TRUE(highlight::Enabled());
}

TEST(EmbedOptions, InitFillsDefaults) {
  EmbedOptions opts;
  ASSERT_TRUE(opts.init());
  EXPECT_EQ(opts.Root, ".");
  EXPECT_EQ(opts.PackageName, "main");
  EXPECT_EQ(opts.VarName, "memFS");
  EXPECT_EQ(opts.GoFileName, "memfs_generate.go");
  // Defaults go only into empty fields; names set by the caller must survive init.
  EmbedOptions kept;
  kept.PackageName = "site";
  kept.GoFileName = "x.cpp";
  ASSERT_TRUE(kept.init());
  EXPECT_EQ(kept.PackageName, "site");
  EXPECT_EQ(kept.GoFileName, "x.cpp");
  testing::resetDefaultExcludes();
}

// The dot-path pattern must catch dot-named entries anywhere below the
// root, whatever the root, and nothing else.
TEST(DotPattern, MatchesDotEntriesBelowAnyRoot) {
  struct Case {
    std::string root, path;
    bool excluded;
  };
  const Case cases[] = {
      {".", ".git/config", true},
      {".", "sub/.env", true},
      {".", "a.html", false},
      {".", "sub/a.b.html", false},
      {"./", ".hidden", true},
      {"site", "site/.git/config", true},
      {"site", "site/a/.env", true},
      {"site", "site/a.html", false},
      {"./docs/", "docs/.x", true},
      {"../site", "../site/a.html", false},
      {"../site", "../site/.git/HEAD", true},
      {"a.b", "a.b/c.html", false},
      {"a.b", "axb/.x", false},
      {"/srv/www", "/srv/www/.env", true},
      {"/srv/www", "/srv/www/index.html", false},
      {"/", "/.env", true},
      {"/", "/etc/passwd", false},
  };
  for (const auto& c : cases) {
    // The RE2 constructor reports a bad pattern only through ok(), so that is checked before the
    // pattern is used for matching.
    auto re = std::make_shared<const RE2>(dotPattern(c.root));
    ASSERT_TRUE(re->ok()) << c.root;
    EXPECT_EQ(isExcluded(c.path, {re}), c.excluded) << c.root << " " << c.path << " " << dotPattern(c.root);
  }
}

// Writes nine files, of which six are sources the walk must return. The other three are an empty
// AsciiDoc file, an image and a file in a dot directory. GoogleTest makes a new fixture object for
// each test, so what one test adds to its tree does not reach another.
class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(dir / "Notes.ADOC", "= Notes\n");
    // Only directories are skipped for a leading dot. This file is still a source, while
    // .git/HEAD.md below is never reached.
    test::writeFile(dir / ".hidden.adoc", "= Hidden\n");
    test::writeFile(dir / "empty.adoc", "");
    test::writeFile(dir / "image.png", "png");
    test::writeFile(dir / ".git/HEAD.md", "# not visited\n");
    test::writeFile(dir / "guide/intro.md", "# Intro\n");
    test::writeFile(dir / "guide/deep/more.adoc", "= More\n");
    test::writeFile(dir / "drafts/a.adoc", "= A\n");
    test::writeFile(dir / "old-drafts.md", "# Old\n");
  }
  test::TempDir dir;

  // Builds the patterns directly, without the trimming and defaults of init, so a walk sees
  // exactly the patterns its test names.
  std::vector<Pattern> compile(std::vector<std::string> pats) {
    std::vector<Pattern> out;
    for (auto& p : pats) out.push_back(std::make_shared<const RE2>(p));
    return out;
  }
};

TEST_F(Walk, FindsNonEmptyMarkupAndSkipsDotDirectories) {
  auto files = listFileMarkups(dir.path(), {});
  ASSERT_TRUE(files) << files.error().message();
  const std::string d = dir.path();
  EXPECT_THAT(keys(*files), UnorderedElementsAre(d + "/Notes.ADOC", d + "/.hidden.adoc", d + "/guide/intro.md",
                                                 d + "/guide/deep/more.adoc", d + "/drafts/a.adoc",
                                                 d + "/old-drafts.md"));
  const auto& notes = files->at(d + "/Notes.ADOC");
  EXPECT_EQ(notes->kind, markupKindAdoc);
  EXPECT_EQ(notes->pathHTML, d + "/Notes.html");
  // "= Notes\n" is eight bytes long, so the record carries the real file's size.
  EXPECT_EQ(notes->info().size, 8);
}

TEST_F(Walk, AnEmptyMarkdownFileIsAPage) {
  // An empty file is left out only when it is AsciiDoc: blank.md must be listed while the
  // fixture's empty.adoc must not.
  test::writeFile(dir / "guide/blank.md", "");
  auto files = listFileMarkups(dir.path(), {});
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_THAT(keys(*files), ::testing::Contains(dir.path() + "/guide/blank.md"));
  EXPECT_THAT(keys(*files), ::testing::Not(::testing::Contains(dir.path() + "/empty.adoc")));
}

// What killed page writes left is removed by a walk asked to sweep, from
// the directories that hold sources only, and told by directory path.
TEST_F(Walk, SweepsStalePageTemporariesBesideSources) {
  // Another run's writer: its own, hours old (an older one is stale
  // whatever its process id says).
  const std::string writer = "-" + std::to_string(::getpid()) + "-";
  const std::filesystem::path top = dir.path();
  const std::filesystem::path guide = top / "guide" / (".intro.html.tmp" + writer + "1");
  const std::filesystem::path drafts = top / "drafts" / (".a.html.tmp" + writer + "2");
  const std::filesystem::path root = top / (".Notes.html.tmp" + writer + "3");
  // The images directory holds no source, so the sweep must leave it alone even though the file's
  // name and age fit.
  const std::filesystem::path noSource = top / "images" / (".x.html.tmp" + writer + "4");
  // This name has no ".html" before ".tmp", so it does not count as a page write although it lies
  // beside intro.md.
  const std::filesystem::path notPage = top / "guide" / (".notes.tmp" + writer + "5");
  for (const auto& p : {guide, drafts, root, noSource, notPage}) {
    test::writeFile(p.string(), "half");
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  }
  // Runs before the sweeping walk because that one deletes the files this check needs.
  ASSERT_TRUE(listFileMarkups(dir.path(), {}));
  EXPECT_TRUE(std::filesystem::exists(guide)) << "a walk not asked to sweep removes nothing";

  std::vector<std::string> swept;
  auto files = listFileMarkups(dir.path(), {}, &swept);
  ASSERT_TRUE(files) << files.error().message();
  // The order is that of the directories, the root, then drafts, then guide, and not the order in
  // which the files were written above.
  EXPECT_THAT(swept, ElementsAre(root.string(), drafts.string(), guide.string()));
  EXPECT_FALSE(std::filesystem::exists(guide));
  EXPECT_TRUE(std::filesystem::exists(noSource));
  EXPECT_TRUE(std::filesystem::exists(notPage));
  EXPECT_EQ(files->size(), 6u) << "the new files are not sources";
}

TEST_F(Walk, PatternsMatchAnywhereInThePath) {
  // The pattern is not anchored, so it drops both drafts/a.adoc and old-drafts.md and leaves four
  // of the six sources.
  auto files = listFileMarkups(dir.path(), compile({"drafts"}));
  ASSERT_TRUE(files);
  const std::string d = dir.path();
  EXPECT_THAT(keys(*files), UnorderedElementsAre(d + "/Notes.ADOC", d + "/.hidden.adoc", d + "/guide/intro.md",
                                                 d + "/guide/deep/more.adoc"));
}

TEST_F(Walk, PathsAreJoinedAndCleanedFromTheRoot) {
  // The working directory belongs to the whole process. It is restored before the first ASSERT,
  // since a failing ASSERT returns at once and would leave later tests in this directory.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // Paths below "." carry no "./" prefix, which is what lets a pattern anchored with "^guide"
  // match.
  auto files = listFileMarkups(".", compile({"^guide/deep"}));
  auto dotted = listFileMarkups("./guide/", {});
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(files);
  EXPECT_THAT(keys(*files),
              UnorderedElementsAre("Notes.ADOC", ".hidden.adoc", "guide/intro.md", "drafts/a.adoc", "old-drafts.md"));
  ASSERT_TRUE(dotted);
  EXPECT_THAT(keys(*dotted), UnorderedElementsAre("guide/intro.md", "guide/deep/more.adoc"));
}

TEST_F(Walk, FollowsSymbolicLinksWithoutLooping) {
  // Lies outside the walked tree, so its files can be found only through the links.
  test::TempDir other;
  test::writeFile(other / "linked.md", "# Linked\n");
  test::writeFile(other / "sub/inner.adoc", "= Inner\n");
  std::filesystem::create_symlink(other / "linked.md", dir / "alias.md");
  std::filesystem::create_symlink(other / "sub", dir / "linkdir");
  std::filesystem::create_symlink(dir.path(), dir / "guide/loop");     // back to the root
  // A relative target is resolved from the directory of the link, guide/deep, so "../.." is the
  // root of the tree again.
  std::filesystem::create_symlink("../..", dir / "guide/deep/up");     // back to an ancestor
  std::filesystem::create_symlink(dir / "missing.md", dir / "broken.md");
  test::LogCapture log;
  auto files = listFileMarkups(dir.path(), {});
  ASSERT_TRUE(files) << files.error().message();
  const std::string d = dir.path();
  // Linked files are listed under the path of the link, as in linkdir/inner.adoc, and not under
  // their place in the other directory.
  EXPECT_THAT(keys(*files), UnorderedElementsAre(d + "/Notes.ADOC", d + "/.hidden.adoc", d + "/guide/intro.md",
                                                 d + "/guide/deep/more.adoc", d + "/drafts/a.adoc",
                                                 d + "/old-drafts.md", d + "/alias.md", d + "/linkdir/inner.adoc"));
  // The link's record carries its target's information.
  EXPECT_EQ(files->at(d + "/alias.md")->info().size, 9);
  // A broken link is logged and passed over; the walk itself still succeeds.
  EXPECT_THAT(log.lines, ::testing::Contains(HasSubstr("listFileMarkups: stat " + d + "/broken.md")));
  EXPECT_THAT(log.lines, ::testing::Contains(HasSubstr(d + "/guide/loop")));
}

// A wide tree is looked at by several threads; what they find and what
// they log comes out the same on every walk.
TEST(WalkWide, EveryDirectoryOnceAndTheSameLogEachTime) {
  test::TempDir dir;
  std::vector<std::string> want;
  // Sixteen directories with three sources each make 48 expected paths. The broken link in each
  // adds one log line, hence the 16 lines checked below.
  for (int i = 0; i < 16; ++i) {
    std::string sub = dir / ("part" + std::to_string(i));
    for (const char* name : {"a.md", "b.adoc", "deeper/c.md"}) {
      test::writeFile(sub + "/" + name, "text\n");
      want.push_back(sub + "/" + name);
    }
    std::filesystem::create_symlink(sub + "/gone.md", sub + "/broken.md");
  }
  std::vector<std::vector<std::string>> logs;
  for (int run = 0; run < 2; ++run) {
    // Created anew in each run, so each entry of logs holds the lines of one walk.
    test::LogCapture log;
    auto files = listFileMarkups(dir.path(), {});
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_THAT(keys(*files), ::testing::UnorderedElementsAreArray(want));
    logs.push_back(log.lines);
  }
  EXPECT_EQ(logs[0].size(), 16u);
  // Comparing the vectors checks the order of the lines as well as their text.
  EXPECT_EQ(logs[0], logs[1]);
}

// Two sources of one page, in directories of several levels: one source
// is kept in each, and the warnings come after the walk in path order,
// not in the order the levels were looked at.
TEST(WalkCollisions, OneSourcePerPageWarnedInPathOrder) {
  test::TempDir dir;
  // In each pair the source kept is the one whose path sorts first: ".adoc" before ".md", and
  // "x.MD" before "x.md" since capitals come first in ASCII. a/z.md has no rival and must cause no
  // warning.
  for (const char* name : {"c.md", "c.adoc", "b/x.MD", "b/x.md", "a/deep/y.md", "a/deep/y.adoc", "a/z.md"}) {
    test::writeFile(dir / name, "= Text\n");
  }
  test::LogCapture log;
  auto files = listFileMarkups(dir.path(), {});
  ASSERT_TRUE(files) << files.error().message();
  const std::string d = dir.path();
  EXPECT_THAT(keys(*files), ElementsAre(d + "/a/deep/y.adoc", d + "/a/z.md", d + "/b/x.MD", d + "/c.adoc"));
  auto warning = [&](const std::string& kept, const std::string& dropped, const std::string& page) {
    return "listFileMarkups: " + d + kept + " and " + d + dropped + " both make " + d + page + "; converting " + d +
           kept + ", leaving out " + d + dropped;
  };
  EXPECT_THAT(log.lines, ElementsAre(warning("/a/deep/y.adoc", "/a/deep/y.md", "/a/deep/y.html"),
                                     warning("/b/x.MD", "/b/x.md", "/b/x.html"),
                                     warning("/c.adoc", "/c.md", "/c.html")));
}

TEST(WalkRoot, MissingRootIsLoggedAndEmpty) {
  test::TempDir dir;
  test::LogCapture log;
  auto files = listFileMarkups(dir / "nope", {});
  // A root that cannot be opened is not an error of the call: the result holds an empty map and
  // the cause is found only in the log.
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "listFileMarkups: open " + (dir / "nope") + ": no such file or directory");
}

TEST(FileMarkupTest, PageAndKindFromTheName) {
  struct Case {
    std::string path, html;
    int kind;
  };
  // Only the last extension is replaced, so "a.tar.Md" gives "a.tar.html". The dot in
  // "v1.2/README" belongs to the directory, so ".html" is appended to the name.
  const Case cases[] = {
      {"docs/a.md", "docs/a.html", markupKindMarkdown},
      {"docs/Guide.ADOC", "docs/Guide.html", markupKindAdoc},
      {"README", "README.html", markupKindOther},
      {"v1.2/README", "v1.2/README.html", markupKindOther},
      {"a.tar.Md", "a.tar.html", markupKindMarkdown},
  };
  // With the information passed in, the paths in the table need not exist. With a null pointer the
  // path is looked up, as the next test shows.
  FileInfo info;
  info.size = 3;
  for (const auto& c : cases) {
    auto fm = NewFileMarkup(c.path, &info);
    ASSERT_TRUE(fm) << c.path;
    EXPECT_EQ((*fm)->pathHTML, c.html) << c.path;
    EXPECT_EQ((*fm)->kind, c.kind) << c.path;
    EXPECT_EQ((*fm)->info().size, 3);
  }
}

TEST(FileMarkupTest, Errors) {
  auto empty = NewFileMarkup("", nullptr);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "NewFileMarkup: empty path");
  auto missing = NewFileMarkup("/nonexistent/x.md", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), ::testing::StartsWith("NewFileMarkup: stat /nonexistent/x.md: "));
  // The wrapped error still answers to its system cause, so callers can test for it without
  // reading the message.
  EXPECT_TRUE(platform::is(missing.error(), std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace velmo
