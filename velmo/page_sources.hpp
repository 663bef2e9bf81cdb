// Two sources for one page (notes.adoc and notes.md both make notes.html):
// one of them is converted, always the same one, and the user is told.
#pragma once

#include "velmo/file_markup.hpp"

namespace velmo {

// Leaves one source per page in files and logs a warning naming both for
// each source it drops. The winner is the source whose markup comes first
// in the markup table (AsciiDoc before Markdown, the order in which the
// preview looks a page's sources up), then the first by path.
void dropPageCollisions(FileMarkups& files);

// A warning of dropPageCollisions and the path of the source at which it
// is told: sources are looked at in path order, so warnings sorted by it
// read as one call over all of them would log them.
struct pageCollision {
  std::string at;
  std::string warning;
};

// dropPageCollisions, appending the warnings to warnings instead of
// logging them (for a walk that looks at one directory at a time: two
// sources of one page are always in the same directory).
void dropPageCollisions(FileMarkups& files, std::vector<pageCollision>& warnings);

}  // namespace velmo
