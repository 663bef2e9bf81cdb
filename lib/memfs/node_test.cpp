/*
 * Checks nodes of the in-memory tree against real host files and against nodes built purely in
 * memory. Host-backed tests write files through TempTree, often with fixed modification times,
 * then go through newNode to get a node and call Update, UpdateWritten or Save on it. The rest use
 * dirNode and fileNode, whose fields are set by hand, to check reading, listing, JSON and the HTML
 * index. Tests share no nodes or directories, but the steps within a test often build on each
 * other: offsets, times and contents left by one call are what the next one starts from.
 */
#include "lib/memfs/node.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/memfs/testutil.hpp"

namespace lib::memfs {

// Reaches the internal steps that the tests exercise directly.
struct NodeTestPeer {
  // Runs the relisting step directly, so a test sees that step's own result and not what Update
  // makes of it.
  static Result<void> updateDir(Node& n, std::int64_t max) { return n.updateDir(max); }
  // Unlike the public AddChild, which takes a finished node, this builds the child from a host
  // path and its info, or returns the one already there.
  static Result<NodePtr> addChild(Node& n, const std::string& sys, const FileInfo& fi, std::int64_t max) {
    return n.addChild(sys, fi, max);
  }
};

namespace {

using testing::TempTree;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A parent directory node for NewNode, standing for tree.root().
NodePtr dirNode(const std::string& sys, const std::string& path = "/") {
  // Must be owned by a shared_ptr: children refer back through Parent.lock(), which finds the
  // parent only while someone holds it.
  auto n = std::make_shared<Node>();
  n->SysPath = sys;
  n->Path = path;
  // The root keeps "/" as its name, which the JSON forms rely on; another path gives its last
  // element, so "/docs" is named "docs".
  n->SetName(path == "/" ? "/" : platform::os::Base(path));
  n->SetMode(platform::os::ModeDir | 0755);
  return n;
}

// Uses Lstat, so a symlink reaches NewNode as a link and following it is left to NewNode. The
// parent is a temporary held only for this call; a test that checks Parent has to keep its own
// parent, as PathsAndJoinCleaning does.
Result<NodePtr> newNode(const TempTree& t, const std::string& name, std::int64_t max) {
  auto info = platform::os::Lstat(t.path(name));
  if (!info) return std::unexpected(info.error());
  return Node::NewNode(dirNode(t.root()), &*info, max);
}

TEST(NewNode, NullInfoAndDirectory) {
  TempTree t;
  // Null info is a success that holds a null pointer, so a caller has to check the pointer as well
  // as the result.
  auto none = Node::NewNode(dirNode(t.root()), nullptr, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);

  t.dir("sub");
  t.file("sub/x.txt", "x");
  auto d = newNode(t, "sub", 0);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE((*d)->IsDir());
  // A directory's size is 0 whatever the host reports, and x.txt is not listed yet: NewNode leaves
  // Childs empty and Update fills them.
  EXPECT_EQ((*d)->Size(), 0);
  EXPECT_TRUE((*d)->Childs.empty());
  EXPECT_EQ((*d)->ContentType, "");
  EXPECT_EQ((*d)->Path, "/sub");
  EXPECT_EQ((*d)->SysPath, t.path("sub"));
  EXPECT_EQ((*d)->Mode(), platform::os::ModeDir | 0755);
}

TEST(NewNode, PathsAndJoinCleaning) {
  auto parent = dirNode(".");
  // The info is made by hand and the test creates no a.txt; with a limit of -1 the node must still
  // be built.
  FileInfo fi{.name = "a.txt", .size = 0, .mode = 0644};
  auto n = Node::NewNode(parent, &fi, -1);
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)->SysPath, "a.txt");  // "./a.txt" cleaned
  EXPECT_EQ((*n)->Path, "/a.txt");
  // The name fits SysPath, "a.txt"; mangling Path, "/a.txt", would give a second underscore.
  EXPECT_EQ((*n)->GenFuncName, "generate_a_txt");
  EXPECT_EQ((*n)->Parent.lock(), parent);
}

TEST(NewNode, SizeLimitDecidesWhatIsHeld) {
  TempTree t;
  std::string big(5242880, 'a');
  // None of these names has an extension, so the expected types can come only from the bytes.
  t.file("exact", big);
  t.file("over", "<html><body>" + big);
  t.file("small", "plain text");

  auto exact = newNode(t, "exact", 0);
  ASSERT_TRUE(exact);
  // The limit is inclusive: with max 0, 5242880 bytes are still held, while the 12 bytes of markup
  // added to "over" make 5242892 and nothing is held.
  EXPECT_EQ((*exact)->Content.size(), 5242880u);
  EXPECT_EQ((*exact)->ContentType, "text/plain; charset=utf-8");

  // Over the limit: nothing held, the type sniffed from the host file.
  auto over = newNode(t, "over", 0);
  ASSERT_TRUE(over);
  EXPECT_TRUE((*over)->Content.empty());
  EXPECT_EQ((*over)->Size(), 5242880 + 12);
  EXPECT_EQ((*over)->ContentType, "text/html; charset=utf-8");

  // A negative max holds no content, however small the file, yet the type is still found.
  auto never = newNode(t, "small", -1);
  ASSERT_TRUE(never);
  EXPECT_TRUE((*never)->Content.empty());
  EXPECT_EQ((*never)->ContentType, "text/plain; charset=utf-8");

  // "plain text" has 10 bytes: a limit of 4 leaves it out, a limit of exactly 10 holds it.
  auto custom = newNode(t, "small", 4);
  ASSERT_TRUE(custom);
  EXPECT_TRUE((*custom)->Content.empty());
  auto held = newNode(t, "small", 10);
  ASSERT_TRUE(held);
  EXPECT_EQ((*held)->Content, "plain text");
}

TEST(NewNode, ContentTypes) {
  TempTree t;
  // A known extension wins over the content, by its last part and in either case: ".gz" decides
  // for text that is not gzip, and ".CSS" counts as ".css". Without one the bytes decide, and an
  // empty file then gets "text/plain" with no charset. The binary case passes its length, since
  // the literal would otherwise end at its first zero byte.
  struct Case {
    const char* name;
    std::string content;
    const char* want;
  } cases[] = {
      {"empty.unknownext", "", "text/plain"},
      {"empty.html", "", "text/html; charset=utf-8"},
      {"archive.tar.gz", "not really gzip", "application/gzip"},
      {"noext", "\x89PNG\r\n\x1A\n0000", "image/png"},
      {"style.CSS", "a{}", "text/css; charset=utf-8"},
      {"data.bin.unknownext", std::string("\x00\x01\x02", 3), "application/octet-stream"},
  };
  for (const auto& c : cases) {
    t.file(c.name, c.content);
    auto n = newNode(t, c.name, 0);
    ASSERT_TRUE(n) << c.name;
    EXPECT_EQ((*n)->ContentType, c.want) << c.name;
  }
}

TEST(NewNode, SymlinkIsFollowedAndBrokenLinkFails) {
  TempTree t;
  t.file("target.txt", "hello");
  // Link targets are relative, so they resolve from the directory that holds the link.
  t.link("target.txt", "link.txt");
  t.link("missing", "broken");
  auto n = newNode(t, "link.txt", 0);
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)->Content, "hello");
  // The target's plain permission bits, with no symlink bit: the info from Lstat was replaced by
  // that of the target.
  EXPECT_EQ((*n)->Mode(), 0644u);
  auto b = newNode(t, "broken", 0);
  ASSERT_FALSE(b);
  EXPECT_THAT(b.error().message(), HasSubstr("NewNode: stat "));
  // The added message prefix must not hide the cause; callers can still test for the system error.
  EXPECT_TRUE(platform::is(b.error(), std::errc::no_such_file_or_directory));
}

TEST(Node, MangleFuncName) {
  EXPECT_EQ(mangleFuncName("_static/index.gohtml"), "generate__static_index_gohtml");
  // Replacement goes byte by byte: ".", "/" and "_" give three underscores after the one in the
  // prefix. The two-byte letter below likewise gives two.
  EXPECT_EQ(mangleFuncName("./_static"), "generate____static");
  EXPECT_EQ(mangleFuncName("a-b/c.d \xC3\xA9"), "generate_a_b_c_d___");
}

TEST(Node, SetModTimeUnixCarriesNanoseconds) {
  Node n;
  // The nanoseconds may lie outside one second: 10 s plus 1.5 s becomes 11 s and 500000000 ns, and
  // -1 ns borrows a second to give 9 s and 999999999 ns.
  n.SetModTimeUnix(10, 1'500'000'000);
  EXPECT_EQ(n.ModTime(), platform::os::timeFromUnix(11, 500'000'000));
  n.SetModTimeUnix(10, -1);
  EXPECT_EQ(n.ModTime(), platform::os::timeFromUnix(9, 999'999'999));
}

TEST(Node, ReadAndSeek) {
  Node n;
  n.Content = Bytes(std::string("0123456789"));
  n.SetSize(10);
  char buf[4];
  auto r = n.Read(buf);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 4u);
  EXPECT_EQ(std::string_view(buf, 4), "0123");
  // A read into an empty buffer succeeds with 0 bytes, which keeps it apart from end of file, an
  // error here.
  EXPECT_EQ(*n.Read(std::span<char>(buf, 0)), 0u);

  EXPECT_EQ(n.Seek(0, 3).error().message(), "Seek: invalid whence");
  EXPECT_EQ(n.Seek(-1, 0).error().message(), "Seek: invalid offset");
  // Whence 2 counts from the end: 10 - 2 = 8, so the next read is short and returns only "89".
  EXPECT_EQ(*n.Seek(-2, 2), 8);
  r = n.Read(buf);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string_view(buf, *r), "89");
  // Seeking past the end is allowed; it is the read at 15 that fails.
  EXPECT_EQ(*n.Seek(5, 2), 15);
  auto eof = n.Read(buf);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().message(), "Read: EOF");
  EXPECT_TRUE(Node::IsEOF(eof.error()));
  // Relative to the current offset: the failed read left it at 15, so 15 - 10 = 5.
  EXPECT_EQ(*n.Seek(-10, 1), 5);
  // Close rewinds instead of ending use of the node: the next read starts at "0123" and not at
  // offset 5.
  ASSERT_TRUE(n.Close());
  r = n.Read(buf);
  EXPECT_EQ(std::string_view(buf, *r), "0123");

  // Content not held reads as empty even when the size says otherwise.
  Node unheld;
  unheld.SetSize(100);
  EXPECT_FALSE(unheld.Read(buf));
}

TEST(Node, ReaddirInSteps) {
  // The host path is not meant to exist, so the listing has to come from Childs alone.
  auto d = dirNode("/nonexistent");
  for (int i = 1; i <= 5; ++i) {
    auto c = std::make_shared<Node>();
    c->SetName(std::to_string(i));
    d->AddChild(c);
  }
  auto names = [](const std::vector<NodePtr>& v) {
    std::vector<std::string> out;
    for (auto& n : v) out.push_back(n->Name());
    return out;
  };
  EXPECT_THAT(names(*d->Readdir(2)), ElementsAre("1", "2"));
  EXPECT_THAT(names(*d->Readdir(2)), ElementsAre("3", "4"));
  EXPECT_THAT(names(*d->Readdir(2)), ElementsAre("5"));
  // The end of the listing is an empty success, not an EOF error as in Read.
  EXPECT_TRUE(d->Readdir(2)->empty());
  // A count of 0 returns all five children though the steps above used them up, and the call after
  // it starts from the first child again.
  EXPECT_EQ(d->Readdir(0)->size(), 5u);
  EXPECT_EQ(d->Readdir(5)->size(), 5u);

  Node file;
  // Listing a node that is not a directory gives an empty result, not an error.
  EXPECT_TRUE(file.Readdir(1)->empty());
}

TEST(Node, AddChildAndChild) {
  auto d = dirNode("x");
  auto a = std::make_shared<Node>();
  a->SetName("a");
  auto timed = std::make_shared<Node>();
  timed->SetName("a");
  timed->SetModTimeUnix(5, 0);
  d->AddChild(a);
  // AddChild does not refuse a second child of the same name; Child then finds the one added
  // earlier.
  d->AddChild(timed);
  EXPECT_NE(a->ModTime(), Time{});  // unset time becomes now
  EXPECT_EQ(timed->ModTime(), platform::os::timeFromUnix(5, 0));
  EXPECT_EQ(d->Child("a"), a);  // the first of equal names
  EXPECT_EQ(d->Child("b"), nullptr);
  EXPECT_EQ(timed->Parent.lock(), d);
}

TEST(Node, UpdateDecidesWhatChanged) {
  TempTree t;
  t.file("f.txt", "one", 0644, 1000);
  auto n = newNode(t, "f.txt", 0);
  ASSERT_TRUE(n);
  auto& node = **n;

  // Same time and size: only the mode is adopted.
  t.file("f.txt", "two", 0600, 1000);
  // With null info, Update looks at the host file itself. "two" has the size and time of "one", so
  // the change goes unnoticed and the old content stays.
  ASSERT_TRUE(node.Update(nullptr, 0));
  EXPECT_EQ(node.Mode(), 0600u);
  EXPECT_EQ(node.Content, "one");

  // Older time but another size: reloaded.
  t.file("f.txt", "three", 0600, 500);
  ASSERT_TRUE(node.Update(nullptr, 0));
  EXPECT_EQ(node.Content, "three");
  EXPECT_EQ(node.Size(), 5);
  // The node's time may move backwards, here from 1000 to 500; later comparisons start from the
  // adopted time.
  EXPECT_EQ(node.ModTime(), platform::os::timeFromUnix(500, 0));

  // Later time, same size: reloaded.
  t.file("f.txt", "fours", 0600, 2000);
  ASSERT_TRUE(node.Update(nullptr, 0));
  EXPECT_EQ(node.Content, "fours");

  // Grown past the limit: what was held is dropped, not served as the file.
  t.file("f.txt", "grown past the limit", 0600, 3000);
  // The file has 20 bytes against a limit of 8. Size still follows the file, so Content.size() and
  // Size() may differ.
  ASSERT_TRUE(node.Update(nullptr, 8));
  EXPECT_TRUE(node.Content.empty());
  EXPECT_EQ(node.Size(), 20);

  std::filesystem::remove(t.path("f.txt"));
  auto gone = node.Update(nullptr, 0);
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error().message(), HasSubstr("Node.Update " + t.path("f.txt") + ": stat "));
  EXPECT_TRUE(platform::is(gone.error(), std::errc::no_such_file_or_directory));
}

TEST(Node, UpdateWrittenTakesTheBytesAtHand) {
  TempTree t;
  t.file("p.html", "old", 0644, 1000);
  auto n = newNode(t, "p.html", 0);
  ASSERT_TRUE(n);
  auto& node = **n;
  // Starts from the node's own Stat, so only size and time differ from what the node already has.
  auto info = [&](std::int64_t size, long time) {
    platform::os::FileInfo fi = node.Stat();
    fi.size = size;
    fi.modTime = platform::os::timeFromUnix(time, 0);
    return fi;
  };
  // Bytes that cannot stand in for the file change nothing.
  EXPECT_FALSE(node.UpdateWritten(info(4, 2000), "five!", 0));  // another size
  EXPECT_FALSE(node.UpdateWritten(info(0, 2000), "", 0));       // empty
  EXPECT_FALSE(node.UpdateWritten(info(5, 2000), "large", 4));  // beyond the limit
  EXPECT_FALSE(node.UpdateWritten(info(5, 2000), "large", -1));
  EXPECT_EQ(node.Content, "old");
  // Newer: taken as content with the file's size and time; not newer and
  // of the same size: kept, as a refresh would.
  EXPECT_TRUE(node.UpdateWritten(info(3, 2000), "new", 0));
  EXPECT_EQ(node.Content, "new");
  EXPECT_EQ(node.ModTime(), platform::os::timeFromUnix(2000, 0));
  // True does not mean that the bytes were stored: 1500 is before 2000 and both sizes are 3, so
  // "xyz" is ignored.
  EXPECT_TRUE(node.UpdateWritten(info(3, 1500), "xyz", 0));
  EXPECT_EQ(node.Content, "new");
}

TEST(Node, UpdateRelistsDirectory) {
  TempTree t;
  t.file("d/a", "a");
  t.file("d/b", "b");
  auto d = newNode(t, "d", 0);
  ASSERT_TRUE(d);
  // Nothing changed on the host since newNode, yet the first Update has to list the directory
  // because its children were never read.
  ASSERT_TRUE((*d)->Update(nullptr, 0));
  ASSERT_EQ((*d)->Childs.size(), 2u);
  // Holding the old child keeps it alive, so the pointer comparison below cannot match a new node
  // placed at the same address.
  auto keptA = (*d)->Childs[0];
  EXPECT_EQ(keptA->SysPath, t.path("d/a"));

  std::filesystem::remove(t.path("d/b"));
  // Creates the directory c as well; a single Update of d must both find it and list what is
  // inside.
  t.file("d/c/deep", "deep");
  ASSERT_TRUE((*d)->Update(nullptr, 0));
  ASSERT_EQ((*d)->Childs.size(), 2u);
  EXPECT_EQ((*d)->Childs[0], keptA);  // existing children are kept, not remade
  EXPECT_EQ((*d)->Childs[1]->Name(), "c");
  ASSERT_EQ((*d)->Childs[1]->Childs.size(), 1u);
  EXPECT_EQ((*d)->Childs[1]->Childs[0]->Content, "deep");
}

TEST(Node, UpdateOfANodeNotHeldBySharedPtr) {
  TempTree t;
  t.file("d/a", "a");
  // No shared_ptr owns this node, so there is none to give its children as parent. Listing must
  // work regardless, with child paths built from d's own Path.
  Node d;
  d.SysPath = t.path("d");
  d.Path = "/d";
  d.SetMode(platform::os::ModeDir | 0755);
  ASSERT_TRUE(d.Update(nullptr, 0));
  ASSERT_EQ(d.Childs.size(), 1u);
  EXPECT_EQ(d.Childs[0]->Path, "/d/a");
  auto info = platform::os::Stat(t.path("d/a"));
  // A null parent is an error, even with valid info, whereas null info gives an empty success.
  EXPECT_FALSE(Node::NewNode(nullptr, &*info, 0));
}

TEST(Node, UpdateDirSurvivesSymlinkCycle) {
  TempTree t;
  t.file("d/x", "x");
  t.link("..", "d/up");  // d/up -> the tree root, which holds d again
  // Resolves to d itself, so it is cut at the first level. "up" is kept, as the tree root is not
  // yet on the way down, but the d below it is; without the cut the listing would go on through
  // d/up/d/up.
  t.link(".", "d/self");
  auto d = newNode(t, "d", 0);
  ASSERT_TRUE(d);
  ASSERT_TRUE((*d)->Update(nullptr, 0));
  ASSERT_NE((*d)->Child("up"), nullptr);
  // Below "up" the cycle back to d is cut.
  EXPECT_EQ((*d)->Child("up")->Child("d"), nullptr);
  EXPECT_EQ((*d)->Child("self"), nullptr);
}

TEST(Node, UpdateDirWithoutPermissionKeepsChildren) {
  TempTree t;
  t.file("d/a", "a");
  auto d = newNode(t, "d", 0);
  ASSERT_TRUE(d);
  // Lists once while d is readable, so there is a child that a failed relisting could lose.
  ASSERT_TRUE(NodeTestPeer::updateDir(**d, 0));
  ASSERT_EQ((*d)->Childs.size(), 1u);
  ::chmod(t.path("d").c_str(), 0);
  // Root is not stopped by permission bits, so the check may run in a forked process. Changes made
  // to d there do not come back, which is why the child count is checked inside the lambda.
  EXPECT_TRUE(testing::asUnprivileged([&] {
    auto r = NodeTestPeer::updateDir(**d, 0);
    EXPECT_TRUE(r) << r.error().message();
    EXPECT_EQ((*d)->Childs.size(), 1u);
  }));
}

TEST(Node, AddChildFindsExistingTreePath) {
  TempTree t;
  t.file("a.txt", "a");
  auto root = dirNode(t.root());
  auto fi = platform::os::Lstat(t.path("a.txt"));
  auto first = NodeTestPeer::addChild(*root, t.path("a.txt"), *fi, 0);
  // The second call finds the child by its tree path and returns the same node, where AddChild
  // would append a duplicate.
  auto again = NodeTestPeer::addChild(*root, t.path("a.txt"), *fi, 0);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(root->Childs.size(), 1u);
}

TEST(Node, Save) {
  TempTree t;
  t.file("s.txt", "old");
  auto n = newNode(t, "s.txt", 0);
  ASSERT_TRUE(n);
  ASSERT_TRUE((*n)->Save("brand new"));
  EXPECT_EQ((*n)->Content, "brand new");
  EXPECT_EQ((*n)->Size(), 9);
  EXPECT_EQ(*platform::os::ReadFile(t.path("s.txt")), "brand new");

  std::filesystem::remove(t.path("s.txt"));
  // Save opens only an existing file. When that fails the node keeps its earlier content, so it
  // does not claim bytes that were never written.
  auto r = (*n)->Save("lost");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("Save: open "));
  EXPECT_EQ((*n)->Content, "brand new");
  EXPECT_FALSE(std::filesystem::exists(t.path("s.txt")));  // never created
}

TEST(PathNode, SetGetDeletePaths) {
  PathNode pn;
  auto n = std::make_shared<Node>();
  // An empty path and a null node are both ignored without an error.
  pn.Set("", n);
  pn.Set("/x", nullptr);
  EXPECT_TRUE(pn.Paths().empty());
  for (const char* p : {"/b", "/a/b", "/", "/a"}) pn.Set(p, n);
  // Paths come back sorted, whatever the order of the Set calls.
  EXPECT_THAT(pn.Paths(), ElementsAre("/", "/a", "/a/b", "/b"));
  EXPECT_EQ(pn.Get("/a"), n);
  EXPECT_EQ(pn.Get("/c"), nullptr);
  pn.Delete("/a");
  pn.Delete("/none");
  EXPECT_EQ(pn.Get("/a"), nullptr);
  // One node sits under three remaining paths and is returned once for each; deleting the unknown
  // path changed nothing.
  EXPECT_EQ(pn.Nodes().size(), 3u);
}

// Builds a file node with no host file behind it. SysPath is not set, so it suits only tests that
// stay in memory; size and type are given here, not detected.
NodePtr fileNode(const std::string& path, const std::string& content, FileMode mode, long sec) {
  auto n = std::make_shared<Node>();
  n->Path = path;
  n->SetName(platform::os::Base(path));
  n->Content = Bytes(content);
  n->SetSize(static_cast<std::int64_t>(content.size()));
  n->SetMode(mode);
  n->SetModTimeUnix(sec, 0);
  n->ContentType = "text/plain; charset=utf-8";
  return n;
}

TEST(NodeJSON, Forms) {
  auto root = dirNode("r");
  root->SetModTimeUnix(1778824934, 0);
  auto f = fileNode("/abc.txt", "abc", 0644, 1778824934);
  root->AddChild(f);

  // The content is base64, "abc" becoming "YWJj", and a file's "childs" is an empty list in this
  // form.
  EXPECT_EQ(f->MarshalJSON(),
            "{\"path\":\"/abc.txt\",\"name\":\"abc.txt\",\"content_type\":\"text/plain; charset=utf-8\","
            "\"mod_time\":1778824934,\"mode_string\":\"-rw-r--r--\",\"size\":3,\"is_dir\":false,"
            "\"content\":\"YWJj\",\"childs\":[]}");
  // Depth 0 still writes the direct children, but their own "childs" is null. The last argument,
  // false, leaves out "mod_time".
  EXPECT_EQ(root->JSON(0, true, false),
            "{\"path\":\"/\",\"name\":\"/\",\"content_type\":\"\",\"mode_string\":\"drwxr-xr-x\",\"size\":0,"
            "\"is_dir\":true,\"childs\":[{\"path\":\"/abc.txt\",\"name\":\"abc.txt\",\"content_type\":"
            "\"text/plain; charset=utf-8\",\"mode_string\":\"-rw-r--r--\",\"size\":3,\"is_dir\":false,"
            "\"content\":\"YWJj\",\"childs\":null}]}");
  // Depth -1 writes no children at all: "childs" is null although the root has one.
  EXPECT_THAT(root->JSON(-1, false, true), ::testing::EndsWith("\"is_dir\":true,\"childs\":null}"));

  // Names that need escaping still give valid JSON strings.
  auto odd = fileNode("/q\"\\\n\x01\xFF", "", 0644, 0);
  EXPECT_THAT(odd->JSON(-1, true, false),
              HasSubstr("\"path\":\"/q\\\"\\\\\\n\\u0001\\ufffd\",\"name\":\"q\\\"\\\\\\n\\u0001\\ufffd\","));
  EXPECT_THAT(odd->JSON(-1, true, false), HasSubstr("\"content\":\"\","));

  PathNode pn;
  pn.Set("/abc.txt", f);
  EXPECT_EQ(pn.MarshalJSON(), "{\"/abc.txt\":" + f->MarshalJSON() + "}");
}

TEST(NodeIndexHTML, ListsChildrenEscaped) {
  auto root = dirNode("r");
  auto sub = dirNode("r/docs", "/docs");
  // Has to come before AddChild, which sets an unset time to now; the exact page text below would
  // then differ on every run.
  sub->SetModTimeUnix(1, 0);
  root->AddChild(fileNode("/hello.txt", "hello", 0644, 1778824934));
  root->AddChild(fileNode("/<b>&'x\".txt", "", 0600, 1));
  root->AddChild(sub);
  root->GenerateIndexHTML();
  std::string page(root->Content.view());
  EXPECT_EQ(root->ContentType, "text/html; charset=utf-8");
  EXPECT_EQ(root->Size(), static_cast<std::int64_t>(page.size()));
  // Children appear in the order they were added, not sorted, and names are escaped in both the
  // link target and its text.
  EXPECT_EQ(page,
            "<!DOCTYPE html><html>\n<head>\n<meta name=\"viewport\" content=\"width=device-width\">\n<style>\n"
            "body{font-family:monospace; white-space:pre;}\n</style>\n</head>\n<body>\n"
            "<h3>Index of /</h3>\n"
            "<div>-rw-r--r-- <tt>           5</tt> 2026-05-15T06:02:14Z <a href=\"/hello.txt\">hello.txt</a></div><br/>\n"
            "<div>-rw------- <tt>           0</tt> 1970-01-01T00:00:01Z <a href=\"/&lt;b&gt;&amp;&#39;x&#34;.txt\">"
            "&lt;b&gt;&amp;&#39;x&#34;.txt</a></div><br/>\n"
            "<div>drwxr-xr-x <tt>           0</tt> 1970-01-01T00:00:01Z <a href=\"/docs\">docs</a></div><br/>\n"
            "</body></html>\n");

  // A directory other than the root is titled by its name, "docs" and not "/docs", and gets a link
  // to "..", which the root's page lacks.
  sub->GenerateIndexHTML();
  EXPECT_THAT(std::string(sub->Content.view()),
              HasSubstr("<h3>Index of docs</h3>\n<div><a href='..'>..</a></div><br/>\n</body>"));

  auto file = fileNode("/f", "keep", 0644, 0);
  // On a file the call does nothing; otherwise a listing would replace the file's content.
  file->GenerateIndexHTML();
  EXPECT_EQ(file->Content, "keep");
}

}  // namespace
}  // namespace lib::memfs
