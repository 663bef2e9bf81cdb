// The shared state behind Template handles (internal to platform_template).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

#include "platform/template/template.hpp"
#include "platform/template/tree.hpp"

namespace platform::tmpl::detail {

struct Set {
  Flavor flavor = Flavor::HTML;
  FuncMap funcs;
  Limits limits;
  // Every template of the set; a null tree marks a named but empty one.
  std::map<std::string, std::shared_ptr<Tree>, std::less<>> trees;
  // Guards trees against escaping (exclusive) while executing (shared).
  mutable std::shared_mutex mu;
  bool executed = false;
  // Templates whose escaping has run, with its outcome.
  std::map<std::string, std::optional<Error>, std::less<>> escaped;
  // Output contexts of escaped (and derived) templates, by derived name.
  std::map<std::string, std::string, std::less<>> outputContexts;  // serialized contexts
  std::shared_ptr<void> escaperState;
};

// True for the names of built-in functions.
bool isBuiltin(std::string_view name);

// Runs the template `tree` of `set` into `out`.
Result<void> execute(const Set& set, const Tree& tree, std::string& out, const Value& data);

// Escapes the named template (and what it calls) for HTML; call with
// set.mu held exclusively. The outcome is remembered in set.escaped.
std::optional<Error> escapeTemplate(Set& set, const std::string& name);

// Writes v through one escaper.
void applyEscaper(Esc e, const Value& v, std::string& out);

// Attribute classification and URL checks shared by the escapers.
bool isSafeURL(std::string_view s);
// True when an attribute name has a type other than plain text (URL, CSS,
// script, ...), so an action may not produce it.
bool attrIsSpecial(std::string_view lowerName);
// CSS text with its backslash escapes decoded ("\\26" and "\\&" give "&").
std::string decodeCSS(std::string_view s);
// The text of an HTML fragment without its tags and comments.
std::string stripTags(std::string_view html);

// Runs fn on a thread with a large stack, for deeply nested input. Code
// run there must not throw from deep frames (sanitizers lose track of
// stacks beyond 64 MB); parsing and escaping report errors as values.
constexpr std::size_t kLargeStack = std::size_t{1} << 30;
void runOnLargeStack(const std::function<void()>& fn, std::size_t stackSize = kLargeStack);

}  // namespace platform::tmpl::detail
