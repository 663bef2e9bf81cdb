// Templates in Go's template syntax. Two flavours share the language:
//  - HTML templates escape every action's output for the HTML, attribute,
//    URL, CSS or JavaScript context in which it appears; trusted values
//    (tmpl::HTML, tmpl::CSS, ...) pass through where their kind fits;
//  - text templates print values as they are.
//
// A Template is a handle on a set of named templates. Copies of a handle
// share the set, which guards itself with a lock: any number of threads may
// call Execute / ExecuteTemplate on one set at the same time. An HTML
// template is escaped when it is first executed. Once any template of a set
// has been executed the set can no longer be parsed into (text sets too), so
// executing threads never see a tree change under them; to change a page
// template, parse a new set and swap the handle. Functions added with Funcs
// must not execute templates of their own set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "platform/template/value.hpp"

namespace platform::tmpl {

enum class Flavor { HTML, Text };

// A function callable from templates: it gets the evaluated arguments
// and returns a value or an error (reported as "error calling NAME: ...").
using Function = std::function<Result<Value>(std::span<const Value> args)>;
using FuncMap = std::map<std::string, Function, std::less<>>;

// Bounds on one execution, for templates from untrusted sources; zero
// means unbounded (the default, as for any template language).
struct Limits {
  std::size_t maxOutput = 0;    // bytes appended by one execution
  std::uint64_t maxSteps = 0;   // nodes walked plus range iterations
};

namespace detail {
struct Set;
}

class Template {
 public:
  // A new, empty HTML template named `name` in a new set.
  static Template New(std::string name);
  // A new, empty text template named `name` in a new set.
  static Template NewText(std::string name);
  // Reads the file and parses it into a new set whose template is named
  // after the file's base name. Errors name the file or come from Parse.
  static Result<Template> ParseFiles(std::string_view path);
  static Result<Template> ParseTextFiles(std::string_view path);

  // Adds functions to the set; they must be added before Parse uses them.
  Template& Funcs(FuncMap funcs);
  // Bounds every later execution of the set; exceeding one fails it with
  // "template: NAME: execution stopped: ... limit exceeded".
  Template& SetLimits(Limits limits);

  // Parses text: its {{define}}d and {{block}} templates join the set and
  // the rest becomes this template's body. An empty (blank) body or
  // definition never replaces a non-empty one.
  Result<void> Parse(std::string_view text);

  // Another template of the same set, by name.
  std::optional<Template> Lookup(std::string_view name) const;

  // Executes this template with `data`, appending the output to `out`.
  // On failure `out` may hold a partial result.
  Result<void> Execute(std::string& out, const Value& data) const;
  // Executes the named template of the set.
  Result<void> ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const;

  const std::string& Name() const { return name_; }
  Flavor flavor() const;

 private:
  Template(std::shared_ptr<detail::Set> set, std::string name) : set_(std::move(set)), name_(std::move(name)) {}
  std::shared_ptr<detail::Set> set_;
  std::string name_;
};

// Escaping helpers available to templates as html, js and urlquery.
std::string HTMLEscapeString(std::string_view s);
std::string JSEscapeString(std::string_view s);
std::string URLQueryEscape(std::string_view s);

}  // namespace platform::tmpl
