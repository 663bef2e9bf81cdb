// cmark-gfm keeps the characters that start inline syntax (the tilde of
// strikethrough, the colon and "w" of bare links, ...) in one table for the
// whole process. Left to itself, every parse marks its extensions'
// characters there before parsing inlines and unmarks them afterwards, so a
// parse finishing on one thread would unmark them under a parse still
// running on another. Every parse of ours attaches the same extensions, so
// the library's marking is taken over: the characters are marked by the
// first parse and stay marked for the process, and parses run in parallel.
#pragma once

#include <mutex>

namespace velmo {

// Whether the library's marking was taken over in this program. It is when
// the library is linked as a shared object (its own calls go through the
// dynamic linker); otherwise parses must not overlap.
bool markdownParsesInParallel();

// Held for the whole of a parse: empty when parses may run in parallel, a
// lock on the one parse at a time otherwise.
std::unique_lock<std::mutex> lockForParse();

}  // namespace velmo
