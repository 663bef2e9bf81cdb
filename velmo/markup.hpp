// The markups the site tool converts, in one table: per markup its source
// extension, its kind number and the renderer that turns a source file
// into a page model. The markup walk, the exclusion patterns, the
// converter, the preview's redirects and the watcher's source look-ups
// all ask this table, so a new markup is one entry here and one renderer.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "velmo/page.hpp"

namespace velmo {

class FileMarkup;

inline constexpr int markupKindOther = 0;
inline constexpr int markupKindAdoc = 1;
inline constexpr int markupKindMarkdown = 2;

// Reads a markup source and renders it into a page model (body, title,
// metadata and stylesheets).
using markupRenderer = platform::Result<fileHTML> (*)(const FileMarkup& markup);

struct markup {
  std::string_view ext;   // the source extension with its dot, in lower case
  int kind;               // markupKindAdoc, markupKindMarkdown, ...
  markupRenderer render;  // defined in the markup's own file (adoc.cpp, markdown.cpp)
};

// Every markup, in the order a page's sources are looked for on disk
// (guide.adoc before guide.md).
std::span<const markup> markups();

// The markup kind a file name's extension gives, in any letter case;
// markupKindOther when it is none of the table's.
int markupKindOf(std::string_view path);

// The markup of a kind; nullptr for markupKindOther or an unknown kind.
const markup* markupOfKind(int kind);

// Whether ext (with its dot) is a markup extension exactly as the table
// writes it, letter case significant.
bool isMarkupExt(std::string_view ext);

// The renderers of the table.
platform::Result<fileHTML> adocToHTML(const FileMarkup& markup);
platform::Result<fileHTML> markdownToHTML(const FileMarkup& markup);

}  // namespace velmo
