/*
 * Turns the metadata of a Markdown or AsciiDoc source into the fields of a page, and the page into
 * the record its template reads. Both unpack methods sort the entries into Title, Styles and
 * Metadata, then let initCSS load the built-in look if it is wanted. Markdown values are YAML
 * nodes and are first flattened to text; AsciiDoc values arrive as strings. The two differ in
 * their default: a Markdown page has the built-in look unless it refuses it, an AsciiDoc page only
 * if it asks for it.
 */
#include "velmo/page.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>

#include "platform/fmt/ascii.hpp"
#include "platform/template/value.hpp"
#include "velmo/builtin.hpp"
#include "platform/log/log.hpp"

namespace velmo {

namespace {

// Calls fn with every item of a comma-separated list, trimmed.
template <class Fn>
void eachItem(std::string_view list, Fn fn) {
  // An empty list still yields one empty item, and "a,,b" yields "a", "" and "b", so callers must
  // decide what an empty item means.
  while (true) {
    std::size_t comma = list.find(',');
    fn(platform::trimSpace(list.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

// Aliases let a YAML value refer to itself or repeat a large value many
// times; text made from one value stops at this depth and this size.
constexpr int maxYAMLDepth = 64;
constexpr std::size_t maxYAMLText = 64 << 10;

// Writes [a, b] as "[a b]" and {b: 1, a: 2} as "map[a:2 b:1]". Both limits are tested before a
// node is written, so a single scalar is always added whole.
void appendYAML(std::string& out, const YAML::Node& node, int depth) {
  if (depth > maxYAMLDepth || out.size() > maxYAMLText) {
    out += "...";
    return;
  }
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      out += node.Scalar();
      break;
    case YAML::NodeType::Sequence: {
      out += '[';
      bool first = true;
      for (const auto& item : node) {
        // Ends the list with one mark. Without this test each remaining item would add its own
        // "..." through the recursive call.
        if (out.size() > maxYAMLText) {
          out += " ...";
          break;
        }
        if (!first) out += ' ';
        first = false;
        appendYAML(out, item, depth + 1);
      }
      out += ']';
      break;
    }
    case YAML::NodeType::Map: {
      std::vector<std::pair<std::string, std::string>> items;
      // Keys and values are built in strings of their own, so out does not grow in this loop and
      // the total has to be counted separately.
      std::size_t size = out.size();
      for (const auto& kv : node) {
        std::string k, v;
        appendYAML(k, kv.first, depth + 1);
        appendYAML(v, kv.second, depth + 1);
        // The two extra bytes are the colon and the space between entries.
        size += k.size() + v.size() + 2;
        items.emplace_back(std::move(k), std::move(v));
        if (size > maxYAMLText) break;
      }
      // Sorting by key text makes the result independent of the order in the source; entries with
      // equal key text keep that order.
      std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out += "map[";
      bool first = true;
      for (const auto& [k, v] : items) {
        if (!first) out += ' ';
        first = false;
        out.append(k).append(":").append(v);
      }
      out += ']';
      break;
    }
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      break;
  }
}

}  // namespace

std::string yamlText(const YAML::Node& node) {
  std::string out;
  appendYAML(out, node, 0);
  return out;
}

// A null pointer or a node that is not a map leaves just the default look. For "a.css, false"
// Styles holds a.css and the built-in stylesheet is not loaded.
void fileHTML::unpackMarkdownMetadata(const YAML::Node* values) {
  Styles.clear();
  bool useDefault = true;
  if (values != nullptr && values->IsMap()) {
    for (const auto& kv : *values) {
      std::string key = yamlText(kv.first);
      // Makes "Title" and "title" the same key. The parameter is unsigned char because tolower is
      // undefined for negative values other than EOF.
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string text = yamlText(kv.second);
      if (key == "title") {
        Title = std::move(text);
      } else if (key == "stylesheet") {
        eachItem(text, [&](std::string_view item) {
          if (item.empty() || item == "default") return;
          if (item == "false") {
            useDefault = false;
            return;
          }
          Styles.emplace_back(item);
        });
      } else {
        Metadata.insert_or_assign(std::move(key), std::move(text));
      }
    }
  }
  initCSS(useDefault);
}

// An entry "default, a.css" loads the built-in look and puts a.css in Styles. An empty stylesheet
// value gives one empty item and so selects the built-in look too.
void fileHTML::unpackAdocMetadata(std::string_view title,
                                  const std::map<std::string, std::string, std::less<>>& entries) {
  Title = std::string(title);
  Styles.clear();
  bool useDefault = false;
  // The entries come in ascending name order, so "author_names" (every
  // author) is stored after "author" (the first) and is what the key holds.
  for (const auto& [name, value] : entries) {
    if (name == "stylesheet") {
      eachItem(value, [&](std::string_view item) {
        if (item.empty() || item == "default") {
          useDefault = true;
        } else {
          Styles.emplace_back(item);
        }
      });
    } else if (name == "author_names") {
      Metadata.insert_or_assign("author", value);
    } else {
      Metadata.insert_or_assign(name, value);
    }
  }
  initCSS(useDefault);
}

// A stylesheet that cannot be loaded is logged and the page goes on without it, and without the
// script.
void fileHTML::initCSS(bool use) {
  if (!use) return;
  auto css = builtinBytes("/velmo.css");
  if (!css) {
    platform::log::Print("initCSS: " + css.error().message());
    return;
  }
  EmbeddedCSS = std::move(*css);
  // The search box's script comes with the built-in look.
  if (auto js = builtinBytes("/search.js")) EmbeddedJS = std::move(*js);
}

}  // namespace velmo

namespace velmo {

platform::tmpl::Value fileHTML::toValue() const {
  namespace tmpl = platform::tmpl;
  // Built for this call and moved into the record, unlike the borrowed fields, which need this
  // page to stay alive and unchanged while the value is in use.
  tmpl::Map meta;
  for (const auto& [k, v] : Metadata) meta.emplace(k, tmpl::Value(v));
  // The body and the stylesheet are borrowed: the page outlives every
  // execution made with its value, so neither is copied.
  return tmpl::Value::record("velmo.fileHTML", {
                                                   {"Title", tmpl::Value::borrow(Title)},
                                                   {"EmbeddedCSS", tmpl::CSS::borrow(EmbeddedCSS)},
                                                   {"Styles", tmpl::Value::strings(Styles)},
                                                   {"Body", tmpl::HTML::borrow(Body)},
                                                   {"Metadata", tmpl::Value::stringMap(std::move(meta))},
                                                   {"EmbeddedJS", tmpl::JS::borrow(EmbeddedJS)},
                                                   {"Root", tmpl::Value::borrow(Root)},
                                                   {"Query", tmpl::Value::borrow(Query)},
                                               });
}

}  // namespace velmo
