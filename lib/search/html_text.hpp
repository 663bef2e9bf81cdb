// The text of an HTML page as a reader sees it, read in pieces of any size
// with memory bounded by the longest tag name and attribute kept (not by
// the page).
//
// What counts as the page's body text:
//  - when the page has an element with the attribute `data-velmo-content`
//    (the built-in template puts it on the element around the page body),
//    only the text inside such elements;
//  - otherwise the text of the page outside `nav`, `header` and `footer`
//    elements and outside elements with the landmark roles banner,
//    navigation and contentinfo (the frame of a page template).
// Never: the content of `script`, `style`, `template`, `noscript`,
// `iframe` and `textarea`, elements marked `hidden` or `aria-hidden="true"`,
// comments, tags and attribute values. The text of the first `title`
// element is reported apart. Character references are decoded (numeric
// ones, and the named ones of Latin-1 plus the common typographic ones;
// any other name stays as written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lib::search {

// A place in a page where reading may start again, knowing only this of
// what came before: just after the tag of a block boundary in the body, or
// just after white space in a long run of body text (so no word runs
// across it), outside any element whose text is left out.
struct ResumePoint {
  std::uint64_t offset = 0;       // bytes of the page before it
  std::uint32_t markedDepth = 0;  // how deeply the marked content element is open
  bool marked = false;            // the page has marked its content by then
  bool titleSeen = false;
};

// What the reader of a page reports, in document order.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // Body text (white space as in the page).
  virtual void bodyText(std::string_view text) = 0;
  // A block boundary in the body: words on either side never join.
  virtual void bodyBreak() = 0;
  // The page marks its content: the body text reported so far was not
  // part of it.
  virtual void restart() = 0;
  // The page title, whole, with its white space collapsed.
  virtual void title(std::string_view text) = 0;
  // The text of the body's first h1, white space collapsed, once it ends
  // (for pages whose title is empty).
  virtual void heading(std::string_view /*text*/) {}
  // True once the sink needs no more text (reading may stop).
  virtual bool done() const { return false; }
  // Reading may start again here (see ResumePoint); markedName is the
  // marked content element's (empty when unmarked).
  virtual void resumable(const ResumePoint&, std::string_view /*markedName*/) {}
};

class HTMLText {
 public:
  explicit HTMLText(TextSink& sink) : sink_(sink) {}
  // Reads a page from a resume point on: what is fed next are the page's
  // bytes from at.offset, and markedName is what the sink was told there.
  void resumeAt(const ResumePoint& at, std::string_view markedName);
  void feed(std::string_view piece);
  void finish();
  // The sink needs no more text.
  bool done() const { return sink_.done(); }

 private:
  enum class state : std::uint8_t {
    data, tagOpen, endTagOpen, tagName, beforeAttr, attrName, afterAttrName, beforeValue, valueQuoted,
    valueUnquoted, markupDecl, markupDash, comment, bogus, raw, rawEnd, charRef,
  };
  void text(std::string_view s);
  void charRefEnd(bool semicolon);
  void startAttr();
  void endAttr();
  void emitTag();
  // What the tag just read does; kind: its name's bits (see kindOf).
  void startTag(std::uint8_t kind);
  void endTag(std::uint8_t kind);
  void rawMismatch();

  TextSink& sink_;
  state st_ = state::data;
  state refReturn_ = state::data;  // where a character reference was met
  std::string ref_;                // "&..." so far
  // The tag being read: its name, whether it ends an element, and the
  // attributes that matter here.
  std::string tag_;
  bool endTag_ = false;
  bool selfClosing_ = false;
  std::string attrName_, attrValue_;
  char quote_ = 0;
  bool marker_ = false, hidden_ = false, frameRole_ = false;
  // Raw text elements (script, style, title, ...): their name, how much of
  // "</name" has been matched, whether their text is the title or kept,
  // and the matched bytes not yet known to be text.
  std::string rawName_;
  std::size_t rawMatched_ = 0;
  bool rawIsTitle_ = false, rawKeep_ = false;
  std::string rawPending_;
  std::string titleText_;
  bool titleSeen_ = false;
  int dashes_ = 0;
  // The element whose text is left out, and the marked content element,
  // each by name with how deeply it is nested in itself.
  std::string skipName_;
  int skipDepth_ = 0;
  std::string markedName_;
  int markedDepth_ = 0;
  bool marked_ = false;  // the page marks its content
  // The body's first h1: whether it is open or was read, and its text.
  bool inHeading_ = false, headingSeen_ = false;
  std::string headingText_;
  std::uint64_t fed_ = 0;      // bytes of the page fed before the current piece
  bool resumeDue_ = false;     // a block tag just ended: tell the sink where
};

}  // namespace lib::search
