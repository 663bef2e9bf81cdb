// Code highlighting for both markups: source text in a known language
// becomes HTML text with its tokens in <span class="hl-..."> runs (the
// classes are styled in velmo.css). The grammars are Tree-sitter's; results
// are kept by content, so an unchanged block is highlighted once per run.
#pragma once

#include <cstddef>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace highlight {

// The highlighted HTML of a block, shared with the cache of highlighted
// blocks rather than copied out of it: it stays valid for as long as the
// handle lives, whether the cache still keeps the block or not.
class Highlighted {
 public:
  Highlighted() = default;
  // html lies in memory that owner keeps.
  Highlighted(std::shared_ptr<const void> owner, std::string_view html) : owner_(std::move(owner)), html_(html) {}

  // False for a block left as it is (nothing highlighted).
  explicit operator bool() const { return owner_ != nullptr; }
  std::string_view html() const { return html_; }

 private:
  std::shared_ptr<const void> owner_;
  std::string_view html_;
};

// Whether lang (a fence's info word or an AsciiDoc source language, in
// any letter case) names a language the highlighter knows.
bool Knows(std::string_view lang);

// Appends code, HTML-escaped (& < >) and highlighted, to out. Returns false
// and leaves out as it was when the language is unknown, when the
// highlighter is switched off, or when code is too large to highlight.
// Safe to call from several threads.
bool Highlight(std::string_view lang, std::string_view code, std::string& out);

// As Highlight, with the HTML shared instead of appended; an empty handle
// where Highlight returns false.
Highlighted HighlightShared(std::string_view lang, std::string_view code);

// As HighlightShared, but only when the result is at hand (the same code
// was highlighted before and is still kept): an empty handle otherwise.
// Cheap enough to ask before deciding how to highlight many blocks.
Highlighted HighlightIfCached(std::string_view lang, std::string_view code);

// Switches highlighting off (or on again) for the whole process, as the
// -highlight=false option of a run does.
void SetEnabled(bool on);
bool Enabled();

// Work a thread may do instead of sleeping while another thread compiles
// the query of a language it needs (the first block of a language costs
// from a few to some 80 milliseconds): while the scope lives, such a wait
// calls work again and again, until the query is ready or work returns
// false (nothing left to do), and only then sleeps. work runs inside the
// highlighting call, on its thread: it must not need anything that call
// holds. A null work (the default) sleeps at once. Scopes nest; a wait
// within work calls work again, up to a few levels deep.
class WorkWhileCompiling {
 public:
  explicit WorkWhileCompiling(const std::function<bool()>* work);
  ~WorkWhileCompiling();
  WorkWhileCompiling(const WorkWhileCompiling&) = delete;
  WorkWhileCompiling& operator=(const WorkWhileCompiling&) = delete;

 private:
  const std::function<bool()>* previous_;
};

}  // namespace highlight
