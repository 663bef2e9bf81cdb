/*
 * Implements the Template handle over a shared detail::Set, which keeps trees, functions and
 * limits behind one shared_mutex. Functions go in first, then Parse merges the trees of a text
 * into the set, and execution reads them. The first execution sets executed, which closes the set
 * to Parse; for HTML, a template is also escaped under the exclusive lock before its first run.
 * Execution itself holds the lock shared, so several can run at once.
 */
#include "platform/template/template.hpp"

#include <mutex>

#include "platform/fmt/quote.hpp"
#include "platform/os/os.hpp"
#include "platform/template/set.hpp"

namespace platform::tmpl {

namespace {

// Texts with more opening parentheses and braces than this are parsed on
// a large stack: deep nesting could otherwise exhaust the caller's.
constexpr std::size_t kLargeParse = 256;

std::shared_ptr<detail::Set> newSet(Flavor f, const std::string& name) {
  auto s = std::make_shared<detail::Set>();
  s->flavor = f;
  // The null tree makes the name known: Lookup finds it, while executing it reports an empty
  // template.
  s->trees[name] = nullptr;
  return s;
}

Result<Template> parseFile(std::string_view path, Flavor f) {
  auto text = os::ReadFile(std::string(path));
  if (!text) return fail(text.error());
  Template t = f == Flavor::HTML ? Template::New(os::Base(path)) : Template::NewText(os::Base(path));
  if (auto r = t.Parse(*text); !r) return fail(r.error());
  return t;
}

}  // namespace

Template Template::New(std::string name) {
  auto s = newSet(Flavor::HTML, name);
  return Template(std::move(s), std::move(name));
}

Template Template::NewText(std::string name) {
  auto s = newSet(Flavor::Text, name);
  return Template(std::move(s), std::move(name));
}

Result<Template> Template::ParseFiles(std::string_view path) { return parseFile(path, Flavor::HTML); }
Result<Template> Template::ParseTextFiles(std::string_view path) { return parseFile(path, Flavor::Text); }

Flavor Template::flavor() const { return set_->flavor; }

Template& Template::Funcs(FuncMap funcs) {
  std::unique_lock lock(set_->mu);
  for (auto& [k, v] : funcs) set_->funcs[k] = std::move(v);
  return *this;
}

Template& Template::SetLimits(Limits limits) {
  std::unique_lock lock(set_->mu);
  set_->limits = limits;
  return *this;
}

Result<void> Template::Parse(std::string_view text) {
  detail::Set& set = *set_;
  std::unique_lock lock(set.mu);
  if (set.executed) {
    if (set.flavor == Flavor::HTML) return fail("html/template: cannot Parse after Execute");
    return fail("template: " + name_ + ": cannot Parse after Execute");
  }
  // Reads funcs without locking, as Parse already holds the lock exclusively while the parser
  // calls this.
  auto hasFn = [&](std::string_view fn) { return detail::isBuiltin(fn) || set.funcs.contains(fn); };
  Result<detail::TreeSet> trees;
  // Deeply nested text is parsed on a large stack.
  std::size_t openers = 0;
  // Counts openers, not real nesting, so it can only overestimate. Each {{ adds 2: 128 plain
  // actions give 256 and stay on this stack, 129 give 258 and go to the large one.
  for (char c : text) openers += (c == '(' || c == '{');
  if (openers > kLargeParse) {
    detail::runOnLargeStack([&] { trees = detail::parse(name_, text, hasFn); });
  } else {
    trees = detail::parse(name_, text, hasFn);
  }
  // Returns before the set is touched, so a failed parse leaves its trees as they were.
  if (!trees) return fail(trees.error());
  for (auto& [name, tree] : *trees) {
    auto it = set.trees.find(name);
    // A blank definition never replaces a template that has a body.
    if (it != set.trees.end() && it->second && detail::isEmptyTree(tree->root.get())) continue;
    set.trees[name] = std::move(tree);
  }
  return {};
}

std::optional<Template> Template::Lookup(std::string_view name) const {
  std::shared_lock lock(set_->mu);
  auto it = set_->trees.find(name);
  if (it == set_->trees.end()) return std::nullopt;
  return Template(set_, it->first);
}

Result<void> Template::Execute(std::string& out, const Value& data) const {
  return ExecuteTemplate(out, name_, data);
}

Result<void> Template::ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const {
  detail::Set& set = *set_;
  std::string key(name);
  {
    std::shared_lock lock(set.mu);
    bool ready = set.executed && (set.flavor == Flavor::Text || set.escaped.contains(key));
    if (ready) {
      auto it = set.trees.find(key);
      if (set.flavor == Flavor::HTML) {
        // A failed escape is remembered, so later executions of this name get the same error
        // again.
        if (const auto& err = set.escaped.at(key)) return fail(*err);
      }
      if (it == set.trees.end()) {
        if (set.flavor == Flavor::HTML) return fail("html/template: " + platform::quote(key) + " is undefined");
        return fail("template: no template " + platform::quote(key) + " associated with template " + platform::quote(name_));
      }
      if (!it->second) {
        if (set.flavor == Flavor::HTML) return fail("html/template: " + platform::quote(key) + " is an incomplete or empty template");
        return fail("template: " + key + ": " + platform::quote(key) + " is an incomplete or empty template");
      }
      return detail::execute(set, *it->second, out, data);
    }
  }
  {
    std::unique_lock lock(set.mu);
    // Set before the name is checked, so even an undefined one closes the set to Parse.
    set.executed = true;
    auto it = set.trees.find(key);
    // Checked again, since another thread may have escaped the template between the two locks.
    if (set.flavor == Flavor::HTML && !set.escaped.contains(key)) {
      if (it == set.trees.end()) return fail("html/template: " + platform::quote(key) + " is undefined");
      if (!it->second) return fail("html/template: " + platform::quote(key) + " is an incomplete or empty template");
      detail::escapeTemplate(set, key);
    }
  }
  // Both locks are released by now, as the mutex must not be locked twice by one thread. The
  // second call finds the set ready and takes the shared path, which relies on escapeTemplate
  // having recorded an outcome under key.
  return ExecuteTemplate(out, name, data);
}

}  // namespace platform::tmpl
