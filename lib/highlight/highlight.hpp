// Code highlighting for both markups: source text in a known language
// becomes HTML text with its tokens in <span class="hl-..."> runs (the
// classes are styled in velmo.css). The grammars are Tree-sitter's; results
// are kept by content, so an unchanged block is highlighted once per run.
#pragma once

#include <string>
#include <string_view>

namespace highlight {

// Whether lang (a fence's info word or an AsciiDoc source language, in
// any letter case) names a language the highlighter knows.
bool Knows(std::string_view lang);

// Appends code, HTML-escaped (& < >) and highlighted, to out. Returns false
// and leaves out as it was when the language is unknown, when the
// highlighter is switched off, or when code is too large to highlight.
// Safe to call from several threads.
bool Highlight(std::string_view lang, std::string_view code, std::string& out);

// As Highlight, but only when the result is at hand (the same code was
// highlighted before and is still kept): false, out unchanged, otherwise.
// Cheap enough to ask before deciding how to highlight many blocks.
bool HighlightIfCached(std::string_view lang, std::string_view code, std::string& out);

// Switches highlighting off (or on again) for the whole process, as the
// -highlight=false option of a run does.
void SetEnabled(bool on);
bool Enabled();

}  // namespace highlight
