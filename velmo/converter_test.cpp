#include "velmo/converter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "velmo/builtin.hpp"
#include "velmo/testutil.hpp"
#include "velmo/velmo.hpp"

namespace velmo {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Times in seconds after the epoch, all well before the built-in files'.
constexpr long T1 = 1'000'000'000, T2 = 1'100'000'000, T3 = 1'200'000'000;

FileMarkupPtr markup(const std::string& path) {
  auto fm = NewFileMarkup(path, nullptr);
  EXPECT_TRUE(fm) << path;
  return fm ? *fm : nullptr;
}

ConverterPtr converter(const std::string& tmpl = "") {
  auto c = NewConverter(tmpl);
  EXPECT_TRUE(c) << (c ? "" : c.error().message());
  return c ? *c : nullptr;
}

// A convert run of every page under dir on eight threads, all pages
// written: what was found, the converter, and the run's log lines.
struct parallelRun {
  FileMarkups files;
  ConverterPtr converter;
  std::vector<std::string> lines;
};

parallelRun convertOnEightThreads(const std::string& dir) {
  parallelRun run;
  auto files = listFileMarkups(dir, {});
  EXPECT_TRUE(files);
  if (!files) return run;
  run.files = std::move(*files);
  run.converter = converter();
  run.converter->setJobs(8);
  test::LogCapture log;
  run.converter->convertFileMarkups(run.files, true);
  run.lines = std::move(log.lines);
  return run;
}

class ShouldConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir / "a.md";
    page = dir / "a.html";
    tpl = dir / "page.gohtml";
    test::writeFile(src, "# A\n");
    test::writeFile(page, "<p>old</p>");
    test::writeFile(tpl, "<p>{{.Title}}</p>");
    test::setTime(src, T1);
    test::setTime(page, T2);
    test::setTime(tpl, T1);
  }
  test::TempDir dir;
  std::string src, page, tpl;
};

TEST_F(ShouldConvert, UpToDatePageIsKept) {
  auto c = converter(tpl);
  auto m = markup(src);
  EXPECT_FALSE(c->shouldConvert(*m, false));
  // Equal times never count as newer.
  test::setTime(src, T2);
  test::setTime(tpl, T2);
  EXPECT_FALSE(c->shouldConvert(*m, false));
}

TEST_F(ShouldConvert, EmptyPageIsRewrittenThoughNewer) {
  auto c = converter(tpl);
  auto m = markup(src);
  test::writeFile(page, "");
  test::setTime(page, T2);
  EXPECT_TRUE(c->shouldConvert(*m, false));
}

TEST_F(ShouldConvert, MissingPageIsWrittenEvenWithoutSource) {
  auto c = converter();
  auto m = markup(src);
  fs::remove(page);
  fs::remove(src);
  EXPECT_TRUE(c->shouldConvert(*m, false));
  auto r = c->ToHTMLFile(*m);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("ToHTMLFile: markdownToHTML: open " + src));
}

TEST_F(ShouldConvert, NewerTemplateRewritesAndIsRemembered) {
  auto c = converter(tpl);
  auto m = markup(src);
  test::setTime(tpl, T3);
  EXPECT_TRUE(c->shouldConvert(*m, false));
  EXPECT_EQ(c->htmlTemplateModtime(), platform::os::timeFromUnix(T3, 0));
}

TEST_F(ShouldConvert, DeletedTemplateRewritesEveryPage) {
  auto c = converter(tpl);
  auto m = markup(src);
  fs::remove(tpl);
  EXPECT_TRUE(c->shouldConvert(*m, false));
  EXPECT_TRUE(c->shouldConvert(*m, false));
  EXPECT_EQ(c->htmlTemplate(), tpl);
}

TEST_F(ShouldConvert, NewerOrResizedSourceRewritesAndUpdatesInfo) {
  auto c = converter();
  auto m = markup(src);
  test::setTime(src, T3);
  EXPECT_TRUE(c->shouldConvert(*m, false));
  EXPECT_EQ(m->info().modTime, platform::os::timeFromUnix(T3, 0));

  // Same (older) time as before, different size.
  auto n = markup(src);
  test::writeFile(src, "# A longer title\n");
  test::setTime(src, T1);
  EXPECT_TRUE(c->shouldConvert(*n, false));
  EXPECT_EQ(n->info().size, 17);
  EXPECT_FALSE(c->shouldConvert(*n, false));
}

// An included file newer than the page makes it out of date: in a fresh
// run (the files found by reading the source, nested ones included) and
// after the page was written (the files the engine recorded).
TEST_F(ShouldConvert, NewerIncludedFileRewrites) {
  const std::string doc = dir / "b.adoc", part = dir / "parts/part.adoc", deep = dir / "parts/deep.txt";
  test::writeFile(doc, "= B\n\ninclude::parts/part.adoc[]\n");
  test::writeFile(part, "include::deep.txt[]\n");
  test::writeFile(deep, "deep text\n");
  for (const auto& f : {doc, part, deep}) test::setTime(f, T1);
  auto c = converter();
  auto m = markup(doc);
  ASSERT_TRUE(c->ToHTMLFile(*m));
  test::setTime(dir / "b.html", T2);
  EXPECT_FALSE(c->shouldConvert(*m, false));
  test::setTime(part, T3);
  EXPECT_TRUE(c->shouldConvert(*m, false));  // from the record
  test::setTime(part, T1);

  auto fresh = markup(doc);  // a new run knows nothing of the last one
  test::setTime(deep, T1);
  EXPECT_FALSE(c->shouldConvert(*fresh, false));
  test::setTime(deep, T3);
  EXPECT_TRUE(c->shouldConvert(*fresh, false));
}

// A pipe among the included files is neither read by the engine nor by
// the check, which would wait for a writer; its time still counts.
TEST_F(ShouldConvert, IncludedPipeIsNotWaitedFor) {
  const std::string doc = dir / "c.adoc", pipe = dir / "pipe.adoc";
  test::writeFile(doc, "= C\n\ninclude::pipe.adoc[]\n");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const auto& f : {doc, pipe}) test::setTime(f, T1);
  auto c = converter();
  ASSERT_TRUE(c->ToHTMLFile(*markup(doc)));
  test::setTime(dir / "c.html", T2);
  EXPECT_FALSE(c->shouldConvert(*markup(doc), false));
  test::setTime(pipe, T3);
  EXPECT_TRUE(c->shouldConvert(*markup(doc), false));
}

TEST_F(ShouldConvert, MissingSourceWithPageIsKept) {
  auto c = converter();
  auto m = markup(src);
  fs::remove(src);
  EXPECT_FALSE(c->shouldConvert(*m, false));
}

TEST_F(ShouldConvert, DevelopmentComparesWithTheBuiltinFiles) {
  auto c = converter(tpl);
  auto m = markup(src);
  // The page (2004) is older than the built-in files.
  EXPECT_FALSE(c->shouldConvert(*m, false));
  EXPECT_TRUE(c->shouldConvert(*m, true));
  // The built-in template then replaces the user's.
  ASSERT_TRUE(c->ToHTMLFile(*m));
  EXPECT_THAT(test::readFile(page), HasSubstr("class=\"topbar\""));
  // A page newer than the built-in files is kept in development too.
  test::setTime(page, 4'000'000'000);
  EXPECT_FALSE(c->shouldConvert(*m, true));
}

TEST(NewConverterTest, TemplatePathIsCleaned) {
  test::TempDir dir;
  test::writeFile(dir / "layout/page.gohtml", "{{.Body}}");
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  auto c = NewConverter("./layout//page.gohtml");
  fs::current_path(cwd);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->htmlTemplate(), "layout/page.gohtml");
  EXPECT_EQ(converter()->htmlTemplate(), "");
}

TEST(NewConverterTest, Errors) {
  test::TempDir dir;
  auto missing = NewConverter(dir / "none.gohtml");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("NewConverter: stat "));
  EXPECT_TRUE(platform::is(missing.error(), std::errc::no_such_file_or_directory));

  test::writeFile(dir / "bad.gohtml", "<p>{{.Title</p>");
  auto bad = NewConverter(dir / "bad.gohtml");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), StartsWith("NewConverter: template: "));
}

TEST(ConvertTest, TemplateSyntaxErrorFailsBeforeAnyPageIsWritten) {
  test::TempDir dir;
  test::writeFile(dir / "a.md", "# A\n");
  test::writeFile(dir / "sub/b.md", "# B\n");
  test::writeFile(dir / "bad.gohtml", "{{if .Title}}unclosed");
  Velmo v;
  ConvertOptions opts;
  opts.Root = dir.path();
  opts.HTMLTemplate = dir / "bad.gohtml";
  auto r = v.Convert(opts);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("Convert: NewConverter: template: "));
  EXPECT_FALSE(fs::exists(dir / "a.html"));
  EXPECT_FALSE(fs::exists(dir / "sub/b.html"));
  testing::resetDefaultExcludes();
}

TEST(ToHTMLFileTest, FailingTemplateLeavesThePreviousPage) {
  test::TempDir dir;
  test::writeFile(dir / "a.md", "# A\n");
  test::writeFile(dir / "a.html", "the good page");
  test::writeFile(dir / "t.gohtml", "<p>{{index .Styles 3}}</p>{{.Body}}");
  auto c = converter(dir / "t.gohtml");
  auto m = markup(dir / "a.md");
  auto r = c->ToHTMLFile(*m);
  ASSERT_FALSE(r);
  // The page being rendered and the template file are both named.
  EXPECT_THAT(r.error().message(), StartsWith("ToHTMLFile: " + (dir / "a.md") + ": template: t.gohtml:1:"));
  EXPECT_EQ(test::readFile(dir / "a.html"), "the good page");
}

TEST(ToHTMLFileTest, UserTemplateSeesThePageModel) {
  test::TempDir dir;
  test::writeFile(dir / "a.md", "---\ntitle: T <1>\nstylesheet: s.css, false\nauthor: Me\n---\nHi *there*\n");
  test::writeFile(dir / "t.gohtml",
                  "<title>{{.Title}}</title>{{range .Styles}}[{{.}}]{{end}}"
                  "{{range $k, $v := .Metadata}}{{$k}}={{$v}};{{end}}css={{len .EmbeddedCSS}}\n{{.Body}}");
  auto c = converter(dir / "t.gohtml");
  ASSERT_TRUE(c->ToHTMLFile(*markup(dir / "a.md")));
  EXPECT_EQ(test::readFile(dir / "a.html"),
            "<title>T &lt;1&gt;</title>[s.css]author=Me;css=0\n<p>Hi <em>there</em></p>\n");
}

TEST(ToHTMLFileTest, BuiltinTemplateOutput) {
  test::TempDir dir;
  test::writeFile(dir / "a.md",
                  "---\ntitle: Guide & more\ndescription: All \"about\" it\nkeywords: a, b\nauthor: Me\n"
                  "stylesheet: x.css\n---\n# Hello\n");
  auto c = converter();
  ASSERT_TRUE(c->ToHTMLFile(*markup(dir / "a.md")));
  auto css = lookupBuiltin("/velmo.css");
  auto js = lookupBuiltin("/search.js");
  ASSERT_TRUE(css && js);
  const std::string want =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"description\" content=\"All &#34;about&#34; it\">\n"
      "<meta name=\"keywords\" content=\"a, b\">\n"
      "<title>Guide &amp; more</title>\n"
      "<style>\n" + css->content + "\n</style>\n"
      "<link rel=\"stylesheet\" href=\"x.css\">\n"
      "</head>\n<body>\n"
      "<div class=\"topbar\" role=\"banner\">\n"
      "<a class=\"item title\" href=\"/\">Guide &amp; more</a>\n"
      "<form class=\"item search\" action=\"/_internal/search\" method=\"get\" role=\"search\">\n"
      "<input type=\"search\" name=\"q\" value=\"\" placeholder=\"Search\" aria-label=\"Search\" autocomplete=\"off\">\n"
      "</form>\n</div>\n"
      "<div class=\"page\" role=\"main\" data-velmo-content>\n<div class=\"container\">\n"
      "<h1 id=\"hello\">Hello<a class=\"anchor\" href=\"#hello\" aria-label=\"Anchor for hello\"></a></h1>\n\n"
      "</div>\n</div>\n"
      "<div class=\"footer\" role=\"contentinfo\">\n"
      "Made with <a href=\"https://velmo.dev/\">velmo</a>, the site tool for AsciiDoc and Markdown.\n"
      "</div>\n<script>\n" + js->content + "\n</script>\n</body>\n</html>\n\n";
  std::string got = test::readFile(dir / "a.html");
  // The licence comments of the template are not part of the page, which
  // begins with its doctype.
  EXPECT_TRUE(got == want) << got;
}

TEST(ConvertFileMarkupsTest, LogsEachPageAndEachFailure) {
  test::TempDir dir;
  test::writeFile(dir / "a.md", "# A\n");
  test::writeFile(dir / "b.adoc", "= B\n");
  test::setTime(dir / "a.md", T1);
  auto files = listFileMarkups(dir.path(), {});
  ASSERT_TRUE(files);
  auto c = converter();
  test::LogCapture log;
  c->convertFileMarkups(*files, false);
  EXPECT_THAT(log.lines, Contains("convertFileMarkups: converting " + (dir / "a.md")));
  EXPECT_THAT(log.lines, Contains("convertFileMarkups: converting " + (dir / "b.adoc")));
  EXPECT_TRUE(fs::exists(dir / "a.html"));
  // Nothing is out of date on the second run; force rewrites everything.
  log.lines.clear();
  c->convertFileMarkups(*files, false);
  EXPECT_THAT(log.lines, ::testing::Not(Contains(HasSubstr("converting"))));
  c->convertFileMarkups(*files, true);
  EXPECT_THAT(log.lines, Contains("convertFileMarkups: converting " + (dir / "a.md")));
}

// Pages converted on several threads: the log reads in the order of the
// files whatever order the threads finish in, a page that cannot be
// written is logged and the others are still written, and one thread
// gives the same log.
TEST(ConvertFileMarkupsTest, ThreadsLogInFileOrderAndFailuresStopNothing) {
  test::TempDir dir;
  std::vector<::testing::Matcher<std::string>> want;
  const std::string big(200'000, 'x');
  for (int i = 0; i < 48; ++i) {
    // Large pages come first in the walk, so later ones finish before them.
    const std::string name = std::string(i < 10 ? "p0" : "p") + std::to_string(i);
    test::writeFile(dir / (name + (i % 2 ? ".adoc" : ".md")), i < 4 ? "# A\n\n" + big + "\n" : "# A\n");
    const std::string src = dir / (name + (i % 2 ? ".adoc" : ".md"));
    if (i % 7 == 3) {
      fs::create_directory(dir / (name + ".html"));  // the page cannot be written
      want.push_back(::testing::AllOf(StartsWith("convertFileMarkups: ToHTMLFile: "), HasSubstr(name + ".html")));
    } else {
      want.push_back("convertFileMarkups: converting " + src);
    }
  }
  auto files = listFileMarkups(dir.path(), {});
  ASSERT_TRUE(files);
  for (std::size_t jobs : {8u, 1u}) {
    SCOPED_TRACE(jobs);
    auto c = converter();
    c->setJobs(jobs);
    test::LogCapture log;
    c->convertFileMarkups(*files, true);
    EXPECT_THAT(log.lines, ::testing::ElementsAreArray(want));
    EXPECT_THAT(test::readFile(dir / "p00.html"), HasSubstr(big));
    EXPECT_TRUE(fs::is_regular_file(dir / "p47.html"));
  }
}

// Pages whose code is in languages not yet highlighted in this process:
// the first thread to need one compiles it, and the others that need it
// convert further pages meanwhile (from inside their own conversion).
// Every page comes out as one conversion alone makes it, each once, and
// the log in file order.
TEST(ConvertFileMarkupsTest, PagesConvertedWhileALanguageCompilesComeOutTheSame) {
  test::TempDir dir;
  const char* langs[] = {"cpp", "rust", "python", "java"};
  std::vector<std::string> want;
  for (int i = 0; i < 60; ++i) {
    const std::string name = dir / ("p" + std::to_string(100 + i));
    const char* lang = langs[i % 4];
    if (i % 10 == 5) {
      // AsciiDoc pages between them, with a table around their code.
      test::writeFile(name + ".adoc", "= Page " + std::to_string(i) + "\n\n|===\na|\n[source," + lang +
                                           "]\n----\nint x = " + std::to_string(i) + ";\n----\n|===\n");
      want.push_back("convertFileMarkups: converting " + name + ".adoc");
      continue;
    }
    test::writeFile(name + ".md", "# Page " + std::to_string(i) + "\n\n| a |\n|---|\n| b |\n\n```" + lang +
                                      "\nint x = " + std::to_string(i) + ";\n```\n\n```" + langs[(i + 1) % 4] +
                                      "\nlet y = 1;\n```\n");
    want.push_back("convertFileMarkups: converting " + name + ".md");
  }
  const parallelRun run = convertOnEightThreads(dir.path());
  EXPECT_EQ(run.lines, want);
  for (const auto& [path, markup] : run.files) {
    auto alone = run.converter->renderPage(*markup);
    ASSERT_TRUE(alone) << path;
    EXPECT_EQ(test::readFile(markup->pathHTML), *alone) << path;
    EXPECT_THAT(*alone, HasSubstr("<span class=\"hl-")) << path;
  }
}

// Markdown pages converted on several threads each keep their extension
// syntax: the parser's table of inline syntax characters is shared, and a
// parse finishing on one thread must not take it from one running on
// another.
TEST(ConvertFileMarkupsTest, MarkdownExtensionsSurviveParallelPages) {
  test::TempDir dir;
  std::string body;
  for (int i = 0; i < 400; ++i) body += "Some *text* and ~~old~~ words, see www.example.com now.\n\n";
  for (int i = 0; i < 32; ++i) test::writeFile(dir / ("p" + std::to_string(i) + ".md"), "# A\n\n" + body + "~~last~~\n");
  const parallelRun run = convertOnEightThreads(dir.path());
  ASSERT_EQ(run.files.size(), 32u);
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(test::readFile(dir / ("p" + std::to_string(i) + ".html")), HasSubstr("<p><del>last</del></p>"));
  }
}

// The walk looks at each page while it has the directory open; the check
// that follows decides from that look exactly as it would from the files.
TEST(ConvertFileMarkupsTest, DecidesFromWhatTheWalkSaw) {
  test::TempDir dir;
  for (const char* name : {"new.md", "old.md", "kept.md"}) test::writeFile(dir / name, "# A\n");
  test::writeFile(dir / "old.html", "<p>old</p>");
  test::writeFile(dir / "kept.html", "<p>kept</p>");
  test::setTime(dir / "old.md", T2);
  test::setTime(dir / "old.html", T1);
  test::setTime(dir / "kept.md", T1);
  test::setTime(dir / "kept.html", T2);
  auto files = listFileMarkups(dir.path(), {});
  ASSERT_TRUE(files);
  auto c = converter();
  EXPECT_TRUE(c->shouldConvert(*files->at(dir / "new.md"), false));  // no page yet
  EXPECT_TRUE(c->shouldConvert(*files->at(dir / "old.md"), false));  // page older than its source
  EXPECT_FALSE(c->shouldConvert(*files->at(dir / "kept.md"), false));
  // The look is used once; later checks read the files again.
  test::setTime(dir / "kept.md", T3);
  EXPECT_TRUE(c->shouldConvert(*files->at(dir / "kept.md"), false));
}

// An AsciiDoc page through the engine: body, title and attribute entries
// reach the page model and the built-in template.
TEST(AdocPageTest, EngineFillsThePageModel) {
  test::TempDir dir;
  test::writeFile(dir / "a.adoc", "= The Title\nAnn Lee; Bo Chen\n:description: About it\n\nHello *world*.\n");
  test::writeFile(dir / "b.adoc", "= B\n:stylesheet: print.css\n\nText.\n");
  test::writeFile(dir / "c.adoc", "= C\n:stylesheet!:\n\nText.\n");
  test::writeFile(dir / "d.adoc", "= User's guide & <notes> =\n\nText.\n");
  auto c = converter();
  auto a = adocToHTML(*markup(dir / "a.adoc"));
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->Title, "The Title");
  EXPECT_THAT(a->rawBody, HasSubstr("<strong>world</strong>"));
  EXPECT_EQ(a->Metadata["author"], "Ann Lee, Bo Chen");
  EXPECT_EQ(a->Metadata["description"], "About it");
  EXPECT_FALSE(a->EmbeddedCSS.empty());
  EXPECT_TRUE(a->Styles.empty());
  EXPECT_EQ(a->Metadata.count("stylesheet"), 0u);

  auto b = adocToHTML(*markup(dir / "b.adoc"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Styles, std::vector<std::string>{"print.css"});
  EXPECT_TRUE(b->EmbeddedCSS.empty());
  auto cc = adocToHTML(*markup(dir / "c.adoc"));
  ASSERT_TRUE(cc);
  EXPECT_TRUE(cc->Styles.empty());
  EXPECT_TRUE(cc->EmbeddedCSS.empty());

  ASSERT_TRUE(c->ToHTMLFile(*markup(dir / "a.adoc")));
  std::string page = test::readFile(dir / "a.html");
  EXPECT_THAT(page, HasSubstr("<meta name=\"description\" content=\"About it\">\n<meta name=\"generator\" content=\""));
  EXPECT_THAT(page, HasSubstr("<title>The Title</title>"));

  // The title is escaped once, by the template, and a closing run of marks
  // ("= Title =") is no part of it.
  ASSERT_TRUE(c->ToHTMLFile(*markup(dir / "d.adoc")));
  EXPECT_THAT(test::readFile(dir / "d.html"),
              HasSubstr("<title>User\u2019s guide &amp; &lt;notes&gt;</title>"));

  FileInfo info;
  info.size = 1;
  auto gone = NewFileMarkup(dir / "gone.adoc", &info);
  ASSERT_TRUE(gone);
  auto missing = adocToHTML(**gone);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("adocToHTML: "));
  EXPECT_TRUE(platform::is(missing.error(), std::errc::no_such_file_or_directory));
}

TEST(SetTemplateTest, ReplacesOnlyOnSuccess) {
  test::TempDir dir;
  test::writeFile(dir / "a.md", "# A\n");
  test::writeFile(dir / "one.gohtml", "one {{.Title}}");
  test::writeFile(dir / "bad.gohtml", "{{end}}");
  auto c = converter();
  auto m = markup(dir / "a.md");
  ASSERT_TRUE(c->SetHTMLTemplateFile(dir / "one.gohtml"));
  EXPECT_EQ(c->htmlTemplate(), dir / "one.gohtml");
  ASSERT_TRUE(c->ToHTMLFile(*m));
  EXPECT_EQ(test::readFile(dir / "a.html"), "one ");

  auto bad = c->SetHTMLTemplateFile(dir / "bad.gohtml");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), StartsWith("template: bad.gohtml:"));
  EXPECT_EQ(c->htmlTemplate(), dir / "one.gohtml");
  ASSERT_TRUE(c->ToHTMLFile(*m));
  EXPECT_EQ(test::readFile(dir / "a.html"), "one ");

  ASSERT_TRUE(c->htmlTemplateUseInternal());
  EXPECT_EQ(c->htmlTemplate(), dir / "one.gohtml");
  ASSERT_TRUE(c->ToHTMLFile(*m));
  EXPECT_THAT(test::readFile(dir / "a.html"), HasSubstr("<div class=\"container\">\n<h1 id=\"a\">A<a class=\"anchor\""));
}

// Pages written from several threads while another thread keeps replacing
// the page template: every page is whole and made by one of the templates.
TEST(ConverterThreads, TemplateReplacedWhilePagesAreWritten) {
  test::TempDir dir;
  test::writeFile(dir / "one.gohtml", "one:{{.Title}}:{{.Body}}");
  test::writeFile(dir / "two.gohtml", "two:{{.Title}}:{{.Body}}");
  constexpr int files = 8;
  std::vector<FileMarkupPtr> markups;
  for (int i = 0; i < files; ++i) {
    std::string src = dir / ("p" + std::to_string(i) + ".md");
    test::writeFile(src, "---\ntitle: T" + std::to_string(i) + "\n---\nbody\n");
    markups.push_back(markup(src));
  }
  auto c = converter(dir / "one.gohtml");
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (int n = 0; !done; ++n) {
      ASSERT_TRUE(c->SetHTMLTemplateFile(dir / (n % 2 ? "one.gohtml" : "two.gohtml")));
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 25; ++round) {
        auto& m = *markups[(w + round) % files];
        c->shouldConvert(m, false);
        if (!c->ToHTMLFile(m)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  swapper.join();
  EXPECT_EQ(failures, 0);
  for (int i = 0; i < files; ++i) {
    std::string page = test::readFile(dir / ("p" + std::to_string(i) + ".html"));
    std::string tail = ":T" + std::to_string(i) + ":<p>body</p>\n";
    EXPECT_TRUE(page == "one" + tail || page == "two" + tail) << page;
  }
}

// A template carried by an embedded file system is parsed into the page
// template and replaces the built-in body.
TEST(SetTemplateTest, ParsedTextReplacesTheBuiltinBody) {
  test::TempDir dir;
  test::writeFile(dir / "a.md", "---\ntitle: T\n---\nx\n");
  auto c = converter();
  ASSERT_TRUE(c->parseHTMLTemplate("<b>{{.Title}}</b>{{template \"x\"}}{{define \"x\"}}!{{end}}"));
  ASSERT_TRUE(c->ToHTMLFile(*markup(dir / "a.md")));
  EXPECT_EQ(test::readFile(dir / "a.html"), "<b>T</b>!");
  EXPECT_FALSE(c->parseHTMLTemplate("{{if}}"));
}

TEST(IsHTMLTemplateNewerTest, ComparesTemplateWithOutput) {
  test::TempDir dir;
  test::writeFile(dir / "t.gohtml", "x");
  test::writeFile(dir / "out.go", "y");
  EmbedOptions opts;
  auto newer = [&] {
    auto r = isHTMLTemplateNewer(opts);
    EXPECT_TRUE(r) << r.error().message();
    return r && *r;
  };
  EXPECT_FALSE(newer());
  opts.HTMLTemplate = dir / "t.gohtml";
  EXPECT_FALSE(newer());  // no output file named
  opts.GoFileName = dir / "none.go";
  EXPECT_FALSE(newer());  // output does not exist
  opts.GoFileName = dir / "out.go";
  test::setTime(dir / "t.gohtml", T2);
  test::setTime(dir / "out.go", T2);
  EXPECT_FALSE(newer());
  test::setTime(dir / "t.gohtml", T3);
  EXPECT_TRUE(newer());
}

TEST(IsHTMLTemplateNewerTest, FileErrorsAreReturned) {
  test::TempDir dir;
  test::writeFile(dir / "t.gohtml", "x");
  EmbedOptions opts;
  opts.HTMLTemplate = "/nonexistent/t.gohtml";
  auto missing = isHTMLTemplateNewer(opts);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "isHTMLTemplateNewer: stat /nonexistent/t.gohtml: no such file or directory");
  // An output path through a regular file cannot be looked at.
  opts.HTMLTemplate = dir / "t.gohtml";
  opts.GoFileName = dir / "t.gohtml/out.go";
  auto blocked = isHTMLTemplateNewer(opts);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "isHTMLTemplateNewer: stat " + opts.GoFileName + ": not a directory");
}

}  // namespace
}  // namespace velmo
