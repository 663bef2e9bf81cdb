// Document defaults, the model records and Open.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/os/os.hpp"
#include "scrivel/document.hpp"

namespace scrivel {
namespace {

TEST(Document, Defaults) {
  Document doc;
  // The whole table is compared, so a default added to or dropped from the constructor, or a new
  // generatorName, has to be changed here as well.
  const textMap want{
      {"generator", "scrivel 0.8.1"}, {"last-update-label", "Last updated"}, {"toc-title", "Table of Contents"},
      {"last-update-value", ""},     {"sectids", ""},                     {"showtitle", ""},
      {"stylesheet", ""},            {"table-caption", ""},               {"version-label", ""},
      {"source-highlighter", "tree-sitter"},
  };
  EXPECT_EQ(doc.Attributes.Entry, want);
  EXPECT_EQ(doc.Title.sep, ':');
  EXPECT_EQ(doc.TOCLevel, 2);
  EXPECT_EQ(doc.sectLevel, 3);
  EXPECT_EQ(doc.Attributes.LevelOffset, 0);
  EXPECT_EQ(doc.header->kind, elKindDocHeader);
  EXPECT_EQ(doc.content->kind, elKindDocContent);
  EXPECT_EQ(doc.preamble, nullptr);
  EXPECT_TRUE(doc.classes.empty());
}

TEST(Document, KindAndStyleNumbers) {
  // Kinds are compared by range, so the numbers are part of the model.
  EXPECT_EQ(elKindSectionL0, 4);
  EXPECT_EQ(elKindSectionL5, 9);
  EXPECT_EQ(elKindTable, 46);
  EXPECT_EQ(elKindURL, 56);
  EXPECT_EQ(lineKindAdmonition, 57);
  EXPECT_EQ(lineKindAttribute, 58);
  EXPECT_EQ(lineKindHorizontalRule, 64);
  EXPECT_EQ(lineKindPageBreak, 69);
  EXPECT_EQ(lineKindText, 71);
  // The shift starts from styleSet{1} because bit 34 would not fit in a 32-bit int.
  EXPECT_EQ(styleAdmonition, styleSet{1} << 27);
  EXPECT_EQ(styleVerse, styleSet{1} << 34);
}

TEST(SectionCounters, Numbering) {
  // Each list of levels is fed to one set of counters, with the text expected after every step. In
  // {1, 3} the jump opens level 2 only, hence "1.1. " and not a number with three parts.
  struct {
    std::vector<int> levels;
    std::vector<std::string> want;
  } cases[] = {
      {{1, 1, 2, 2, 1}, {"1. ", "2. ", "2.1. ", "2.2. ", "3. "}},
      {{1, 3}, {"1. ", "1.1. "}},
      {{1, 2, 3, 1, 2}, {"1. ", "1.1. ", "1.1.1. ", "2. ", "2.1. "}},
      {{0}, {" "}},
  };
  for (const auto& c : cases) {
    sectionCounters sc;
    std::vector<std::string> got;
    // set() returns a copy for printing, while sc itself keeps the running state for the next
    // level.
    for (int l : c.levels) got.push_back(sc.set(l).String());
    EXPECT_EQ(got, c.want);
  }
  // Without a single section the number is empty, but the blank is still there.
  EXPECT_EQ(sectionCounters{}.String(), " ");
  // Hundreds of sections of one level keep counting.
  sectionCounters sc;
  std::string last;
  // 300 is past 255, so a counter kept in eight bits would wrap and fail here.
  for (int i = 0; i < 300; ++i) last = sc.set(1).String();
  EXPECT_EQ(last, "300. ");
}

TEST(DocumentTitle, String) {
  DocumentTitle t;
  t.Main = "Main";
  EXPECT_EQ(t.String(), "Main");
  t.Sub = "Sub";
  EXPECT_EQ(t.String(), "Main: Sub");
  // Only the separator byte changes; the blank after it is fixed.
  t.sep = '|';
  EXPECT_EQ(t.String(), "Main| Sub");
}

TEST(AttributeClass, AddReplaceString) {
  attributeClass c;
  c.add("a");
  c.add("b");
  // The repeat is dropped and "a" keeps its first place.
  c.add("a");
  EXPECT_EQ(c.String(), "a b");
  c.replace("a", "z");
  EXPECT_EQ(c.String(), "z b");
  c.replace("missing", "q");
  EXPECT_EQ(c.String(), "z b");
}

// An element's attribute lists and block fields share one record pointer:
// whichever comes first, both stay readable and writable, and copying or
// assigning the attributes never touches the block fields.
TEST(ElementRecords, ListsAndBlockFieldsTogether) {
  Document doc;
  element* a = doc.newElement(elKindParagraph);
  // A new element has neither record, yet block() can still be read and gives empty fields.
  EXPECT_FALSE(a->hasLists());
  EXPECT_FALSE(a->hasBlock());
  EXPECT_TRUE(a->block().rawTitle.empty());
  a->editLists().ID = "first";
  a->editBlock().rawTitle = "Title";  // the lists move into the block record
  EXPECT_EQ(a->lists().ID, "first");
  a->editLists().roles.emplace_back("r");
  EXPECT_EQ(a->lists().roles.size(), 1u);

  element* b = doc.newElement(elKindParagraph);
  b->editBlock().rawTitle = "B";
  // This is the opposite order to a: the block record exists first and must not count as having
  // lists.
  EXPECT_FALSE(b->hasLists());
  b->editLists().Attrs["k"] = "v";
  EXPECT_EQ(*b->attr("k"), "v");

  // The copy has lists of its own, so the new ID given to it below does not reach a.
  elementAttribute copy = *a;  // lists only
  EXPECT_EQ(copy.lists().ID, "first");
  copy.editLists().ID = "copy";
  EXPECT_EQ(a->lists().ID, "first");

  // The cast selects the assignment of the attribute part; assigning the whole element would go
  // beyond the lists.
  static_cast<elementAttribute&>(*b) = copy;  // replaces b's lists, keeps its block fields
  EXPECT_EQ(b->lists().ID, "copy");
  // Assignment replaces the lists as a whole and does not merge them, so "k" is gone.
  EXPECT_EQ(b->attr("k"), nullptr);
  EXPECT_EQ(b->block().rawTitle, "B");

  // Moving takes the lists out of a, while the block fields stay behind and remain readable.
  elementAttribute taken = std::move(static_cast<elementAttribute&>(*a));
  EXPECT_EQ(taken.lists().ID, "first");
  EXPECT_FALSE(a->hasLists());
  EXPECT_EQ(a->block().rawTitle, "Title");
}

TEST(ElementLinks, AppendInsertUnlink) {
  Document doc;
  element* p = doc.newElement();
  element* a = doc.newElement();
  element* b = doc.newElement();
  element* c = doc.newElement();
  p->appendChild(a);
  p->appendChild(b);
  // The chain is now c a b. Inserting in front of existing children must leave b as the last one.
  p->insertFirstChild(c);
  EXPECT_EQ(p->child, c);
  EXPECT_EQ(c->next, a);
  EXPECT_EQ(p->last(), b);
  // Removing the last child has to move the last-child hint back to a, or the append of d below
  // would miss the chain.
  p->unlinkChild(b);
  EXPECT_EQ(p->last(), a);
  EXPECT_EQ(a->next, nullptr);
  element* d = doc.newElement();
  p->appendChild(d);
  EXPECT_EQ(a->next, d);
  EXPECT_EQ(d->parent, p);
  // A sibling linked by hand behind the last child is caught up with.
  element* e = doc.newElement();
  // The hint of p still names d at this point, so appending f has to walk on from d to e first.
  // Otherwise f would overwrite the link to e.
  d->next = e;
  e->parent = p;
  element* f = doc.newElement();
  p->appendChild(f);
  EXPECT_EQ(e->next, f);
  // Unlinking from the middle and the front keeps the chain and the last
  // child right: c a d e f -> c d e f -> d e f.
  p->unlinkChild(a);
  EXPECT_EQ(c->next, d);
  EXPECT_EQ(a->parent, nullptr);
  EXPECT_EQ(a->next, nullptr);
  p->unlinkChild(c);
  EXPECT_EQ(p->child, d);
  EXPECT_EQ(p->last(), f);
  // f is the last child here, so the hint must fall back to e, which the append of g then relies
  // on.
  p->unlinkChild(f);
  EXPECT_EQ(p->last(), e);
  EXPECT_EQ(e->next, nullptr);
  element* g = doc.newElement();
  p->appendChild(g);
  EXPECT_EQ(e->next, g);
}

class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs and tests that go on at the same time out of each
    // other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("scrivel_open_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(OpenTest, MissingFileIsTheMetadataError) {
  std::string path = (dir_ / "nope.adoc").string();
  auto doc = Open(path);
  ASSERT_FALSE(doc);
  EXPECT_TRUE(platform::is(doc.error(), std::errc::no_such_file_or_directory));
  // The error of the metadata query is passed on as it is, so it must not carry the "Open " prefix
  // that a failed read gets.
  EXPECT_EQ(doc.error().message().find("Open "), std::string::npos);
}

TEST_F(OpenTest, UnreadableFileIsWrapped) {
  // A directory passes the metadata query but cannot be read as a file.
  std::string path = (dir_ / "sub.adoc").string();
  std::filesystem::create_directories(path);
  auto doc = Open(path);
  ASSERT_FALSE(doc);
  // rfind with position 0 can match only at the start, so this checks the prefix; the text of the
  // cause after it is left open.
  EXPECT_EQ(doc.error().message().rfind("Open " + path + ": ", 0), 0u) << doc.error().message();
  // Wrapping must keep the original error reachable as the cause.
  ASSERT_NE(doc.error().cause(), nullptr);
}

TEST_F(OpenTest, ReadsAndParses) {
  std::string path = (dir_ / "a.adoc").string();
  // The header entry must replace the default section number level of 3.
  ASSERT_TRUE(platform::os::WriteFile(path, "= Title\n:sectnumlevels: 2\n\n== One\n"));
  auto doc = Open(path);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ((*doc)->file, path);
  EXPECT_EQ((*doc)->docdir, dir_.string());
  // The directory is kept twice, as a field and as an attribute that the text can refer to.
  EXPECT_EQ(*(*doc)->Attributes.get("docdir"), dir_.string());
  EXPECT_EQ((*doc)->Title.String(), "Title");
  EXPECT_EQ((*doc)->sectLevel, 2);
  const std::string& updated = *(*doc)->Attributes.get("last-update-value");
  // The value depends on the clock and zone of the machine, so only its form is checked: date,
  // time, then Z or a numeric offset.
  EXPECT_TRUE(std::regex_match(updated, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (Z|[+-]\d{4}))")))
      << updated;

  // An empty file opens without error and gives a document with no title tree, no preamble and an
  // empty body.
  ASSERT_TRUE(platform::os::WriteFile(path, ""));
  doc = Open(path);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)->Title.el, nullptr);
  EXPECT_EQ((*doc)->preamble, nullptr);
  EXPECT_EQ((*doc)->content->child, nullptr);

  ASSERT_TRUE(platform::os::WriteFile(path, ":sectnumlevels: two\n"));
  // A value that is not a number gives 0, not the default of 3.
  EXPECT_EQ((*Open(path))->sectLevel, 0);
}

TEST_F(OpenTest, LastUpdateValueInUTC) {
  std::string path = (dir_ / "t.adoc").string();
  ASSERT_TRUE(platform::os::WriteFile(path, "x"));
  // The file time is pinned to 1700000000.6 seconds so that both the rounding and the zone can be
  // checked exactly.
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1700000000}} +
                                                             std::chrono::milliseconds{600}));
  const char* old = ::getenv("TZ");
  // The text is copied now because setenv may invalidate what getenv returned. Afterwards old is
  // used only to tell whether TZ was set at all.
  std::string saved = old != nullptr ? old : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  auto doc = Open(path);
  ::setenv("TZ", "<+07>-7", 1);  // a POSIX zone string needs no zone files
  ::tzset();
  // POSIX zone strings count hours west of UTC, so -7 means seven hours east, printed as +0700.
  auto doc7 = Open(path);
  // TZ is put back before the first assertion, since a failing ASSERT leaves the test at once and
  // later tests would run in the wrong zone. If it was unset before, it is removed again, not set
  // to an empty text.
  if (old != nullptr)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  ASSERT_TRUE(doc && doc7);
  // 1700000000.6 rounds to the next second.
  EXPECT_EQ(*(*doc)->Attributes.get("last-update-value"), "2023-11-14 22:13:21 Z");
  // Seven hours after 22:13:21 falls on the next day, so the date has to move along with the time.
  EXPECT_EQ(*(*doc7)->Attributes.get("last-update-value"), "2023-11-15 05:13:21 +0700");
}

}  // namespace
}  // namespace scrivel
