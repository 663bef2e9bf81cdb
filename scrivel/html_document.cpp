// The HTML page frame of a document: header, content wrapper and preamble,
// table of contents, footnotes and footer.
#include <algorithm>
#include <charconv>
#include <vector>

#include "scrivel/html_util.hpp"
#include "scrivel/html_writer.hpp"

namespace scrivel {

namespace {

using html::appendNum;

bool isSectionKind(int kind) { return kind >= elKindSectionL1 && kind <= elKindSectionL5; }

// A whole decimal integer with an optional sign, or nothing.
std::optional<long> parseInteger(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  long v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

void writeSpan(std::string& out, std::string_view id, std::string_view text) {
  out += "\n<span id=";
  html::appendAttrValue(out, id);
  out += '>';
  out += text;
  out += "</span>";
}

// A rough size of the finished HTML, so the buffer grows at most a few
// times: twice the source, which most documents stay within. It is known
// without a walk over the tree, which on a large document costs a pass over
// all of its elements; room never written to costs no memory.
std::size_t estimateSize(const Document& doc) { return 1024 + 2 * doc.sourceBytes; }

}  // namespace

void generateClasses(Document& doc) {
  doc.classes.add("article");
  const std::string* toc = doc.Attributes.get("toc");
  doc.tocPosition = toc == nullptr ? std::string() : *toc;
  doc.tocIsEnabled = toc != nullptr;
  if (doc.tocPosition == "left") {
    doc.classes.add("toc2");
    doc.classes.add("toc-left");
    doc.tocClasses.add("toc2");
  } else if (doc.tocPosition == "right") {
    doc.classes.add("toc2");
    doc.classes.add("toc-right");
    doc.tocClasses.add("toc2");
  } else {
    doc.tocClasses.add("toc");
  }
}

void htmlWriteHeader(Document& doc, std::string& out) {
  const auto& attrs = doc.Attributes;
  const Revision& rev = doc.Revision;
  out += "<div id=\"header\">";
  const bool details = !doc.Authors.empty() || !rev.Number.empty() || !rev.Date.empty() || !rev.Remark.empty();
  if (attrs.has("showtitle") && !attrs.has("notitle") && doc.Title.el != nullptr) {
    out += "\n<h1>";
    toHTML(doc.Title.el, doc, out);
    out += "</h1>";
  }
  if (details) out += "\n<div class=\"details\">";
  for (std::size_t i = 0; i < doc.Authors.size(); ++i) {
    const Author& a = doc.Authors[i];
    std::string authorID = "author", emailID = "email";
    if (i > 0) {
      appendNum(authorID, static_cast<long long>(i + 1));
      appendNum(emailID, static_cast<long long>(i + 1));
    }
    out += "\n<span id=";
    html::appendAttrValue(out, authorID);
    out += " class=\"author\">";
    out += a.FullName();
    out += "</span><br>";
    if (!a.Email.empty()) {
      out += "\n<span id=";
      html::appendAttrValue(out, emailID);
      out += " class=\"email\"><a href=\"mailto:";
      out += a.Email;
      out += "\">";
      out += a.Email;
      out += "</a></span><br>";
    }
  }
  if (!rev.Number.empty()) {
    const std::string* vl = attrs.get("version-label");
    std::string text = (vl != nullptr && vl->empty()) ? "version " : " ";
    text += rev.Number;
    if (!rev.Date.empty()) text += ',';
    writeSpan(out, "revnumber", text);
  }
  if (!rev.Date.empty()) writeSpan(out, "revdate", rev.Date);
  if (!rev.Remark.empty()) {
    out += "\n<br><span id=\"revremark\">";
    out += rev.Remark;
    out += "</span>";
  }
  if (details) out += "\n</div>";
  if (doc.tocIsEnabled && (doc.tocPosition.empty() || doc.tocPosition == "auto" || doc.tocPosition == "left" ||
                           doc.tocPosition == "right"))
    tocHTML(doc, out);
  out += "\n</div>";
}

void htmlWriteBody(Document& doc, std::string& out) {
  // Body entries were applied while parsing; start from the state before
  // them so that each one takes effect where it stands.
  if (doc.bodyStartEntries) doc.Attributes.Entry = *doc.bodyStartEntries;
  if (!doc.isEmbedded) out += "\n<div id=\"content\">";
  // The embedded form has no frame, but the preamble is content like the
  // sections after it.
  if (doc.preamble != nullptr) {
    out += "\n<div id=\"preamble\">\n<div class=\"sectionbody\">";
    toHTML(doc.preamble->child, doc, out);
    out += "\n</div>";
    if (!doc.isEmbedded && doc.tocIsEnabled && doc.tocPosition == "preamble") tocHTML(doc, out);
    out += "\n</div>";
  }
  toHTML(doc.content->child, doc, out);
  toHTML(doc.content->next, doc, out);
  if (!doc.isEmbedded) out += "\n</div>";
}

void tocHTML(Document& doc, std::string& out) {
  if (const std::string* levels = doc.Attributes.get("toclevels")) {
    auto v = parseInteger(*levels);
    doc.TOCLevel = (v && *v > 0) ? static_cast<int>(std::min<long>(*v, 1 << 20)) : 2;
  }
  out += "\n<div id=\"toc\" class=\"";
  out += doc.tocClasses.String();
  out += "\">\n<div id=\"toctitle\">";
  if (const std::string* t = doc.Attributes.get("toc-title")) out += *t;
  out += "</div>";
  htmlWriteToC(doc, doc.content, 0, out);
  out += "\n</div>";
}

// Each visit writes an entry's opening, then the entries below its first
// child, "</li>", the entries of its following siblings, and last, for an
// entry that opened a list, that list's closing. The visits run on an
// explicit stack; a visit with nothing left to write after its siblings
// hands its place to the next sibling, so a long chain of blocks keeps the
// stack short.
void htmlWriteToC(Document& doc, element* el, int outer, std::string& out) {
  struct visit {
    element* el;
    int outer;
    bool entry;
    bool opened;  // the entry opened a section list that is still to close
    int stage;
  };
  std::vector<visit> stack;
  if (el != nullptr) stack.push_back({el, outer, false, false, 0});
  while (!stack.empty()) {
    visit& v = stack.back();
    element* cur = v.el;
    if (v.stage == 0) {
      v.entry = isSectionKind(cur->kind) && cur->level <= doc.TOCLevel;
      v.stage = 1;
      if (v.entry) {
        if (v.outer < cur->level) {
          v.opened = true;
          out += "\n<ul class=\"sectlevel";
          appendNum(out, cur->kind - elKindSectionL0);
          out += "\">";
        } else {
          for (int i = cur->level; i < v.outer; ++i) out += "\n</ul>";
        }
        out += "\n<li><a href=\"#";
        out += cur->lists().ID;
        out += "\">";
        if (cur->block().sectnums) out += cur->block().sectnums->String();
        doc.isForToC = true;
        toHTML(cur->block().title, doc, out);
        doc.isForToC = false;
        out += "</a>";
      }
      if (cur->child != nullptr) stack.push_back({cur->child, cur->level, false, false, 0});
      continue;
    }
    if (v.stage == 1) {
      if (v.entry) out += "</li>";
      v.stage = 2;
      element* next = cur->next;
      // A section passes its level on to the element after it. Any other
      // block passes on the level it was reached with: a list's nesting
      // level says nothing about sections, and passing it would leave a
      // following section entry without its list.
      const int passed = isSectionKind(cur->kind) ? cur->level : v.outer;
      if (!v.opened) stack.pop_back();  // nothing left to write for this visit
      if (next != nullptr) stack.push_back({next, passed, false, false, 0});
      continue;
    }
    out += "\n</ul>\n";
    stack.pop_back();
  }
}

void htmlWriteFootnote(const element* el, std::string& out) {
  const int n = el->level;
  if (!el->lists().ID.empty()) {
    out += "<sup class=\"footnote\" id=\"_footnote_";
    out += el->lists().ID;
    out += "\">[<a id=\"_footnoteref_";
  } else if (el->footnoteDefinition) {
    out += "<sup class=\"footnote\">[<a id=\"_footnoteref_";
  } else {
    out += "<sup class=\"footnoteref\">[<a class=\"footnote\" href=\"#_footnotedef_";
    appendNum(out, n);
    out += "\" title=\"View footnote.\">";
    appendNum(out, n);
    out += "</a>]</sup>";
    return;
  }
  appendNum(out, n);
  out += "\" class=\"footnote\" href=\"#_footnotedef_";
  appendNum(out, n);
  out += "\" title=\"View footnote.\">";
  appendNum(out, n);
  out += "</a>]</sup>";
}

void htmlWriteFootnoteDefs(Document& doc, std::string& out) {
  if (doc.footnotes.empty()) return;
  out += "\n<div id=\"footnotes\">\n<hr>\n";
  // By index: writing a footnote's text may register further footnotes.
  for (std::size_t i = 0; i < doc.footnotes.size(); ++i) {
    const int n = doc.footnotes[i].level;
    element* content = doc.footnotes[i].content;
    out += "<div class=\"footnote\" id=\"_footnotedef_";
    appendNum(out, n);
    out += "\">\n<a href=\"#_footnoteref_";
    appendNum(out, n);
    out += "\">";
    appendNum(out, n);
    out += "</a>. ";
    toHTML(content, doc, out);
    out += "\n</div>\n";
  }
  out += "</div>\n";
}

void htmlWriteFooter(Document& doc, std::string& out) {
  const auto& attrs = doc.Attributes;
  out += "\n<div id=\"footer\">\n<div id=\"footer-text\">";
  if (!doc.Revision.Number.empty()) {
    const std::string* vl = attrs.get("version-label");
    out += (vl != nullptr && vl->empty()) ? "\nVersion " : "\n ";
    out += doc.Revision.Number;
    out += "<br>";
  }
  const std::string* label = attrs.get("last-update-label");
  const std::string* value = attrs.get("last-update-value");
  if (label != nullptr && value != nullptr && !value->empty()) {
    out += '\n';
    out += *label;
    out += ' ';
    out += *value;
  }
  out += "\n</div>\n</div>";
}

void Document::ToHTMLBody(std::string& out) {
  generateClasses(*this);
  out.reserve(out.size() + estimateSize(*this));
  if (!Attributes.has("noheader")) htmlWriteHeader(*this, out);
  htmlWriteBody(*this, out);
  htmlWriteFootnoteDefs(*this, out);
  if (!Attributes.has("nofooter")) htmlWriteFooter(*this, out);
}

void Document::ToHTMLEmbedded(std::string& out) {
  isEmbedded = true;
  generateClasses(*this);
  out.reserve(out.size() + estimateSize(*this));
  htmlWriteBody(*this, out);
  htmlWriteFootnoteDefs(*this, out);
  isEmbedded = false;
}

}  // namespace scrivel
