// Full-text search over a file system: what is indexed, phrases, ranking,
// snippets, pages changing, leaving and growing beyond the held-content
// limit, and searches alongside changes.
#include "lib/search/index.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <thread>
#include <tuple>

#include "lib/memfs/memfs.hpp"
#include "lib/memfs/testutil.hpp"

namespace lib::search {
namespace {

using lib::memfs::MemFS;
using lib::memfs::Options;
using lib::memfs::testing::TempTree;

// A page as the built-in template lays one out: title, stylesheet, top
// bar with the search box, the marked body, footer.
std::string page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html><html><head><title>" + title +
         "</title><style>body { display: block; color: var(--fg) }</style>"
         "<script>const velmo = 1;</script></head><body>"
         "<div class=\"topbar\" role=\"banner\"><a href=\"/\">" + title +
         "</a><form><input name=q placeholder=\"Search\"></form></div>"
         "<div class=\"page\" role=\"main\" data-velmo-content><div class=\"container\">" + body +
         "</div></div><div class=\"footer\" role=\"contentinfo\">Made with <a href=\"https://velmo.dev/\">velmo</a>"
         "</div></body></html>";
}

struct searched {
  std::shared_ptr<MemFS> fs;
  Index index;
  std::vector<std::string> paths(std::string_view q) {
    std::vector<std::string> out;
    for (const auto& r : index.Search(*fs, q, 100).Results) out.push_back(r.Path);
    return out;
  }
};

std::unique_ptr<searched> mount(const TempTree& t, bool tryDirect = true) {
  auto fs = MemFS::New(Options{.Root = t.root(), .TryDirect = tryDirect});
  EXPECT_TRUE(fs) << fs.error().message();
  auto s = std::make_unique<searched>();
  if (fs) s->fs = *fs;
  return s;
}

using V = std::vector<std::string>;

// The snippet with its marks in brackets.
std::string marked(const Snippet& s) {
  std::string out;
  std::size_t at = 0;
  for (const Mark& m : s.marks) {
    out += s.text.substr(at, m.begin - at) + "[" + s.text.substr(m.begin, m.end - m.begin) + "]";
    at = m.end;
  }
  return out + s.text.substr(at);
}

TEST(Index, OnlyWhatAReaderSeesOfAPage) {
  TempTree t;
  t.file("a.html", page("Guide", "<p class=\"note\" title=\"tooltip\">Download the archive. Read it here.</p>"));
  t.file("style.css", "display: block; archive");
  t.file("notes.txt", "archive");
  t.file("plain.html", "<html><body><nav>menu</nav><p>Plain caf\xc3\xa9 page</p><footer>foot</footer></body></html>");
  // Markup that is not a page: a template, and HTML under another name.
  t.file("page.gohtml", "<!DOCTYPE html><html><head><title>{{.Title}}</title></head><body>archive</body></html>");
  t.file("notes.xml.txt", "<!DOCTYPE html><html><body><p>archive</p></body></html>");
  auto s = mount(t);
  for (const char* q : {"display", "display:", "var", "fg", "velmo", "made", "search", "note", "tooltip", "menu",
                        "foot", "const"}) {
    EXPECT_EQ(s->paths(q), V{}) << q;
  }
  EXPECT_EQ(s->paths("archive"), V{"/a.html"});
  EXPECT_EQ(s->paths("here"), V{"/a.html"});
  EXPECT_EQ(s->paths("HERE."), V{"/a.html"});
  EXPECT_EQ(s->paths("guide"), V{"/a.html"});  // the title
  EXPECT_EQ(s->paths("cafe"), V{"/plain.html"});
  EXPECT_EQ(s->paths("CAF\xc3\x89"), V{"/plain.html"});
  EXPECT_EQ(s->paths(""), V{});
}

// The text's bytes as a reader sees them: white space runs count once,
// also where they run across inline tags and across the pieces the text
// is read in.
TEST(Index, TextBytesCountAWhiteSpaceRunOnce) {
  const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron";
  const std::string bodies[] = {
      "  lead and\ttrail  ",
      words + "   " + words + "\n\n\t  " + words + " \r\f\v " + words,
      "run <em>  across  </em>  tags" + std::string(40, ' ') + words + std::string(17, '\n') + "end",
      std::string(15, 'x') + "  " + std::string(14, 'y') + "   " + std::string(16, 'z') + " " + words + words,
  };
  for (const std::string& body : bodies) {
    std::string text, shown;  // the body's text without tags, then collapsed
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] == '<') {
        i = body.find('>', i);
        continue;
      }
      text.push_back(body[i]);
    }
    for (char c : text) {
      const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
      if (!space) {
        shown.push_back(c);
      } else if (!shown.empty() && shown.back() != ' ') {
        shown.push_back(' ');
      }
    }
    if (shown.back() != ' ') shown.push_back(' ');  // the end of the paragraph
    TempTree t;
    t.file("a.html", page("T", "<p>" + body + "</p>"));
    auto s = mount(t);
    EXPECT_EQ(s->paths("alpha").size(), body.find("alpha") == std::string::npos ? 0u : 1u);
    EXPECT_EQ(s->index.Stats().textBytes, 1 + shown.size()) << body;
  }
}

TEST(Index, PhrasesMatchInSequence) {
  TempTree t;
  t.file("a.html", page("A", "<p>The live preview reloads.</p>"));
  t.file("b.html", page("B", "<p>Preview it live.</p>"));
  t.file("c.html", page("Live preview", "<p>Nothing else.</p>"));
  auto s = mount(t);
  EXPECT_EQ(s->paths("\"live preview\""), (V{"/c.html", "/a.html"}));  // title first
  EXPECT_EQ(s->paths("\"preview live\""), V{});
  EXPECT_EQ(s->paths("\"it live\""), V{"/b.html"});
  auto r = s->index.Search(*s->fs, "\"live preview\"");
  ASSERT_EQ(r.Results.size(), 2u);
  ASSERT_EQ(r.Results[1].Snippets.size(), 1u);
  EXPECT_EQ(marked(r.Results[1].Snippets[0]), "The [live] [preview] reloads.");
}

TEST(Index, RankingOrder) {
  TempTree t;
  const std::string filler = " lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod";
  t.file("some-title.html", page("Tuning", "<p>tuning notes" + filler + "</p>"));         // one word, in title
  t.file("some-often.html", page("Misc", "<p>tuning tuning tuning" + filler + "</p>"));   // one word, often
  t.file("some-once.html", page("Other", "<p>tuning once" + filler + filler + "</p>"));  // one word, once
  t.file("all-body.html", page("Notes", "<p>cache tuning" + filler + "</p>"));           // both words
  t.file("all-title.html", page("Cache tuning", "<p>about cache and tuning" + filler + "</p>"));
  t.file("all-half.html", page("Cache", "<p>tuning" + filler + "</p>"));  // both; one in the title
  t.file("none.html", page("None", "<p>" + filler + "</p>"));
  auto s = mount(t);
  const V best = {"/all-title.html",  "/all-half.html",  "/all-body.html",
                  "/some-title.html", "/some-often.html", "/some-once.html"};
  EXPECT_EQ(s->paths("cache tuning"), best);
  // Fewer results asked for are the best ones, whichever groups of pages
  // (by items held, by items in the title) the cut falls in.
  for (std::size_t limit = 0; limit <= best.size(); ++limit) {
    auto r = s->index.Search(*s->fs, "cache tuning", limit);
    EXPECT_EQ(r.Total, 6u) << limit;
    V got;
    for (const auto& res : r.Results) got.push_back(res.Path);
    EXPECT_EQ(got, V(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(limit))) << limit;
  }
  auto r = s->index.Search(*s->fs, "cache tuning", 2);
  EXPECT_EQ(r.Total, 6u);
  ASSERT_EQ(r.Results.size(), 2u);
  EXPECT_TRUE(r.Results[0].allItems);
  EXPECT_EQ(r.Results[0].Title, "Cache tuning");
}

// Many pages, some gone: the order holds across all of them (groups
// first, then the score), and fewer results asked for are its start.
TEST(Index, RankingOverManyPages) {
  TempTree t;
  const int count = 300;
  for (int i = 0; i < count; ++i) {
    std::string body = "<p>filler";
    for (int k = 0; k < i % 5; ++k) body += " alpha";
    if (i % 3 == 0) body += " beta";
    for (int k = 0; k < i % 11; ++k) body += " more filler words";
    t.file("p" + std::to_string(i) + ".html", page(i % 7 == 0 ? "Alpha notes" : "Notes", body + "</p>"));
  }
  auto s = mount(t);
  ASSERT_EQ(s->index.Search(*s->fs, "filler").Total, static_cast<std::size_t>(count));
  // Pages gone leave entries behind in the lists.
  for (int i = 0; i < count; i += 10) std::filesystem::remove(t.path("p" + std::to_string(i) + ".html"));
  ASSERT_TRUE(s->fs->Remount());
  auto alpha = [](int i) { return i % 5 != 0 || i % 7 == 0; };
  auto inTitle = [](int i) { return i % 7 == 0; };
  auto beta = [](int i) { return i % 3 == 0; };
  // Per query: whether page i holds every word, how many are in its
  // title, and whether it holds any.
  struct expected {
    const char* q;
    std::function<std::tuple<bool, std::uint32_t, bool>(int)> of;
  };
  const std::vector<expected> queries = {
      {"alpha beta", [&](int i) { return std::tuple(alpha(i) && beta(i), inTitle(i) ? 1u : 0u, alpha(i) || beta(i)); }},
      {"alpha", [&](int i) { return std::tuple(alpha(i), inTitle(i) ? 1u : 0u, alpha(i)); }},
      {"beta notes", [&](int i) { return std::tuple(beta(i), 1u, true); }},
  };
  for (const auto& [q, of] : queries) {
    const auto full = s->index.Search(*s->fs, q, 1000);
    std::size_t holding = 0;
    for (int i = 0; i < count; ++i) holding += i % 10 != 0 && std::get<2>(of(i));
    EXPECT_EQ(full.Total, holding) << q;
    ASSERT_EQ(full.Results.size(), full.Total) << q;
    for (const auto& r : full.Results) {
      const auto [all, titled, any] = of(std::stoi(r.Path.substr(2)));
      EXPECT_EQ(r.allItems, all) << q << " " << r.Path;
      EXPECT_EQ(r.titleItems, titled) << q << " " << r.Path;
    }
    for (std::size_t i = 1; i < full.Results.size(); ++i) {
      const auto &a = full.Results[i - 1], &b = full.Results[i];
      const auto key = [](const SearchResult& r) { return std::tuple(r.allItems, r.titleItems, r.score); };
      EXPECT_GE(key(a), key(b)) << q << " " << a.Path << " " << b.Path;
    }
    for (std::size_t limit : {1, 7, 20, 60, 150}) {
      const auto some = s->index.Search(*s->fs, q, limit);
      EXPECT_EQ(some.Total, full.Total) << q << " " << limit;
      ASSERT_EQ(some.Results.size(), std::min(limit, full.Results.size())) << q << " " << limit;
      for (std::size_t i = 0; i < some.Results.size(); ++i) {
        EXPECT_EQ(some.Results[i].Path, full.Results[i].Path) << q << " " << limit << " " << i;
      }
    }
  }
}

TEST(Index, SnippetsAroundTheBestPlaces) {
  TempTree t;
  std::string body;
  for (int i = 0; i < 200; ++i) body += "w" + std::to_string(i) + " ";
  // "alpha" alone at word 20 and 150; "alpha beta" together at word 100.
  auto at = [&](std::string b, const std::string& find, const std::string& put) {
    return b.replace(b.find(find), find.size(), put);
  };
  body = at(at(at(body, "w20 ", "alpha "), "w100 w101 ", "alpha beta "), "w150 ", "Alpha ");
  t.file("p.html", page("P", "<p>" + body + "</p>"));
  t.file("title-only.html", page("Beta release", "<p>" + std::string("Body text here. ") + "</p>"));
  auto s = mount(t);
  auto r = s->index.Search(*s->fs, "alpha beta");
  ASSERT_EQ(r.Results.size(), 2u);
  const auto& p = r.Results[0];
  EXPECT_EQ(p.Path, "/p.html");
  ASSERT_EQ(p.Snippets.size(), 3u);
  EXPECT_EQ(marked(p.Snippets[0]), "w12 w13 w14 w15 w16 w17 w18 w19 [alpha] w21 w22 w23 w24 w25 w26 w27 w28");
  EXPECT_EQ(marked(p.Snippets[1]), "w92 w93 w94 w95 w96 w97 w98 w99 [alpha] [beta] w102 w103 w104 w105 w106 w107 w108 w109");
  EXPECT_EQ(marked(p.Snippets[2]), "w142 w143 w144 w145 w146 w147 w148 w149 [Alpha] w151 w152 w153 w154 w155 w156 w157 w158");
  // A page found by its title shows the start of its body.
  ASSERT_EQ(r.Results[1].Snippets.size(), 1u);
  EXPECT_EQ(marked(r.Results[1].Snippets[0]), "Body text here.");
  EXPECT_TRUE(r.Results[1].Snippets[0].fromStart);
}

TEST(Index, APageWithoutATitleIsKnownByItsFirstHeading) {
  TempTree t;
  t.file("a.html", "<html><head><title></title></head><body><nav><h1>Menu</h1></nav>"
                   "<div data-velmo-content><h1>Getting <em>started</em></h1><p>first steps</p><h1>Later</h1></div>"
                   "</body></html>");
  t.file("b.html", page("Other", "<p>started here, getting on</p>"));
  auto s = mount(t);
  auto r = s->index.Search(*s->fs, "getting started");
  ASSERT_EQ(r.Results.size(), 2u);
  EXPECT_EQ(r.Results[0].Path, "/a.html");  // the heading counts as the title
  EXPECT_EQ(r.Results[0].Title, "Getting started");
  EXPECT_EQ(r.Results[1].Title, "Other");
}

TEST(Index, ChangedAndRemovedPages) {
  TempTree t;
  t.file("a.html", page("A", "<p>former words</p>"));
  t.file("b.html", page("B", "<p>steady</p>"));
  auto s = mount(t);
  EXPECT_EQ(s->paths("former"), V{"/a.html"});
  t.file("a.html", page("A", "<p>latter words, longer than before</p>"), 0644, 2000000000);
  ASSERT_TRUE(s->fs->Get("/a.html"));  // the file system refreshes the node
  EXPECT_EQ(s->paths("former"), V{});
  EXPECT_EQ(s->paths("latter"), V{"/a.html"});
  EXPECT_EQ(s->paths("words"), V{"/a.html"});
  std::filesystem::remove(t.path("b.html"));
  ASSERT_TRUE(s->fs->Remount());
  EXPECT_EQ(s->paths("steady"), V{});
  EXPECT_EQ(s->index.Stats().pages, 1u);
}

// Whoever changes a page refreshes its path: the page is read at once, and
// the index counts itself in step only when that change was the only one.
TEST(Index, RefreshingOnePath) {
  TempTree t;
  t.file("a.html", page("A", "<p>alpha one</p>"));
  t.file("b.html", page("B", "<p>beta one</p>"));
  t.file("sub/c.html", page("C", "<p>gamma one</p>"));
  t.file("sub/deeper/d.html", page("D", "<p>gamma two</p>"));
  t.file("subway.html", page("E", "<p>gamma three</p>"));
  auto s = mount(t);
  ASSERT_EQ(s->paths("one").size(), 3u);
  auto edit = [&](const std::string& file, const std::string& words, long sec) {
    t.file(file, page("P", "<p>" + words + "</p>"), 0644, sec);
    ASSERT_TRUE(s->fs->Get("/" + file));
  };

  // The only change since the index was in step.
  auto before = s->fs->Generation();
  edit("a.html", "alpha second", 2000000001);
  s->index.RefreshPath(*s->fs, "/a.html", before);
  EXPECT_EQ(s->paths("second"), V{"/a.html"});
  EXPECT_EQ(s->paths("one"), (V{"/b.html", "/sub/c.html"}));

  // Another change came between: the next search still finds it.
  before = s->fs->Generation();
  edit("a.html", "alpha third", 2000000002);
  edit("b.html", "beta third", 2000000002);
  s->index.RefreshPath(*s->fs, "/a.html", before);
  EXPECT_EQ(s->paths("third"), (V{"/a.html", "/b.html"}));

  // A directory gone takes the pages below it, and only those.
  ASSERT_TRUE(s->fs->RemoveChild(s->fs->Root, s->fs->MustGet("/sub")));
  for (const char* below : {"/sub/c.html", "/sub/deeper", "/sub/deeper/d.html"}) s->fs->PathNodes->Delete(below);
  s->index.RefreshPath(*s->fs, "/sub");
  EXPECT_EQ(s->paths("gamma"), V{"/subway.html"});
  EXPECT_EQ(s->index.Stats().pages, 3u);
}

// A search is quick when the index is in step and the query's lists are
// within the budget.
TEST(Index, QuickSearches) {
  TempTree t;
  t.file("a.html", page("A", "<p>common words here</p>"));
  t.file("b.html", page("B", "<p>common too</p>"));
  auto s = mount(t);
  EXPECT_FALSE(s->index.Quick(*s->fs, "common", 1 << 20));  // nothing read yet
  ASSERT_EQ(s->paths("common").size(), 2u);
  EXPECT_TRUE(s->index.Quick(*s->fs, "common", 1 << 20));
  EXPECT_TRUE(s->index.Quick(*s->fs, "absent", 0));
  EXPECT_FALSE(s->index.Quick(*s->fs, "common", 4));
  t.file("b.html", page("B", "<p>changed</p>"), 0644, 2000000000);
  ASSERT_TRUE(s->fs->Get("/b.html"));
  EXPECT_FALSE(s->index.Quick(*s->fs, "common", 1 << 20));  // a page to read first
  ASSERT_EQ(s->paths("common").size(), 1u);
  EXPECT_TRUE(s->index.Quick(*s->fs, "common", 1 << 20));
}

TEST(Index, ManyEditsCompactTheListsAndKeepAnswers) {
  TempTree t;
  for (int i = 0; i < 40; ++i) t.file("p" + std::to_string(i) + ".html", page("P", "<p>common word" + std::to_string(i) + "</p>"));
  auto s = mount(t);
  ASSERT_EQ(s->paths("common").size(), 40u);
  for (int round = 0; round < 300; ++round) {
    const std::string p = "p" + std::to_string(round % 40) + ".html";
    t.file(p, page("P", "<p>common word" + std::to_string(round % 40) + " round" + std::to_string(round) + "</p>"),
           0644, 2000000000 + round);
    ASSERT_TRUE(s->fs->Get("/" + p));
    ASSERT_EQ(s->paths("round" + std::to_string(round)), V{"/" + p}) << round;
  }
  EXPECT_EQ(s->paths("common").size(), 40u);
  EXPECT_EQ(s->paths("round0"), V{});
  EXPECT_EQ(s->index.Stats().pages, 40u);
}

TEST(Index, APageBeyondTheHeldContentLimit) {
  TempTree t;
  // About 20 MB of body, with words near the start and at the very end.
  std::string body = "<p>opening words</p>";
  const std::string para = "<p>filler text of a very long generated page, repeated many times over</p>\n";
  while (body.size() < 20u * 1024 * 1024) body += para;
  body += "<p>closing needle</p>";
  t.file("big.html", page("Big", body));
  t.file("small.html", page("Small", "<p>needle</p>"));
  auto s = mount(t);
  {
    auto lock = s->fs->RLock();
    ASSERT_TRUE(s->fs->MustGet("/big.html")->Content.empty());  // read from the host
  }
  auto r = s->index.Search(*s->fs, "closing needle");
  ASSERT_EQ(r.Results.size(), 2u);
  EXPECT_EQ(r.Results[0].Path, "/big.html");
  ASSERT_EQ(r.Results[0].Snippets.size(), 1u);
  EXPECT_NE(marked(r.Results[0].Snippets[0]).find("[closing] [needle]"), std::string::npos);
  EXPECT_TRUE(r.Results[0].Snippets[0].toEnd);
  EXPECT_EQ(s->paths("opening"), V{"/big.html"});
  const auto st = s->index.Stats();
  EXPECT_GT(st.textBytes, 18u * 1024 * 1024);
  EXPECT_LT(st.indexBytes, st.textBytes);
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.exists() ? 1 : 0;
  return n;
}

// Pages the file system does not hold are read from their files, which the
// index keeps open for a while: more pages than it keeps, each shown with
// its own text, and a page whose file was replaced with its new text.
TEST(Index, SnippetsFromHostFilesKeptOpen) {
  TempTree t;
  const int count = 80;
  for (int i = 0; i < count; ++i) {
    t.file("p" + std::to_string(i) + ".html", page("P", "<p>common word" + std::to_string(i) + "</p>"));
  }
  auto fs = MemFS::New(Options{.Root = t.root(), .MaxFileSize = -1, .TryDirect = true});
  ASSERT_TRUE(fs) << fs.error().message();
  Index index;
  const auto descriptors = openDescriptors();
  bool replaced = false;
  auto snippetsMatchPaths = [&] {
    const auto a = index.Search(**fs, "common", count);
    ASSERT_EQ(a.Results.size(), static_cast<std::size_t>(count));
    for (const auto& r : a.Results) {
      ASSERT_EQ(r.Snippets.size(), 1u) << r.Path;
      const std::string n = r.Path.substr(2, r.Path.size() - 2 - 5);  // "/p<n>.html"
      EXPECT_EQ(marked(r.Snippets[0]), replaced && n == "3" ? "[common] fresh" : "[common] word" + n) << r.Path;
    }
  };
  for (int round = 0; round < 2; ++round) snippetsMatchPaths();

  // A new file takes the page's place; the old one is still open.
  t.file("p3.new", page("P", "<p>common fresh</p>"), 0644, 2000000000);
  std::filesystem::rename(t.path("p3.new"), t.path("p3.html"));
  const auto before = (*fs)->Generation();
  ASSERT_TRUE((*fs)->Get("/p3.html"));
  index.RefreshPath(**fs, "/p3.html", before);
  replaced = true;
  for (int round = 0; round < 2; ++round) snippetsMatchPaths();

  // Pages gone let go of their files.
  const auto opened = openDescriptors();
  EXPECT_GT(opened, descriptors);
  for (int i = 0; i < count; ++i) std::filesystem::remove(t.path("p" + std::to_string(i) + ".html"));
  ASSERT_TRUE((*fs)->Remount());
  EXPECT_EQ(index.Search(**fs, "common").Total, 0u);
  EXPECT_EQ(openDescriptors(), descriptors);
}

TEST(Index, SearchesAlongsideChanges) {
  TempTree t;
  for (int i = 0; i < 20; ++i) t.file("p" + std::to_string(i) + ".html", page("P", "<p>shared text</p>"));
  auto s = mount(t);
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      const std::string p = "p" + std::to_string(i % 20) + ".html";
      t.file(p, page("P", "<p>shared text v" + std::to_string(i) + "</p>"), 0644, 2000000000 + i);
      const auto before = s->fs->Generation();
      (void)s->fs->Get("/" + p);
      if (i % 7 == 0) s->index.RefreshPath(*s->fs, "/" + p, before);
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto a = s->index.Search(*s->fs, "shared text");
        EXPECT_LE(a.Total, 20u);
      }
    });
  }
  for (auto& r : readers) r.join();
  stop = true;
  writer.join();
  EXPECT_EQ(s->paths("shared").size(), 20u);
}

}  // namespace
}  // namespace lib::search
