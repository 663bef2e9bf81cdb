// The common shape of front matter read without the YAML parser: a flat
// mapping of plain words to plain one-line values or flow lists of plain
// words, as most pages carry ("title: Getting started",
// "keywords: [cli, install]"). Scanning such a block with the YAML library
// costs a tenth of converting a small page.
#pragma once

#include <optional>
#include <string_view>

#include <yaml-cpp/yaml.h>

namespace velmo {

// The mapping the YAML parser makes of block, when block has that simple
// shape; nothing when it has any other (quotes, comments, nesting, null,
// anchors, a repeated key, ...), for the parser to read.
std::optional<YAML::Node> loadSimpleFrontMatter(std::string_view block);

}  // namespace velmo
