// A parsed AsciiDoc document: its attribute table, header records, anchors,
// footnotes and the element tree it owns, and the engine's entry point Open.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"
#include "scrivel/element.hpp"
#include "scrivel/kinds.hpp"

namespace scrivel {

// The version text of the engine, written as the `generator` attribute.
inline constexpr std::string_view generatorName = "scrivel 0.8.1";

struct DocumentTitle {
  element* el = nullptr;  // parsed inline tree of the title, or null
  std::string Main;       // text before the separator
  std::string Sub;        // subtitle: text after the last separator
  std::string raw;        // the whole title text
  char sep = ':';         // the separator byte

  // Main alone when Sub is empty, else Main, sep, one blank and Sub.
  // Like the title's inline text it is HTML ("User&#8217;s guide").
  std::string String() const;
  // String() as plain text, for a page's title element or any place that
  // escapes it itself: the character references the engine writes (and
  // those of numbers, &amp;, &lt;, &gt;, &quot;, &apos; and &nbsp;) decoded.
  std::string PlainString() const;
};

struct Author {
  std::string FirstName;
  std::string MiddleName;
  std::string LastName;
  std::string Initials;
  std::string Email;

  // FirstName, then " MiddleName" and " LastName" when not empty.
  std::string FullName() const;
};

struct Revision {
  std::string Number;
  std::string Date;
  std::string Remark;
};

struct DocumentAttribute {
  // Attribute name to value. Most attributes count as on when present,
  // whatever the value (an empty value counts as on).
  textMap Entry;
  // Added to every section level found while reading lines.
  int LevelOffset = 0;

  bool has(std::string_view name) const { return Entry.find(name) != Entry.end(); }
  // The value, or nullptr when absent.
  const std::string* get(std::string_view name) const {
    auto it = Entry.find(name);
    return it == Entry.end() ? nullptr : &it->second;
  }
  void set(std::string_view name, std::string_view value) { Entry.insert_or_assign(std::string(name), std::string(value)); }
  void erase(std::string_view name) {
    auto it = Entry.find(name);
    if (it != Entry.end()) Entry.erase(it);
  }
};

// The document. Fields with capitalised names are read by the site tool;
// the others are the engine's own working state, shared by its parser and
// writer files.
struct Document {
  // A new document with the default attribute entries and a fresh header
  // and content element.
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  std::map<std::string, anchor, std::less<>> anchors;  // every registered ID
  element* header = nullptr;    // kind elKindDocHeader
  element* preamble = nullptr;  // kind elKindPreamble, or null
  element* content = nullptr;   // kind elKindDocContent, the body root
  DocumentAttribute Attributes;
  sectionCounters sectnums;     // running section counters
  textMap titleID;              // section title (and reftext) to section ID
  // Footnote definitions in order of appearance. A deque: it grows without
  // moving (or, while moving, doubling) what it holds.
  std::deque<macro> footnotes;
  // Named footnotes: key to index in `footnotes`, kept by the footnote macro
  // so that a reference back to a name is found without a scan.
  std::map<std::string, std::size_t, std::less<>> footnoteByKey;
  // The document whose list takes this document's footnotes: an AsciiDoc
  // table cell's footnotes are the page's, numbered and listed with the
  // others (the cell's document is gone once the cell is written). Null:
  // this document's own list.
  Document* footnoteHost = nullptr;
  Document& footnoteOwner() { return footnoteHost != nullptr ? *footnoteHost : *this; }
  // Work done for pass macro text while writing: footnotes it registered and
  // link texts it expanded. Bounded for the whole document, since such text
  // can come from an attribute that refers to itself, and a footnote or link
  // text that writes new ones would otherwise grow the output without end.
  int passMacroWork = 0;
  scrivel::Revision Revision;
  std::size_t sourceBytes = 0;  // bytes of source text parsed (sizes the HTML buffer)
  std::string file;             // path given to Open
  std::string docdir;           // directory part of file
  std::string rawAuthors;       // raw author line of the header
  std::string rawRevision;      // raw revision line of the header
  std::string tocPosition;      // value of `toc` at output time
  scrivel::DocumentTitle Title;
  attributeClass classes;       // classes of the HTML body element
  attributeClass tocClasses;    // classes of the table-of-contents container
  std::vector<Author> Authors;
  int TOCLevel = 2;             // deepest level listed in the table of contents
  int sectLevel = 3;            // deepest level that gets a number
  int counterExample = 0;       // caption numbers, incremented by the writer
  int counterImage = 0;
  int counterTable = 0;
  bool isEmbedded = false;      // output without the page frame
  bool isForToC = false;        // writing section titles for the table of contents
  bool tocIsEnabled = false;    // `toc` was present at output time
  // The attribute entries as they stood when the body began. The parser
  // applies body entries as it reads them and the writer applies them again
  // where they stand, so the writer starts the body walk from this state:
  // an entry then changes only what comes after it.
  std::optional<textMap> bodyStartEntries;
  // What include directives may still splice into this document and the
  // sub-documents of its table cells, which share it: a file that includes
  // itself more than once would otherwise grow exponentially within the
  // nesting limit. Each include costs its size plus a fixed charge, so many
  // tiny files are bounded too. When it runs out, directives stay as text.
  std::shared_ptr<std::int64_t> includeBudget = std::make_shared<std::int64_t>(maxIncludeBytes);
  // Every file an include directive of this document (or of a table
  // cell's sub-document, which shares it) named, read or not, in order:
  // the site tool rewrites the page when one of them changes or appears.
  std::shared_ptr<std::vector<std::string>> IncludedFiles = std::make_shared<std::vector<std::string>>();
  static constexpr std::int64_t maxIncludeBytes = std::int64_t{64} << 20;
  static constexpr std::int64_t includeCharge = 4096;
  // Duplication specifiers of table cells ("3*|") draw their extra copies
  // from the expansion budget below: each copy beyond the first costs the
  // cell's text size plus a fixed charge, so a long cell repeated thousands
  // of times grows the page no more than attribute references may. Once
  // it runs out, a duplicated cell gets only the copies that still fit.
  static constexpr std::int64_t cellCopyCharge = 64;

  // The directory that included files must lie in, once links are
  // resolved (absolute, without a trailing slash); "" checks nothing.
  // Open sets it to the tree root it is given, or to the document's own
  // directory. allowIncludeOutside lifts the check.
  std::string includeRoot;
  bool allowIncludeOutside = false;

  // What attribute references, the nested texts of macros and copies of
  // duplicated table cells may still add to this document and the
  // sub-documents of its cells: an attribute whose value refers to itself
  // through a macro would otherwise double the page with every level. Set from the input's size when a document
  // is opened or parsed, grown by what includes bring; once it runs out,
  // references stay as they are written and one line is logged.
  std::shared_ptr<std::int64_t> expansionBudget = std::make_shared<std::int64_t>(expansionBase);
  std::shared_ptr<bool> expansionLogged = std::make_shared<bool>(false);
  static constexpr std::int64_t expansionFactor = 16;
  static constexpr std::int64_t expansionBase = std::int64_t{1} << 20;
  // The budget for an input (or an include) of `bytes` bytes.
  static std::int64_t expansionAllowance(std::size_t bytes) {
    return expansionBase + expansionFactor * static_cast<std::int64_t>(bytes);
  }
  // Takes n bytes from the budget; false (logging it once) when they do
  // not fit.
  bool spendExpansion(std::size_t n);
  // Takes what is left of n bytes' worth of work, emptying the budget (and
  // logging it once) when n is more than that; for work that is done
  // already and can only be stopped from going on.
  void spendExpansionUpTo(std::size_t n);
  bool expansionLeft() const { return *expansionBudget > 0; }

  // A new element of the given kind, owned by this document.
  element* newElement(int kind = elKindUnknown);

  // Room for n bytes of element text (smallString::relocate), kept as long
  // as this document: elements' finished texts are packed here rather than
  // in a heap block each. Only for texts of elements this document owns.
  char* textRoom(std::size_t n);
  // Texts up to this size are packed; longer ones keep their own block.
  static constexpr std::size_t maxPackedText = 256;

  // A new object of any other type (tables, ...) owned by this document.
  template <class T, class... Args>
  T* make(Args&&... args) {
    auto p = std::make_shared<T>(std::forward<Args>(args)...);
    T* raw = p.get();
    owned_.push_back(std::move(p));
    return raw;
  }

  // Parses the whole content into this document: header, header
  // post-processing, sectnumlevels, preamble, body. Never fails.
  void parse(std::string_view content);

  // Makes `id` unique among the registered anchors, records it with the
  // label and returns the final ID.
  std::string registerAnchor(std::string_view id, std::string_view label);

  // Applies one attribute entry; fails only for a bad `leveloffset`.
  platform::Result<void> setAttribute(std::string_view name, std::string_view value);

  // After the header: title separator, title, authors, revision.
  void postParseHeader();
  void unpackTitleSeparator();
  void unpackRawTitle();
  void unpackRawAuthor();
  void unpackRawRevision();

  // Writes the whole body (header, content, footnotes, footer) as HTML,
  // appending to `out`.
  void ToHTMLBody(std::string& out);
  // Writes only the content and the footnote definitions, appending to `out`.
  void ToHTMLEmbedded(std::string& out);

 private:
  // The arena: chunks of elements that never move, growing from a few
  // elements (small sub-documents stay small) to a fixed chunk size.
  std::vector<std::unique_ptr<element[]>> chunks_;
  std::size_t chunkUsed_ = 0;
  std::size_t chunkSize_ = 0;
  std::vector<std::shared_ptr<void>> owned_;      // other owned objects
  // Packed element texts: chunks that never move, growing like the
  // element chunks from small (sub-documents of table cells stay small).
  std::vector<std::unique_ptr<char[]>> textChunks_;
  std::size_t textUsed_ = 0;
  std::size_t textSize_ = 0;
};

// Reads and parses the file. Fails with the metadata query's error
// unchanged, or with "Open <path>: <cause>" when the file cannot be read.
// Where the include directives of an opened document may read from.
struct OpenOptions {
  std::string includeRoot;  // "" : the document's own directory
  // Set when includeRoot is already a real path (links resolved), as when
  // one root serves many documents: it is not resolved again for each.
  bool includeRootResolved = false;
  bool allowIncludeOutside = false;
};

platform::Result<std::unique_ptr<Document>> Open(const std::string& path, const OpenOptions& opts = {});

// Parses AsciiDoc text into a new document that has no file behind it
// (file and docdir empty).
std::unique_ptr<Document> Parse(std::string_view content);

// Block substitution of a text: trailing blanks and line feeds removed,
// attribute references resolved, "<", ">" and "&" escaped.
std::string applySubstitutions(Document& doc, std::string_view text);
// Include directives on the lines of a verbatim block expanded, then the
// block substitution applied.
std::string preprocessBlockCode(Document& doc, std::string_view text);

// A parsed include directive whose file could be read.
struct elementInclude {
  std::string fpath;       // the resolved path
  std::string content;     // the file's bytes
  elementAttribute attrs;  // the directive's bracketed list (recorded only)
};
// The directive on `line`, or nothing when the line is not a directive or
// its file cannot be read. A relative path resolves against `dir`, the
// directory of the file holding the directive (the document's when empty).
std::optional<elementInclude> parseInclude(Document& doc, std::string_view line, std::string_view dir = {});

// One author from the text of an author line piece.
Author parseAuthor(std::string_view text);
// Number, date and remark of a revision line.
Revision parseRevision(std::string_view text);

}  // namespace scrivel
