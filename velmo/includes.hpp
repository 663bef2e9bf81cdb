// The files an AsciiDoc source includes, found without rendering it: the
// out-of-date check of a page that has not been written in this run (every
// page of `velmo convert`, and the preview's first look) asks this list
// whether an included file is newer than the page.
#pragma once

#include <string>
#include <vector>

namespace velmo {

// The targets of the "include::" lines of the file at path, and of the
// files they include in turn (at most 64 deep, each file once), resolved
// as the AsciiDoc engine resolves them: against the including file's
// directory; "{docdir}" stands for the directory of path. Targets that hold other attribute references are
// left out, and so are files that cannot be read.
std::vector<std::string> scanIncludes(const std::string& path);

}  // namespace velmo
