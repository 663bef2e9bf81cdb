// Full-text search: word boundaries, snippets, HTML text, which files are
// searched, and the text kept per page until its content changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "lib/memfs/memfs.hpp"
#include "lib/memfs/testutil.hpp"
#include "lib/search/index.hpp"

namespace lib::search {
namespace {

using lib::memfs::MemFS;
using lib::memfs::Options;
using lib::memfs::testing::TempTree;

// A file system with its search index, searched as the preview searches it.
struct searched {
  std::shared_ptr<MemFS> fs;
  Index index;
  std::vector<SearchResult> Search(const std::vector<std::string>& words, int distance) {
    return index.Search(*fs, words, distance);
  }
};

std::unique_ptr<searched> mount(const TempTree& t, bool tryDirect = false) {
  auto fs = MemFS::New(Options{.Root = t.root(), .TryDirect = tryDirect});
  EXPECT_TRUE(fs) << fs.error().message();
  auto s = std::make_unique<searched>();
  if (fs) s->fs = *fs;
  return s;
}

std::vector<SearchResult> sorted(std::vector<SearchResult> r) {
  std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
  return r;
}

TEST(Search, WholeWordsLowerCasedSnippets) {
  TempTree t;
  t.file("a.txt", "Hello, world");
  t.file("b.txt", "say HELLO there");
  auto fs = mount(t);
  auto r = sorted(fs->Search({"Hello", "world"}, 0));
  ASSERT_EQ(r.size(), 2u);
  // The comma makes no word boundary: only "world" matches in a.txt.
  EXPECT_EQ(r[0].Path, "/a.txt");
  EXPECT_EQ(r[0].Snippets, std::vector<std::string>{"hello, world"});
  EXPECT_EQ(r[1].Path, "/b.txt");
  EXPECT_EQ(r[1].Snippets, std::vector<std::string>{"say hello there"});

  // A word holding white space matches across it; repeated searches give
  // the same answers from the kept text.
  for (int round = 0; round < 2; ++round) {
    auto two = fs->Search({"say hello"}, 0);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].Path, "/b.txt");
    EXPECT_EQ(sorted(fs->Search({"there", "WORLD"}, 0)).size(), 2u);
  }
  EXPECT_TRUE(fs->Search({""}, 0).empty());
  // Words whose hashes collide ("costarring" and "liquid") stay apart.
  t.file("c.txt", std::string(70, '-') + " costarring " + std::string(70, '-') + " liquid");
  auto fs2 = mount(t);
  auto liquid = fs2->Search({"liquid"}, 0);
  ASSERT_EQ(liquid.size(), 1u);
  EXPECT_EQ(liquid[0].Path, "/c.txt");
  ASSERT_EQ(liquid[0].Snippets.size(), 1u);
  EXPECT_TRUE(liquid[0].Snippets[0].ends_with(" liquid"));
  EXPECT_EQ(liquid[0].Snippets[0].find("costarring"), std::string::npos);
  EXPECT_TRUE(fs->Search({}, 0).empty());
  EXPECT_TRUE(fs->Search({"nowhere"}, 0).empty());
  EXPECT_TRUE(fs->Search({"hell"}, 0).empty());
}

TEST(Search, SnippetWindowsAndMerging) {
  TempTree t;
  auto filler = [](std::size_t n) { return std::string(n, 'x'); };
  // Matches 50 bytes apart merge into one snippet; 61 bytes apart do not.
  t.file("near.txt", "word " + filler(44) + " word");    // positions 0 and 50
  t.file("far.txt", "word " + filler(55) + " word");     // positions 0 and 61
  // A match at byte 10 of 500 bytes, and one 20 bytes before the end.
  std::string long_ = filler(9) + " word " + filler(464) + " word " + filler(15);  // at 10 and 480
  ASSERT_EQ(long_.size(), 500u);
  t.file("long.txt", long_);
  auto fs = mount(t);
  auto r = sorted(fs->Search({"word"}, 0));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].Path, "/far.txt");
  EXPECT_EQ(r[0].Snippets.size(), 2u);
  EXPECT_EQ(r[1].Path, "/long.txt");
  ASSERT_EQ(r[1].Snippets.size(), 2u);
  EXPECT_EQ(r[1].Snippets[0], long_.substr(0, 70));
  EXPECT_EQ(r[1].Snippets[1], long_.substr(420));
  EXPECT_EQ(r[2].Path, "/near.txt");
  ASSERT_EQ(r[2].Snippets.size(), 1u);
  EXPECT_EQ(r[2].Snippets[0], "word " + filler(44) + " word");
  // A given distance replaces the default.
  auto small = fs->Search({"word"}, 3);
  for (const auto& res : small) {
    for (const auto& s : res.Snippets) EXPECT_LE(s.size(), 6u);
  }
}

TEST(Search, HTMLTextAndFileKinds) {
  TempTree t;
  t.file("page.html",
         "<html><head><title>titleword</title>\n<style>styleword{}</style>\n"
         "<script>scriptword()</script></head>\n<body><p>bodyword &amp; more</p></body></html>");
  t.file("data.json", R"({"k": "bodyword"})");
  t.file("img.png", std::string("\x89PNG\r\n\x1a\n", 8) + "bodyword");
  t.file("sub/bodyword.txt", "nothing here");
  auto fs = mount(t);
  auto paths = [&](const std::string& word) {
    std::vector<std::string> out;
    for (const auto& r : fs->Search({word}, 0)) out.push_back(r.Path);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(paths("bodyword"), std::vector<std::string>{"/page.html"});
  EXPECT_EQ(paths("styleword{}"), std::vector<std::string>{"/page.html"});
  EXPECT_TRUE(paths("titleword").empty());
  EXPECT_TRUE(paths("scriptword()").empty());
  // Character references are decoded in the text.
  auto r = fs->Search({"&"}, 0);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].Snippets[0].find("bodyword & more"), std::string::npos);
}

TEST(Search, AnswersFromTheCurrentContent) {
  TempTree t;
  t.file("a.txt", "old words", 0644, 1000);
  for (int i = 0; i < 10; ++i) t.file("p" + std::to_string(i) + ".txt", "page words " + std::to_string(i));
  auto fs = mount(t, true);
  ASSERT_EQ(fs->Search({"old"}, 0).size(), 1u);
  ASSERT_EQ(fs->Search({"old"}, 0).size(), 1u);  // from the kept texts
  t.file("a.txt", "new text", 0644, 2000);
  auto node = fs->fs->Get("/a.txt");  // refreshes the content from disk
  ASSERT_TRUE(node);
  {
    auto lock = fs->fs->RLock();
    EXPECT_EQ((*node)->Content, "new text");
  }
  EXPECT_TRUE(fs->Search({"old"}, 0).empty());
  auto found = fs->Search({"new"}, 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Path, "/a.txt");
  EXPECT_EQ(found[0].Snippets, std::vector<std::string>{"new text"});
  // The other pages keep answering, and a page that appears or goes is
  // found or not found.
  EXPECT_EQ(fs->Search({"page"}, 0).size(), 10u);
  t.file("b.txt", "page added");
  std::filesystem::remove(t.path("p0.txt"));
  ASSERT_TRUE(fs->fs->Remount());
  auto pages = sorted(fs->Search({"page"}, 0));
  ASSERT_EQ(pages.size(), 10u);
  EXPECT_EQ(pages[0].Path, "/b.txt");
  EXPECT_EQ(pages[1].Path, "/p1.txt");
}

TEST(Search, InvalidateLetsTheOldBytesGo) {
  TempTree t;
  t.file("a.txt", "some words");
  auto fs = mount(t);
  auto node = fs->fs->MustGet("/a.txt");
  ASSERT_TRUE(node);
  lib::memfs::Bytes content;
  {
    auto lock = fs->fs->RLock();
    content = node->Content;
  }
  const long before = content.owners();
  ASSERT_EQ(fs->Search({"words"}, 0).size(), 1u);
  EXPECT_EQ(content.owners(), before + 1);  // the kept text holds its source
  fs->index.Invalidate("/a.txt");
  EXPECT_EQ(content.owners(), before);
  fs->index.Invalidate("/nowhere");
  EXPECT_EQ(fs->Search({"words"}, 0).size(), 1u);  // made again
}

TEST(Search, ConcurrentSearchesFillEachNodeOnce) {
  TempTree t;
  for (int i = 0; i < 40; ++i) t.file("p" + std::to_string(i) + ".html", "<p>alpha beta " + std::to_string(i) + "</p>");
  auto fs = mount(t);
  std::vector<std::jthread> threads;
  std::vector<std::size_t> counts(4);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int n = 0; n < 20; ++n) counts[k] = fs->Search({"alpha", "beta"}, 0).size();
    });
  }
  // Pages dropped while searches run are made again by the next one.
  threads.emplace_back([&] {
    for (int n = 0; n < 40; ++n) fs->index.Invalidate("/p" + std::to_string(n) + ".html");
  });
  threads.clear();
  for (std::size_t c : counts) EXPECT_EQ(c, 40u);
}

}  // namespace
}  // namespace lib::search
