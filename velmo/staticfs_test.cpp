/*
 * Checks that the file tree compiled into the program still matches the sources it came from. The
 * test walks from the listing to the root node, then to single files and last to the options kept
 * with the tree. File contents are compared with the sources on disk, read when the test runs,
 * while names, modes and times are compared with fixed values.
 */
#include "velmo/staticfs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace {

std::string sourceFile(const std::string& rel) {
  // An unreadable source yields a marker text instead of an error, so the content comparison fails
  // and shows the path.
  auto r = platform::os::ReadFile(std::string(STATICFS_SOURCE_DIR) + "/" + rel);
  return r ? *r : "<unreadable " + rel + ">";
}

TEST(Staticfs, BuiltInFilesAsCompiled) {
  auto& fs = velmo::staticfs;
  ASSERT_NE(fs, nullptr);
  // The listing is in name order, unlike root->Childs below, which starts with "/velmo.css".
  EXPECT_THAT(fs->ListNames(), ::testing::ElementsAre("/", "/index.gohtml", "/live.js", "/search.js", "/velmo.css"));
  const auto when = platform::os::timeFromUnix(1778824934, 0);  // 2026-05-15 06:02:14 UTC

  auto root = fs->MustGet("/");
  ASSERT_EQ(root, fs->Root);
  EXPECT_EQ(root->SysPath, "./_static");
  EXPECT_EQ(root->Name(), "/");
  EXPECT_EQ(root->ContentType, "");
  EXPECT_EQ(root->Size(), 0);
  EXPECT_EQ(root->Mode(), platform::os::ModeDir | 0755);
  // The name is "generate_" plus SysPath with each '.' and '/' turned into '_', so "./_static"
  // gives four underscores in a row.
  EXPECT_EQ(root->GenFuncName, "generate____static");
  EXPECT_EQ(root->ModTime(), when);
  // Fatal on mismatch, because the lines below index the children without a bounds check.
  ASSERT_EQ(root->Childs.size(), 4u);
  EXPECT_EQ(root->Childs[0]->Path, "/velmo.css");
  EXPECT_EQ(root->Childs[1]->Path, "/index.gohtml");
  EXPECT_EQ(root->Childs[2]->Path, "/search.js");
  EXPECT_EQ(root->Childs[3]->Path, "/live.js");

  struct Want {
    const char* path;
    const char* sys;
    const char* name;
    const char* type;
    const char* gen;
  } files[] = {
      {"/velmo.css", "_static/velmo.css", "velmo.css", "text/css; charset=utf-8", "generate__static_velmo_css"},
      {"/index.gohtml", "_static/index.gohtml", "index.gohtml", "text/html; charset=utf-8",
       "generate__static_index_gohtml"},
      {"/search.js", "_static/search.js", "search.js", "text/javascript; charset=utf-8", "generate__static_search_js"},
  };
  for (const auto& w : files) {
    auto n = fs->MustGet(w.path);
    ASSERT_NE(n, nullptr) << w.path;
    std::string content = sourceFile(w.sys);
    EXPECT_EQ(n->SysPath, w.sys);
    EXPECT_EQ(n->Name(), w.name);
    EXPECT_EQ(n->ContentType, w.type);
    EXPECT_EQ(n->GenFuncName, w.gen);
    EXPECT_EQ(n->Mode(), 0644u);
    EXPECT_EQ(n->ModTime(), when);
    EXPECT_EQ(n->Content.view(), content) << w.path;
    EXPECT_EQ(n->Size(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(n->Parent.lock(), root);
  }

  const auto& o = *fs->Opts;
  EXPECT_EQ(o.Root, "./_static");
  // 5 * 1024 * 1024 bytes, or 5 MiB.
  EXPECT_EQ(o.MaxFileSize, 5242880);
  EXPECT_TRUE(o.Includes.empty());
  EXPECT_TRUE(o.Excludes.empty());
  EXPECT_FALSE(o.TryDirect);
  EXPECT_EQ(o.Embed.PackageName, "velmo");
  EXPECT_EQ(o.Embed.VarName, "staticfs");
  EXPECT_EQ(o.Embed.GoFileName, "staticfs.cpp");
  EXPECT_FALSE(o.Embed.WithoutModTime);
  EXPECT_EQ(o.Embed.CommentHeader,
            "// SPDX-FileCopyrightText: 2026 The velmo authors\n// SPDX-License-Identifier: BSD-3-Clause\n\n");
}

}  // namespace
