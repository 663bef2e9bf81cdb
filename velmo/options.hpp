// Option records of the site operations, the process-wide default
// exclusion list, and the walk that finds the markup files of a tree.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/memfs/memfs.hpp"
#include "platform/errors/errors.hpp"
#include "velmo/file_markup.hpp"

namespace re2 {
class RE2;
}

namespace velmo {

using Pattern = std::shared_ptr<const re2::RE2>;

class RunReport;

struct ConvertOptions {
  std::string Root;                  // directory to convert; "." when empty
  std::vector<std::string> Exclude;  // RE2 patterns of paths to leave out
  std::string HTMLTemplate;          // page template file; empty: built-in
  std::size_t Jobs = 0;              // most threads converting pages; 0: one per hardware thread
  // Let AsciiDoc include directives read files outside Root (after links
  // are resolved); by default they are refused.
  bool AllowIncludeOutside = false;
  std::vector<Pattern> excRE;        // compiled Exclude, filled by init
  bool Highlight = true;             // false: no code is highlighted in this run
  // Told of every page of a convert or embed run, and finished at its end;
  // without one the pages are logged and no summary is written.
  RunReport* Report = nullptr;

  // Sets the default root, compiles the non-empty (trimmed) Exclude
  // entries into excRE ("ConvertOptions.init: <compiler error>") and
  // brings the default exclusion list up to date: its dot-path pattern is
  // made for this root and the entries are appended to it. Switches the
  // code highlighter on or off for the process as Highlight says. Root and
  // AllowIncludeOutside become the process-wide include policy of
  // AsciiDoc pages (setAdocIncludePolicy).
  Result<void> init();
};

// Where the includes of AsciiDoc pages may read from: root (resolved to an
// absolute path) and below, or anywhere when allowOutside is set. One
// policy for the process, as the default exclusion list is.
void setAdocIncludePolicy(const std::string& root, bool allowOutside);

// The embed operation's options: the convert options, then the in-memory
// file system's embedding options.
struct EmbedOptions : ConvertOptions, lib::memfs::EmbedOptions {
  // Initialises the convert part, then fills PackageName "main", VarName
  // "memFS" and GoFileName "memfs_generate.go" where they are empty.
  Result<void> init();
};

// Compiles an exclusion pattern, trimmed of white space; null when
// nothing is left. Errors are the compiler's own message.
Result<Pattern> compilePattern(std::string_view raw);

// Fails unless root names a directory: "stat ROOT: cause", or
// "ROOT: not a directory".
Result<void> checkRoot(std::string_view root);

// The process-wide default exclusion list: one pattern per markup
// extension (".*\.adoc$", ".*\.md$"), the dot-path pattern of the last
// initialised root, then every non-empty Exclude entry of every
// initialisation so far.
std::vector<std::string> defaultExcludes();

// The pattern that matches paths with a dot-named element below root:
// "(^|/)\." for ".", otherwise "^" + the cleaned root with its regular
// expression metacharacters escaped + "/(.*/)?\.".
std::string dotPattern(std::string_view root);

// True when any pattern matches somewhere in path.
bool isExcluded(std::string_view path, const std::vector<Pattern>& patterns);

// Finds the non-empty ".adoc" and ".md" files (extension in any case)
// under dir, skipping excluded paths and directories whose names begin
// with ".". Symbolic links are followed; a link to a directory already on
// the current walk is skipped, so link cycles end. A dir that cannot be
// opened is logged and gives an empty map. With swept, the walk also
// removes from each directory that holds a source the stale new files of
// page writes that never finished (see platform::os::RemoveStaleTemporary)
// and appends their paths, by directory path and in listing order.
Result<FileMarkups> listFileMarkups(std::string_view dir, const std::vector<Pattern>& patterns,
                                    std::vector<std::string>* swept = nullptr);

namespace testing {
// Restores the default exclusion list to its three built-in patterns.
void resetDefaultExcludes();
}  // namespace testing

}  // namespace velmo
