// The page model every page template receives, and how it is filled from
// Markdown front matter and from an AsciiDoc document's header.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/memfs/node.hpp"

namespace YAML {
class Node;
}

namespace platform::tmpl {
class Value;
}

namespace velmo {

// What a page template sees as its data: .Title, .EmbeddedCSS, .Styles,
// .Body, .Metadata, .EmbeddedJS, .Root and .Query.
struct fileHTML {
  std::string Title;                          // escaped where inserted
  // The built-in stylesheet and script are shared by every page, not
  // copied into each: their one copy is the one into the page written.
  lib::memfs::Bytes EmbeddedCSS;              // trusted CSS: the default stylesheet, or empty
  std::vector<std::string> Styles;            // stylesheet references, in order
  std::string Body;                           // trusted HTML: the rendered body
  lib::memfs::Bytes EmbeddedJS;               // trusted script: the built-in search box's, or empty
  // The way from the page to the site's root as a relative URL ("",
  // "../", ...), so that links to the root hold under any base path; "/"
  // when the converter knows no root.
  std::string Root = "/";
  std::string Query;                          // the search of a results page
  std::map<std::string, std::string> Metadata;  // ranged over in ascending key order
  std::string rawBody;                        // where the body renderer writes
  std::vector<std::string> Includes;          // files the source's include directives named

  // Fills the model from a front-matter mapping (null: no front matter).
  // Keys are lower-cased; "title" sets Title; "stylesheet" is a
  // comma-separated list where "false" drops the default stylesheet and
  // "default" is skipped; every other key goes into Metadata.
  void unpackMarkdownMetadata(const YAML::Node* values);

  // Fills the model from an AsciiDoc document's title and attribute
  // entries. "stylesheet" is a comma-separated list where an empty item or
  // "default" asks for the default stylesheet; "author_names" is stored as
  // "author"; every other entry goes into Metadata.
  void unpackAdocMetadata(std::string_view title, const std::map<std::string, std::string, std::less<>>& entries);

  // Sets EmbeddedCSS to the built-in stylesheet when use is on; a failed
  // look-up is logged and leaves it empty.
  void initCSS(bool use);

  // The model as template data: a record with the five template fields,
  // Body as trusted HTML and EmbeddedCSS as trusted CSS.
  platform::tmpl::Value toValue() const;
};

// A front-matter value as text: scalars as written (3, 2.5, true), null as
// empty, sequences as "[a b]", mappings as "map[k:v ...]" with sorted keys.
std::string yamlText(const YAML::Node& node);

}  // namespace velmo
