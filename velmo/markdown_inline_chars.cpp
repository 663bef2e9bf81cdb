#include "velmo/markdown_inline_chars.hpp"

#include <cmark-gfm-extension_api.h>
#include <dlfcn.h>

namespace {

using manageFunc = void (*)(cmark_parser*, int);

manageFunc libraryMarking() {
  static const manageFunc real =
      reinterpret_cast<manageFunc>(dlsym(RTLD_NEXT, "cmark_manage_extensions_special_characters"));
  return real;
}

}  // namespace

// Called by cmark-gfm around the inline parsing of every document: "add"
// before, "remove" after. The first "add" marks the characters of the
// parse's extensions; every later call leaves the table as it is.
extern "C" __attribute__((visibility("default"))) void cmark_manage_extensions_special_characters(cmark_parser* parser, int add) {
  static std::once_flag marked;
  if (add == 0) return;
  std::call_once(marked, [parser] {
    if (manageFunc real = libraryMarking()) real(parser, 1);
  });
}

namespace velmo {

bool markdownParsesInParallel() {
  // The library's calls reach the function above only when the program's
  // definition is the one the dynamic linker gives out, and the library's
  // own function must be there for the first parse to mark the table.
  static const bool takenOver =
      dlsym(RTLD_DEFAULT, "cmark_manage_extensions_special_characters") ==
          reinterpret_cast<void*>(&cmark_manage_extensions_special_characters) &&
      libraryMarking() != nullptr;
  return takenOver;
}

std::unique_lock<std::mutex> lockForParse() {
  static std::mutex parsing;
  if (markdownParsesInParallel()) return {};
  return std::unique_lock(parsing);
}

}  // namespace velmo
