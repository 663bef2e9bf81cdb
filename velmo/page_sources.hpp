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

}  // namespace velmo
