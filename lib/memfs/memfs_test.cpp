/*
 * Checks MemFS against real host directories: TempTree writes the files, New mounts them, and the
 * tests compare look-ups, sorted path lists and node fields with what was written. The refresh
 * tests change the host after mounting and look again, so the difference between the two look-ups
 * shows what TryDirect, Update, Remount or scanRoot did. Error texts are compared in full where
 * they matter, which makes the prefixes added on the way up part of the tested behaviour. Node
 * fields are mostly read without RLock(); that holds because no test here starts a watch or shares
 * a tree with another thread of its own.
 */
#include "lib/memfs/memfs.hpp"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/memfs/testutil.hpp"

namespace lib::memfs {
namespace {

using testing::TempTree;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives null after a failed mount, so a caller has to ASSERT on the result before using it. The
// failure is recorded with EXPECT because ASSERT needs a function returning void.
std::shared_ptr<MemFS> mount(Options o) {
  auto fs = MemFS::New(std::move(o));
  // The streamed part is evaluated just when the expectation fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(fs) << fs.error().message();
  return fs ? *fs : nullptr;
}

// Keeps the stored order of Childs instead of sorting, so that ElementsAre also checks the order
// of the tree.
std::vector<std::string> childNames(const NodePtr& n) {
  std::vector<std::string> out;
  for (auto& c : n->Childs) out.push_back(c->Name());
  return out;
}

// Changes the working directory for one test.
struct Chdir {
  // The member from is initialised before the body changes directory, so it holds the old one.
  // Declare a Chdir after its TempTree: it is then destroyed first, and the process has left the
  // directory when the TempTree goes. The working directory belongs to the whole process, so tests
  // using this cannot share it with parallel threads.
  explicit Chdir(const std::string& to) : from(*platform::os::Getwd()) { EXPECT_EQ(::chdir(to.c_str()), 0); }
  ~Chdir() { (void)::chdir(from.c_str()); }
  std::string from;
};

TEST(MemFS, MountBuildsTreeAndIndex) {
  TempTree t;
  t.file("content/b.txt", "bee");
  t.file("content/a/x.html", "<p>x</p>");
  t.file("content/a/y.css", "y{}");
  t.dir("content/empty");

  auto fs = mount({.Root = t.path("content/")});
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->Opts->Root, t.path("content"));  // trailing "/" dropped
  // MaxFileSize was left at 0, and Init writes the default back into the options: 5 * 1024 * 1024
  // = 5242880.
  EXPECT_EQ(fs->Opts->MaxFileSize, 5242880);
  // Directories are indexed like files, including the empty one.
  EXPECT_THAT(fs->ListNames(), ElementsAre("/", "/a", "/a/x.html", "/a/y.css", "/b.txt", "/empty"));
  EXPECT_THAT(childNames(fs->Root), ElementsAre("a", "b.txt", "empty"));  // sorted by name
  auto x = fs->MustGet("/a/x.html");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->SysPath, t.path("content/a/x.html"));
  EXPECT_EQ(x->Content, "<p>x</p>");
  EXPECT_EQ(x->ContentType, "text/html; charset=utf-8");
  // Parent is a weak link and must be locked to compare. Childs holds strong ones, and strong
  // links in both directions would keep the nodes alive for good.
  EXPECT_EQ(x->Parent.lock(), fs->MustGet("/a"));
  EXPECT_EQ(fs->Root->Name(), "/");
  EXPECT_EQ(fs->Root->Path, "/");
  // The root's function name comes from its host path, not from its tree path "/".
  EXPECT_EQ(fs->Root->GenFuncName, mangleFuncName(t.path("content")));
}

// Files held in memory only: look-ups with TryDirect keep their bytes,
// whatever the host holds (or does not hold) at their path.
TEST(MemFS, PutMemoryHoldsPagesTheHostDoesNotHave) {
  TempTree t;
  t.file("content/a/old.html", "<p>on disk</p>");
  // TryDirect has to be on here: without it a look-up would not consult the host, and the test
  // could not show that memory content survives.
  auto fs = mount({.Root = t.path("content"), .TryDirect = true});
  ASSERT_TRUE(fs);
  const auto when = platform::os::timeFromUnix(1700000000, 5);
  // The first path has no host file; the second replaces a node that was mounted with other bytes
  // from the host.
  for (const char* path : {"/a/new.html", "/a/old.html"}) {
    auto n = fs->PutMemory(path, "<p>in memory</p>", when);
    ASSERT_TRUE(n) << n.error().message();
    auto got = fs->MustGet(path);
    ASSERT_EQ(got, *n) << path;
    EXPECT_EQ(got->Content, "<p>in memory</p>") << path;
    // 3 bytes of opening tag, 9 of text and 4 of closing tag make 16, so the size follows the new
    // content and not the host file.
    EXPECT_EQ(got->Size(), 16);
    EXPECT_EQ(got->ModTime(), when);
    EXPECT_EQ(got->ContentType, "text/html; charset=utf-8");
    EXPECT_EQ(got->Parent.lock(), fs->MustGet("/a"));
  }
  // old.html is listed once: putting content at an existing path adds no second entry.
  EXPECT_THAT(fs->ListNames(), ElementsAre("/", "/a", "/a/new.html", "/a/old.html"));
  // Unlike AddFile, PutMemory does not create directories on the way, and it refuses to turn a
  // directory into a file.
  EXPECT_FALSE(fs->PutMemory("/missing/x.html", "x", when));
  EXPECT_FALSE(fs->PutMemory("/a", "x", when));
}

TEST(MemFS, ExcludeAndIncludePatternsSeeHostPaths) {
  TempTree t;
  t.file("site/.git/config", "c");
  t.file("site/.git/objects/o", "o");
  t.file("site/page.html", "p");
  t.file("site/page.adoc", "= P");
  t.file("site/img/logo.png", "png");
  t.file("site/sub/deep/x.html", "x");

  // "\.git$" matches the directory's own path, so the directory is not entered. That is why
  // .git/config is gone too, although its path does not end in ".git".
  auto ex = mount({.Root = t.path("site"), .Excludes = {"\\.git$", "\\.adoc$"}});
  ASSERT_TRUE(ex);
  EXPECT_THAT(ex->ListNames(),
              ElementsAre("/", "/img", "/img/logo.png", "/page.html", "/sub", "/sub/deep", "/sub/deep/x.html"));

  auto in = mount({.Root = t.path("site"), .Includes = {"\\.html$"}, .Excludes = {"\\.git$"}});
  ASSERT_TRUE(in);
  // page.adoc is missing without an exclude naming it, because it matches no include. Directories
  // pass the includes, otherwise /sub/deep/x.html could not be reached.
  EXPECT_THAT(in->ListNames(), ElementsAre("/", "/img", "/page.html", "/sub", "/sub/deep", "/sub/deep/x.html"));
  EXPECT_TRUE(in->MustGet("/img")->Childs.empty());  // entered, nothing included

  // Anchored patterns against a relative root see "site/..." paths.
  Chdir cd(t.root());
  // "site/.git" matches the first pattern with the optional group empty. The second needs the
  // slash after "img", so it matches "site/img/logo.png" but not "site/img": the directory stays
  // in the tree and its file does not.
  auto rel = mount({.Root = "site", .Excludes = {"^site/(.*/)?\\.", "^site/img/"}});
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->MustGet("/page.html")->SysPath, "site/page.html");
  EXPECT_EQ(rel->MustGet("/.git"), nullptr);
  EXPECT_EQ(rel->MustGet("/img/logo.png"), nullptr);
  EXPECT_NE(rel->MustGet("/img"), nullptr);
}

TEST(MemFS, MountFailures) {
  TempTree t;
  t.file("file.txt", "x");
  // Two rows fail while mounting and two while compiling patterns. The latter have no "mount:" in
  // their text because the options are completed before the root is touched.
  struct Case {
    Options opts;
    std::string want;
    bool notExist;
  } cases[] = {
      {{.Root = t.path("missing")},
       "New: Init: mount: createRoot: " + t.path("missing") + ": stat " + t.path("missing") +
           ": no such file or directory",
       true},
      {{.Root = t.path("file.txt")}, "New: Init: mount: createRoot: " + t.path("file.txt") + " must be a directory",
       false},
      {{.Root = t.root(), .Excludes = {"a(b"}}, "New: Init: missing ): a(b", false},
      {{.Root = t.root(), .Includes = {"[z-a]"}}, "New: Init: invalid character class range: z-a", false},
  };
  for (auto& c : cases) {
    auto fs = MemFS::New(c.opts);
    ASSERT_FALSE(fs) << c.want;
    EXPECT_EQ(fs.error().message(), c.want);
    // The error code must still be recognisable below the added prefixes, and must not be reported
    // for the other failures.
    EXPECT_EQ(platform::is(fs.error(), std::errc::no_such_file_or_directory), c.notExist) << c.want;
  }
}

TEST(MemFS, DefaultOptionsMountWorkingDirectory) {
  TempTree t;
  t.file("here.txt", "h");
  Chdir cd(t.root());
  // A null pointer stands for default options; the file system then makes its own, with Root set
  // to ".".
  auto fs = MemFS::New(std::shared_ptr<Options>());
  ASSERT_TRUE(fs);
  EXPECT_EQ((*fs)->Opts->Root, ".");
  // Joining "." and the name gives "here.txt", without a leading "./".
  EXPECT_EQ((*fs)->MustGet("/here.txt")->SysPath, "here.txt");
  // "generate_" followed by the root ".", whose dot becomes "_".
  EXPECT_EQ((*fs)->Root->GenFuncName, "generate__");
}

TEST(MemFS, UnreadableDirectoryIsEmptyAndUnreadableFileIsNamed) {
  TempTree t;
  t.file("r/locked/inside.txt", "secret");
  t.file("r/open.txt", "o");
  ::chmod(t.path("r/locked").c_str(), 0);
  // Mode 0 does not stop a superuser from reading, so the checks run through asUnprivileged. An
  // ASSERT inside the lambda leaves just the lambda.
  EXPECT_TRUE(testing::asUnprivileged([&] {
    auto fs = MemFS::New(Options{.Root = t.path("r")});
    ASSERT_TRUE(fs) << fs.error().message();
    auto locked = (*fs)->MustGet("/locked");
    ASSERT_NE(locked, nullptr);
    EXPECT_TRUE(locked->IsDir());
    // A directory that cannot be listed stays in the tree without children, and the mount
    // succeeds.
    EXPECT_TRUE(locked->Childs.empty());
    EXPECT_NE((*fs)->MustGet("/open.txt"), nullptr);
  }));

  ::chmod(t.path("r/locked").c_str(), 0755);
  ::chmod(t.path("r/open.txt").c_str(), 0);
  // The directory is readable again, so open.txt is the one cause left. Unlike an unreadable
  // directory, a file whose content cannot be read fails the whole mount.
  EXPECT_TRUE(testing::asUnprivileged([&] {
    auto fs = MemFS::New(Options{.Root = t.path("r")});
    ASSERT_FALSE(fs);
    EXPECT_EQ(fs.error().message(), "New: Init: mount: scanDir \"" + t.path("r") + "\": AddChild \"" +
                                        t.path("r/open.txt") + "\": NewNode: UpdateContent: open " +
                                        t.path("r/open.txt") + ": permission denied");
    EXPECT_TRUE(platform::is(fs.error(), std::errc::permission_denied));
  }));
}

TEST(MemFS, VanishedAndOddlyNamedEntries) {
  TempTree t;
  // The target comes first and the link's name second.
  t.link("nowhere", "dangling");  // an entry whose target is gone
  // Characters that need escaping in quoted text, and bytes that are not UTF-8. A host name may
  // hold these, so the index has to carry it byte for byte. Each file contains its own name, which
  // proves that the look-up reached the right one.
  const std::vector<std::string> odd = {"quote\"d", "back\\slash", "new\nline", "bad\xFF\xFEutf8", "tab\tand space"};
  for (const auto& name : odd) t.file(name, name);
  auto fs = mount({.Root = t.root()});
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->MustGet("/dangling"), nullptr);
  for (const auto& name : odd) {
    auto n = fs->MustGet("/" + name);
    ASSERT_NE(n, nullptr) << name;
    EXPECT_EQ(n->Content, name);
  }
}

TEST(MemFS, SymlinksAreFollowedWithoutLooping) {
  TempTree t;
  t.file("r/real/file.txt", "f");
  t.link("real", "r/alias");      // a second way to the same directory
  t.link("..", "r/real/parent");  // back to r: a cycle
  t.link(".", "r/self");          // a cycle of one
  auto fs = mount({.Root = t.path("r")});
  ASSERT_TRUE(fs);
  // alias and real are the same directory, but neither lies above the other, so both are walked. A
  // link is left out when it leads back to a directory on the way down from the root, as self and
  // parent do with r. Skipping whatever was seen before would lose one of the two file.txt nodes.
  EXPECT_EQ(fs->MustGet("/alias/file.txt")->Content, "f");
  EXPECT_EQ(fs->MustGet("/real/file.txt")->Content, "f");
  EXPECT_EQ(fs->MustGet("/self"), nullptr);
  EXPECT_EQ(fs->MustGet("/real/parent"), nullptr);
  EXPECT_EQ(fs->MustGet("/alias/parent"), nullptr);
}

TEST(MemFS, GetNormalisesThePath) {
  TempTree t;
  t.file("a/b.txt", "b");
  auto fs = mount({.Root = t.root()});
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->MustGet(" /a/ \t"), fs->MustGet("/a"));
  // The root path is itself a single "/", which must survive the dropping of a trailing "/".
  EXPECT_EQ(*fs->Get("/"), fs->Root);
  auto empty = fs->Get("  ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Get: empty path");
  auto missing = fs->Get("/nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Get \"/nope\": file does not exist");
  EXPECT_TRUE(platform::is(missing.error(), std::errc::no_such_file_or_directory));
  EXPECT_EQ(fs->Open("/a/b.txt").value()->Content, "b");

  // Without Init both Root and PathNodes are null; a look-up must still answer with the ordinary
  // miss.
  MemFS blank;
  auto none = blank.Get("/x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Get \"/x\": file does not exist");
}

TEST(MemFS, TryDirectSeesNewAndEditedFiles) {
  TempTree t;
  t.file("old.txt", "old", 0644, 1000);
  // Two file systems over one host directory: plain shows what a look-up gives without refreshing,
  // direct what it gives with it.
  auto plain = mount({.Root = t.root()});
  auto direct = mount({.Root = t.root(), .Excludes = {"\\.skip$"}, .TryDirect = true});
  ASSERT_TRUE(plain && direct);

  t.file("new.txt", "fresh");
  // Neither dir nor deeper is in the tree yet, so one look-up has to add the whole chain.
  t.file("dir/deeper/n.txt", "deep");
  t.file("x.skip", "excluded");
  EXPECT_EQ(direct->MustGet("/new.txt")->Content, "fresh");
  EXPECT_EQ(direct->MustGet("/dir/deeper/n.txt")->Content, "deep");
  EXPECT_EQ(direct->MustGet("/x.skip"), nullptr);
  // The refused entry must not remain as a child of the root either.
  EXPECT_EQ(direct->Root->Child("x.skip"), nullptr);
  auto miss = plain->Get("/new.txt");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().message(), "Get \"/new.txt\": file does not exist");

  // Unchanged: the held bytes are the same buffer (nothing was read).
  auto old = direct->MustGet("/old.txt");
  const char* before = old->Content.data();
  EXPECT_EQ(direct->MustGet("/old.txt")->Content.data(), before);

  // Both size and time differ from the mounted version (3 bytes at 1000, now 7 at 2000), so the
  // change does not hang on the clock of the test run.
  t.file("old.txt", "edited!", 0644, 2000);
  EXPECT_EQ(direct->MustGet("/old.txt")->Content, "edited!");
  EXPECT_EQ(plain->MustGet("/old.txt")->Content, "old");

  // Listing a directory re-reads it, with the patterns applied.
  t.file("dir/late.txt", "late");
  t.file("dir/late.skip", "no");
  EXPECT_THAT(childNames(direct->MustGet("/dir")), ElementsAre("deeper", "late.txt"));
}

// With OnDemandBytes nothing is read when mounting; a look-up reads the
// file, and holds it while the bytes held that way fit the budget; an
// edited file gives its old bytes back and is read again on its next
// look-up.
TEST(MemFS, OnDemandContentIsReadOnLookUpWithinItsBudget) {
  TempTree t;
  t.file("a.txt", "aaaa", 0644, 1000);
  t.file("b.txt", "bbbbbb", 0644, 1000);
  auto fs = mount({.Root = t.root(), .TryDirect = true, .OnDemandBytes = 8});
  ASSERT_TRUE(fs);
  // Reads through the index and not through Get, which would load the content and alter what is
  // being measured. The bytes are copied while the lock is held.
  auto held = [&](const char* path) {
    auto lock = fs->RLock();
    return std::string(fs->PathNodes->Get(path)->Content.view());
  };
  EXPECT_EQ(held("/a.txt"), "");
  EXPECT_EQ(held("/b.txt"), "");
  EXPECT_EQ(fs->PathNodes->Get("/b.txt")->Size(), 6);
  EXPECT_EQ(fs->OnDemandHeld(), 0);

  EXPECT_EQ(fs->MustGet("/a.txt")->Content, "aaaa");
  EXPECT_EQ(fs->OnDemandHeld(), 4);
  // Beyond the budget: found, sized, not held (served from the host).
  auto b = fs->MustGet("/b.txt");
  ASSERT_TRUE(b);
  // 4 bytes are held and 6 more would make 10, above the budget of 8.
  EXPECT_EQ(b->Content, "");
  EXPECT_EQ(b->Size(), 6);
  EXPECT_EQ(fs->OnDemandHeld(), 4);

  t.file("a.txt", "a", 0644, 2000);
  EXPECT_EQ(fs->MustGet("/a.txt")->Content, "a");
  // The edit gives back the 4 old bytes before the new one is counted: 4 - 4 + 1 = 1.
  EXPECT_EQ(fs->OnDemandHeld(), 1);
  // Now 1 + 6 = 7 fits, so a file turned away earlier is tried again on its next look-up.
  EXPECT_EQ(fs->MustGet("/b.txt")->Content, "bbbbbb");
  EXPECT_EQ(fs->OnDemandHeld(), 7);
  // Files added after mounting are read on demand too.
  t.file("late/c.txt", "c");
  EXPECT_EQ(fs->MustGet("/late/c.txt")->Content, "c");
  // 7 + 1 = 8: content that fills the budget exactly is still held.
  EXPECT_EQ(fs->OnDemandHeld(), 8);
}

// Directories are listed a level at a time on several threads: the tree
// is the host's, in name order, whatever the thread that listed a part.
TEST(MemFS, MountOfManyDirectoriesIsTheHostTree) {
  TempTree t;
  std::vector<std::string> want{"/"};
  for (int d = 0; d < 24; ++d) {
    const std::string dir = "d" + std::to_string(d + 10);
    want.push_back("/" + dir);
    for (int s = 0; s < 3; ++s) {
      const std::string sub = dir + "/s" + std::to_string(s);
      want.push_back("/" + sub);
      for (int f = 0; f < 3; ++f) {
        const std::string file = sub + "/f" + std::to_string(f) + ".txt";
        t.file(file, file);
        want.push_back("/" + file);
      }
    }
  }
  std::sort(want.begin(), want.end());
  auto fs = mount({.Root = t.root()});
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->ListNames(), want);
  for (const auto& path : want) {
    auto node = fs->MustGet(path);
    ASSERT_TRUE(node) << path;
    if (path == "/") continue;
    // The parent's path ends before the last "/": "/d10/s0" gives "/d10". For "/d10" that slash is
    // at 0, and the minimum length of 1 gives "/".
    ASSERT_EQ(node->Parent.lock(), fs->MustGet(path.substr(0, std::max<std::size_t>(1, path.rfind('/'))))) << path;
    if (!node->IsDir()) {
      // Each file holds its own relative path, so a listing attached to the wrong directory would
      // show up here.
      EXPECT_EQ(node->Content, path.substr(1));
    }
    auto names = childNames(node);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << path;
  }
}

TEST(MemFS, TryDirectNeverClimbsAboveTheRoot) {
  TempTree t;
  t.file("outside.txt", "secret");
  t.file("root/inside.txt", "ok");
  Chdir cd(t.path("root"));
  // Root defaults to ".", the directory just entered. outside.txt really exists one level up, so a
  // look-up that climbed would find it.
  auto fs = mount({.TryDirect = true});
  ASSERT_TRUE(fs);
  for (const char* p : {"../outside.txt", "/../outside.txt", "/../../outside.txt", "a/../../outside.txt", ".."}) {
    auto r = fs->Get(p);
    EXPECT_FALSE(r) << p;
    if (!r) {
      EXPECT_TRUE(platform::is(r.error(), std::errc::no_such_file_or_directory)) << r.error().message();
    }
  }
  // A refused look-up must not leave a node behind in the index either.
  for (const auto& name : fs->ListNames()) EXPECT_EQ(name.find("outside"), std::string::npos) << name;
  EXPECT_EQ(fs->MustGet("/inside.txt")->SysPath, "inside.txt");
}

TEST(MemFS, MergedFileSystemsAfterOwnIndex) {
  TempTree t;
  t.file("one/same.txt", "mine");
  t.file("two/same.txt", "theirs");
  t.file("two/only.txt", "only");
  auto a = mount({.Root = t.path("one")});
  auto b = mount({.Root = t.path("two"), .TryDirect = true});
  ASSERT_TRUE(a && b);
  a->Merge(b);
  a->Merge(nullptr);
  // a already reaches b, so accepting this would send a missing path round between the two without
  // end.
  b->Merge(a);  // would loop: refused
  a->Merge(a);
  EXPECT_EQ(a->MustGet("/same.txt")->Content, "mine");
  EXPECT_EQ(a->MustGet("/only.txt")->Content, "only");
  t.file("two/later.txt", "later");  // found through the merged one's refresh
  // a has no TryDirect, so the new file can only come from b's refresh.
  EXPECT_EQ(a->MustGet("/later.txt")->Content, "later");
  EXPECT_FALSE(a->Get("/none.txt"));
  EXPECT_FALSE(b->Get("/none.txt"));
}

TEST(MemFS, AddFileBuildsDirectories) {
  TempTree t;
  t.file("r/a.txt", "a");
  t.file("tmpl.html", "<html>{{.Body}}</html>");
  auto fs = mount({.Root = t.path("r"), .Excludes = {"\\.html$"}});
  ASSERT_TRUE(fs);

  auto one = fs->AddFile("x.html", t.path("tmpl.html"));  // patterns do not apply
  ASSERT_TRUE(one && *one);
  // Paths given to AddFile are kept without a leading "/", unlike those of mounted nodes, and are
  // looked up in that form.
  EXPECT_EQ((*one)->Path, "x.html");
  EXPECT_EQ(fs->Root->Childs.back(), *one);
  EXPECT_EQ(fs->MustGet("x.html"), *one);

  auto tmpl = fs->AddFile("_internal/.template", t.path("tmpl.html"));
  ASSERT_TRUE(tmpl && *tmpl);
  auto dir = fs->MustGet("_internal");
  ASSERT_NE(dir, nullptr);
  // The directory exists in the tree alone: its mode is the bare directory bit without
  // permissions, and its SysPath is simply the tree path.
  EXPECT_EQ(dir->Mode(), platform::os::ModeDir);
  EXPECT_EQ(dir->SysPath, "_internal");
  // A directory made at the top level has no Parent, although the root lists it among its
  // children.
  EXPECT_TRUE(dir->Parent.expired());
  EXPECT_EQ(dir->GenFuncName, "generate__internal");
  // Added nodes go to the end: "_internal" would sort before "a.txt" and "x.html".
  EXPECT_EQ(fs->Root->Childs.back(), dir);
  EXPECT_EQ((*tmpl)->Path, "_internal/.template");
  EXPECT_EQ((*tmpl)->SysPath, t.path("tmpl.html"));
  EXPECT_EQ((*tmpl)->Name(), ".template");
  EXPECT_EQ((*tmpl)->Content, "<html>{{.Body}}</html>");
  EXPECT_EQ((*tmpl)->GenFuncName, "generate__internal__template");
  EXPECT_EQ((*tmpl)->Parent.lock(), dir);

  // A second file in the same directory reuses it.
  auto again = fs->AddFile("_internal/b/c.txt", t.path("r/a.txt"));
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(fs->MustGet("_internal/b")->Parent.lock(), dir);
  // ".template" and "b"; a second "_internal" node would have taken one of them.
  EXPECT_EQ(dir->Childs.size(), 2u);

  // An empty tree path is a successful result holding null, not an error.
  EXPECT_EQ(*fs->AddFile("", t.path("tmpl.html")), nullptr);
  auto bad = fs->AddFile("y.txt", t.path("missing"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "AddFile: stat " + t.path("missing") + ": no such file or directory");
  auto leading = fs->AddFile("/lead/z.txt", t.path("r/a.txt"));
  ASSERT_TRUE(leading && *leading);
  EXPECT_EQ((*leading)->Path, "lead/z.txt");
}

TEST(MemFS, RemoveChild) {
  TempTree t;
  t.file("d/e/f.txt", "f");
  t.file("g.txt", "g");
  auto fs = mount({.Root = t.root()});
  ASSERT_TRUE(fs);
  auto d = fs->MustGet("/d");
  auto g = fs->MustGet("/g.txt");
  EXPECT_EQ(fs->RemoveChild(d, g), nullptr);  // not its child: nothing changes
  EXPECT_EQ(fs->RemoveChild(nullptr, g), nullptr);
  EXPECT_EQ(fs->Root->Childs.size(), 2u);

  auto e = fs->MustGet("/d/e");
  // The removed node is handed back with its own links cut: no parent and no children.
  EXPECT_EQ(fs->RemoveChild(d, e), e);
  EXPECT_TRUE(d->Childs.empty());
  EXPECT_TRUE(e->Childs.empty());
  EXPECT_TRUE(e->Parent.expired());
  EXPECT_EQ(fs->MustGet("/d/e"), nullptr);
  // Just the removed node's own path leaves the index, so f.txt can still be found although no
  // directory leads to it.
  EXPECT_NE(fs->MustGet("/d/e/f.txt"), nullptr);  // descendants stay indexed
}

TEST(MemFS, RemountAndUpdate) {
  TempTree t;
  t.file("a.txt", "a");
  auto fs = mount({.Root = t.root()});
  ASSERT_TRUE(fs);
  t.file("b.txt", "b");
  std::filesystem::remove(t.path("a.txt"));
  ASSERT_TRUE(fs->Remount());
  EXPECT_THAT(fs->ListNames(), ElementsAre("/", "/b.txt"));

  t.file("c/late.txt", "late");
  // Without TryDirect a new host file stays unknown until scanRoot adds it.
  EXPECT_EQ(fs->MustGet("/c/late.txt"), nullptr);
  ASSERT_TRUE(fs->scanRoot());
  EXPECT_EQ(fs->MustGet("/c/late.txt")->Content, "late");

  auto b = fs->MustGet("/b.txt");
  t.file("b.txt", "bigger", 0644);
  fs->Update(b, nullptr);
  // The node is refreshed in place, so a handle taken before the update shows the new bytes.
  EXPECT_EQ(b->Content, "bigger");
  fs->Update(nullptr, nullptr);

  std::filesystem::remove(t.path("b.txt"));
  ::testing::internal::CaptureStderr();
  // Update returns nothing, so the log line is the one sign of the failure and has to be captured.
  fs->Update(b, nullptr);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("MemFS.Update " + t.path("b.txt") + ": Node.Update " + t.path("b.txt") + ": stat "));
  EXPECT_THAT(log, ::testing::MatchesRegex("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} MemFS\\.Update .*\n$"));
}

TEST(MemFS, JSONAndIndexPageThroughTheFileSystem) {
  TempTree t;
  // The fixed modification time lets the page below be compared as literal text.
  t.file("abc", "abc", 0644, 1778824934);
  auto fs = mount({.Root = t.root()});
  ASSERT_TRUE(fs);
  EXPECT_THAT(fs->MarshalJSON(), HasSubstr("\"childs\":[{\"path\":\"/abc\",\"name\":\"abc\""));
  // Content is written in base64: "abc" becomes "YWJj".
  EXPECT_THAT(fs->MarshalJSON(), HasSubstr("\"content\":\"YWJj\""));
  EXPECT_THAT(fs->PathNodes->MarshalJSON(), ::testing::StartsWith("{\"/\":{\"path\":\"/\""));
  fs->GenerateIndexHTML(fs->Root);
  // The page is stored as the directory's own content. Mode 0644 appears as "-rw-r--r--", the size
  // is padded on the left, and the time is in UTC, so the text does not depend on the host's time
  // zone.
  EXPECT_THAT(std::string(fs->Root->Content.view()),
              HasSubstr("<div>-rw-r--r-- <tt>           3</tt> 2026-05-15T06:02:14Z <a href=\"/abc\">abc</a>"));
}

}  // namespace
}  // namespace lib::memfs
