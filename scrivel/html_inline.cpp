// The HTML of inline elements and media blocks, and the plain-text form of
// an inline tree.
#include <vector>

#include "platform/fmt/html.hpp"
#include "scrivel/html_util.hpp"
#include "scrivel/html_writer.hpp"
#include "scrivel/substitution.hpp"
#include "scrivel/text_util.hpp"

namespace scrivel {

namespace {

using html::appendAttr;
using html::appendNum;
using html::attrOrEmpty;
using html::joinRoles;

// The tag, closing bit and literal mark of a bold, italic or monospace kind.
struct formatKind {
  std::string_view open, close;
  // Set on an element that is really formatted; when it is clear, the mark was ordinary text and
  // is printed as such.
  styleSet bit;
  std::string_view mark;
};

// The results point to static objects and stay valid. Null means that the kind is no text format:
// toText relies on that, while the open and close writers call this just for the six kinds listed
// here and don't check.
const formatKind* formatOf(int kind) {
  static const formatKind bold{"<strong>", "</strong>", styleTextBold, "*"};
  static const formatKind boldU{"<strong>", "</strong>", styleTextBold, "**"};
  static const formatKind italic{"<em>", "</em>", styleTextItalic, "_"};
  static const formatKind italicU{"<em>", "</em>", styleTextItalic, "__"};
  static const formatKind mono{"<code>", "</code>", styleTextMono, "`"};
  static const formatKind monoU{"<code>", "</code>", styleTextMono, "``"};
  switch (kind) {
    case elKindTextBold: return &bold;
    case elKindUnconstrainedBold: return &boldU;
    case elKindTextItalic: return &italic;
    case elKindUnconstrainedItalic: return &italicU;
    case elKindTextMono: return &mono;
    case elKindUnconstrainedMono: return &monoU;
    default: return nullptr;
  }
}

// Numeric references keep the output plain ASCII. toText uses them too, so its result contains
// entities and not the quote characters themselves.
std::string_view quoteEntity(int kind) {
  switch (kind) {
    case elKindSymbolQuoteDoubleBegin: return "&#8220;";
    case elKindSymbolQuoteDoubleEnd: return "&#8221;";
    case elKindSymbolQuoteSingleBegin: return "&#8216;";
    case elKindSymbolQuoteSingleEnd: return "&#8217;";
    default: return {};
  }
}

// Percent-encodes the bytes outside the allowed set: ASCII letters and
// digits, "-", "_", ".", "~" and `extra`.
void appendEscaped(std::string& out, std::string_view s, std::string_view extra) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // The bytes must be unsigned: with a signed char, a UTF-8 byte such as C3 would be negative and
  // the shift below would index outside the hex table. As it is, C3 A9 becomes "%C3%A9".
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.' || c == '~' || extra.find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

// "?" and "#" are missing here, so inside a path they become %3F and %23 and can't start a query
// or fragment. A fragment may hold "?" because nothing follows it.
constexpr std::string_view pathExtra = "$&+,/:;=@";
constexpr std::string_view fragmentExtra = "$&+,/:;=@?!()*";

std::string absoluteURL(std::string_view host, std::string_view path, std::string_view query,
                        std::string_view fragment) {
  std::string u = "https://";
  u += host;
  appendEscaped(u, path, pathExtra);
  if (!query.empty()) {
    u += '?';
    // Copied as built, because addParam has already joined the parameters with separators in HTML
    // form; the path and fragment are encoded here instead.
    u += query;
  }
  if (!fragment.empty()) {
    u += '#';
    appendEscaped(u, fragment, fragmentExtra);
  }
  return u;
}

void addParam(std::string& q, std::string_view param) {
  // The separator is written as an entity because the URL ends up inside an HTML attribute:
  // "rel=0" and then "start=5" give "rel=0&amp;start=5".
  if (!q.empty()) q += "&amp;";
  q += param;
}

}  // namespace

namespace html {

// Writes what comes before an element's children, including its own raw text; writeInlineClose
// supplies the end. Subscripts, superscripts, images and cross references are finished here and
// have no case there.
void writeInlineOpen(element* el, Document& doc, std::string& out) {
  switch (el->kind) {
    case elKindText:
    case elKindPassthrough:
    case elKindPassthroughDouble:
    case elKindPassthroughTriple:
      out += el->raw;
      return;
    case elKindTextBold:
    case elKindUnconstrainedBold:
    case elKindTextItalic:
    case elKindUnconstrainedItalic:
    case elKindTextMono:
    case elKindUnconstrainedMono: {
      const formatKind* f = formatOf(el->kind);
      // Without the style bit the mark goes out as text, so raw "a" in a bold kind gives "*a".
      // With an empty raw, nothing is written.
      if (el->hasStyle(f->bit))
        out += f->open;
      else if (!el->raw.empty())
        out += f->mark;
      out += el->raw;
      return;
    }
    case elKindTextSubscript:
      out += "<sub>";
      out += el->raw;
      out += "</sub>";
      return;
    case elKindTextSuperscript:
      out += "<sup>";
      out += el->raw;
      out += "</sup>";
      return;
    case elKindSymbolQuoteDoubleBegin:
    case elKindSymbolQuoteDoubleEnd:
    case elKindSymbolQuoteSingleBegin:
    case elKindSymbolQuoteSingleEnd:
      out += quoteEntity(el->kind);
      out += el->raw;
      return;
    case elKindInlineParagraph:
      out += "\n<p>";
      out += el->raw;
      return;
    case elKindInlineID:
      // A title is rendered a second time for the contents table. Writing the anchor there as well
      // would repeat its id in the page and nest one link in another.
      if (!doc.isForToC) {
        out += "<a id=";
        html::appendAttrValue(out, el->lists().ID);
        out += "></a>";
      }
      return;
    case elKindInlineIDShort:
      if (!doc.isForToC) {
        out += "<span";
        if (!el->lists().ID.empty()) html::appendAttr(out, "id", el->lists().ID);
        if (!el->lists().roles.empty()) html::appendAttr(out, "class", html::joinRoles(el->lists().roles));
        out += '>';
      }
      // The text stays outside the condition, so an entry in the contents table keeps the words
      // and loses just the tags.
      out += el->raw;
      return;
    case elKindCrossReference:
      htmlWriteCrossReference(doc, el, out);
      return;
    case elKindURL:
      htmlWriteURLBegin(el, out);
      return;
    case elKindInlineImage:
      htmlWriteInlineImage(el, out);
      return;
    case elKindInlinePass:
      // The substitutions run at this moment, so a footnote inside the macro is registered during
      // writing, later than those found by the parser.
      out += htmlSubs(doc, el);
      return;
    case elKindFootnote:
      htmlWriteFootnote(el, out);
      return;
    default:
      return;
  }
}

void writeInlineClose(element* el, Document& doc, std::string& out) {
  switch (el->kind) {
    case elKindTextBold:
    case elKindUnconstrainedBold:
    case elKindTextItalic:
    case elKindUnconstrainedItalic:
    case elKindTextMono:
    case elKindUnconstrainedMono: {
      const formatKind* f = formatOf(el->kind);
      // Must test the same bit as the opening side; otherwise a literal mark would get a closing
      // tag without an opening one.
      if (el->hasStyle(f->bit)) out += f->close;
      return;
    }
    case elKindInlineParagraph:
      out += "</p>";
      return;
    case elKindInlineIDShort:
      // Follows the same flag as the opening span, which keeps the tags balanced in the contents
      // table.
      if (!doc.isForToC) out += "</span>";
      return;
    case elKindURL:
      out += "</a>";
      return;
    default:
      return;
  }
}

}  // namespace html

namespace {

// A reference into another document: "other.adoc#id", "other#id" or
// "other.adoc" link to that document's page, "other.html#id".
bool isOtherDocument(std::string_view target, std::string& href, std::string& label) {
  auto hash = target.find('#');
  // Without a "#", hash is npos and substr returns the whole target.
  std::string_view path = target.substr(0, hash);
  std::string_view id = hash == std::string_view::npos ? std::string_view{} : target.substr(hash + 1);
  // "#id" alone has no path and so names no other document.
  if (path.empty()) return false;
  // A bare word such as "intro" is no file reference; the caller then treats it as a local id.
  if (hash == std::string_view::npos && !path.ends_with(".adoc")) return false;
  if (path.ends_with(".adoc")) path.remove_suffix(5);
  href.assign(path);
  auto slash = path.rfind('/');
  // The search for a dot starts at the last slash, so dots in directory names don't count as an
  // extension: "v1.2/guide#x" becomes "v1.2/guide.html#x", while "other.html#id" stays as it is.
  // The second test covers names with a dot before the suffix: "v1.2.adoc" becomes "v1.2.html".
  if (path.find('.', slash == std::string_view::npos ? 0 : slash) == std::string_view::npos ||
      target.substr(0, hash).ends_with(".adoc")) {
    href += ".html";
  }
  if (!id.empty()) {
    href += '#';
    href += id;
  }
  // The id is the more exact label; without one, "other.adoc" shows as "other".
  label.assign(id.empty() ? path : id);
  return true;
}

}  // namespace

std::string inlineHTML(Document& doc, std::string_view text) {
  std::string out;
  toHTML(parseInlineMarkup(doc, text), doc, out);
  return out;
}

// Tries the target as an id, then as a section title, and last as another document, so an existing
// anchor wins over a file name. A target that matches none of them still becomes a local link.
void htmlWriteCrossReference(const Document& doc, const element* el, std::string& out) {
  std::string_view target = attrOrEmpty(*el, "href");
  std::string_view label = el->raw;
  std::string_view link = target;
  // Declared out here because link and label may be views into these strings until the end of the
  // function.
  std::string otherHref, otherLabel;
  bool local = true;
  if (auto a = doc.anchors.find(target); a != doc.anchors.end()) {
    if (label.empty()) label = a->second.label;
  } else if (auto t = doc.titleID.find(target); t != doc.titleID.end()) {
    // The title is replaced by the id it maps to, and a missing label is then looked up under that
    // id.
    link = t->second;
    if (label.empty()) {
      if (auto b = doc.anchors.find(link); b != doc.anchors.end()) label = b->second.label;
    }
  } else if (isOtherDocument(target, otherHref, otherLabel)) {
    local = false;
    link = otherHref;
    if (label.empty()) label = otherLabel;
  }
  // A link is never invisible: without a label it shows what it points at.
  if (label.empty()) label = target;
  // Links into another document already hold their own path and "#", so the leading "#" is for
  // local ones.
  out += local ? "<a href=\"#" : "<a href=\"";
  platform::appendHTML(out, link);
  out += "\">";
  out += label;
  out += "</a>";
}

// Leaves the a element open: writeInlineClose ends it, so children written in between become part
// of the link text.
void htmlWriteURLBegin(const element* el, std::string& out) {
  out += "<a href=\"";
  out += attrOrEmpty(*el, "href");
  out += '"';
  if (!el->lists().roles.empty()) {
    appendAttr(out, "class", joinRoles(el->lists().roles));
  }
  if (std::string_view t = attrOrEmpty(*el, "target"); !t.empty()) {
    appendAttr(out, "target", t);
  }
  if (std::string_view r = attrOrEmpty(*el, "rel"); !r.empty()) {
    appendAttr(out, "rel", r);
  }
  out += '>';
  platform::appendHTMLText(out, el->raw);
}

void htmlWriteInlineImage(const element* el, std::string& out) {
  // Trimmed below, so an image without roles gets the class "image" with no trailing space.
  std::string cls = "image ";
  cls += joinRoles(el->lists().roles);
  out += "<span class=";
  html::appendAttrValue(out, textutil::trim(cls));
  out += '>';
  const smallString* link = el->attr("link");
  if (link != nullptr) {
    out += "<a class=\"image\" href=";
    html::appendAttrValue(out, *link);
    out += '>';
  }
  out += "<img src=";
  html::appendAttrValue(out, attrOrEmpty(*el, "src"));
  out += " alt=";
  html::appendAttrValue(out, attrOrEmpty(*el, "alt"));
  // Tests for presence, so an empty width is still written here, whereas htmlWriteBlockImage
  // leaves empty sizes out.
  if (const smallString* w = el->attr("width"); w != nullptr) {
    appendAttr(out, "width", *w);
  }
  if (const smallString* h = el->attr("height"); h != nullptr) {
    appendAttr(out, "height", *h);
  }
  out += '>';
  // Uses the same pointer as the opening test, so the link closes exactly when it was opened.
  if (link != nullptr) out += "</a>";
  out += "</span>";
}

void htmlWriteBlockImage(Document& doc, const element* el, std::string& out) {
  htmlWriteBlockBegin(el, out, "imageblock");
  out += "\n<div class=\"content\">\n<img src=";
  html::appendAttrValue(out, attrOrEmpty(*el, "src"));
  out += " alt=";
  html::appendAttrValue(out, attrOrEmpty(*el, "alt"));
  if (std::string_view w = attrOrEmpty(*el, "width"); !w.empty()) {
    appendAttr(out, "width", w);
  }
  if (std::string_view h = attrOrEmpty(*el, "height"); !h.empty()) {
    appendAttr(out, "height", h);
  }
  out += ">\n</div>";
  if (!el->block().rawTitle.empty()) {
    // The counter moves for titled images alone: an untitled one between two figures leaves no gap
    // in their numbers.
    ++doc.counterImage;
    out += "\n<div class=\"title\">Figure ";
    appendNum(out, doc.counterImage);
    out += ". ";
    out += el->block().rawTitle;
    out += "</div>";
  }
  out += "\n</div>";
}

void htmlWriteBlockAudio(const element* el, std::string& out) {
  htmlWriteBlockBegin(el, out, "audioblock");
  out += "\n<div class=\"content\">\n<audio src=\"";
  out += attrOrEmpty(*el, "src");
  out += '"';
  if (el->hasOption("autoplay")) out += " autoplay";
  // Controls are on unless switched off, the reverse of autoplay and loop.
  if (!el->hasOption("nocontrols")) out += " controls";
  if (el->hasOption("loop")) out += " loop";
  out += ">\nYour browser does not support the audio tag.\n</audio>\n</div>\n</div>";
}

// Builds an embed URL for the two hosted styles and a file address with an optional time range for
// the rest. It can also add an attribute to the element, which is why the element isn't const.
std::string getVideoSource(element* el) {
  std::string id(attrOrEmpty(*el, "src"));
  if (el->lists().rawStyle == "youtube") {
    std::string q = "rel=0";
    if (const smallString* s = el->attr("start")) addParam(q, "start=" + *s);
    if (const smallString* e = el->attr("end")) addParam(q, "end=" + *e);
    bool noFullscreen = false;
    for (const auto& opt : el->lists().options) {
      if (opt == "loop" || opt == "autoplay") {
        addParam(q, opt + "=1");
      } else if (opt == "modest") {
        addParam(q, "modestbranding=1");
      } else if (opt == "nocontrols") {
        addParam(q, "controls=0");
        addParam(q, "playlist=" + id);
      } else if (opt == "nofullscreen") {
        addParam(q, "fs=0");
        noFullscreen = true;
      }
    }
    // Leaves a note for htmlWriteBlockVideo, which finds the attribute and writes its empty value
    // in place of " allowfullscreen".
    if (noFullscreen) el->editLists().Attrs.insert_or_assign("nofullscreen", "");
    if (const smallString* t = el->attr("theme")) addParam(q, "theme=" + *t);
    if (const smallString* l = el->attr("lang")) addParam(q, "hl=" + *l);
    return absoluteURL(youtubeEmbedHost, "/embed/" + id, q, "");
  }
  if (el->lists().rawStyle == "vimeo") {
    std::string q;
    for (const auto& opt : el->lists().options)
      if (opt == "autoplay" || opt == "loop") addParam(q, opt + "=1");
    std::string frag;
    // The start time goes into the fragment here and not into the query: id 7 with autoplay and
    // start 60 gives the path "/video/7?autoplay=1#at=60".
    if (const smallString* s = el->attr("start")) frag = "at=" + *s;
    return absoluteURL(vimeoPlayerHost, "/video/" + id, q, frag);
  }
  const smallString* start = el->attr("start");
  const smallString* end = el->attr("end");
  std::string t;
  if (start != nullptr) {
    t = "t=" + *start;
    if (end != nullptr) t += "," + *end;
  } else if (end != nullptr) {
    // The range needs a start before the comma, so an end of 20 alone becomes "t=0,20", while 10
    // and 20 give "t=10,20".
    t = "t=0," + *end;
  }
  if (t.empty()) return id;
  return id + "#" + t;
}

void htmlWriteBlockVideo(element* el, std::string& out) {
  // Has to run before the attributes are read below, because it may set "nofullscreen".
  const std::string src = getVideoSource(el);
  std::string width, height;
  if (const smallString* w = el->attr("width")) width = " width=\"" + *w + "\"";
  if (const smallString* h = el->attr("height")) height = " height=\"" + *h + "\"";
  htmlWriteBlockBegin(el, out, "videoblock");
  out += "\n<div class=\"content\">";
  if (el->lists().rawStyle == "youtube") {
    out += "\n<iframe" + width + height + " src=\"" + src + "\" frameborder=\"0\"";
    if (const smallString* nf = el->attr("nofullscreen"))
      out += *nf;
    else
      out += " allowfullscreen";
    out += "></iframe>";
  } else if (el->lists().rawStyle == "vimeo") {
    out += "\n<iframe" + width + height + " src=\"" + src + "\" frameborder=\"0\"></iframe>";
  } else {
    out += "\n<video src=\"" + src + "\"" + width + height;
    if (const smallString* p = el->attr("poster")) out += " poster=\"" + *p + "\"";
    if (!el->hasOption("nocontrols")) out += " controls";
    if (el->hasOption("autoplay")) out += " autoplay";
    if (el->hasOption("loop")) out += " loop";
    out += ">\nYour browser does not support the video tag.\n</video>";
  }
  out += "\n</div>\n</div>";
}

// Pre-order over the tree: the element, its children, then its siblings —
// with an explicit stack instead of recursion.
std::string toText(const element* root) {
  std::string out;
  std::vector<const element*> todo;
  if (root != nullptr) todo.push_back(root);
  while (!todo.empty()) {
    const element* el = todo.back();
    todo.pop_back();
    // The sibling is pushed first so that the child is popped first. For an element a with child b
    // and sibling c the order is a, b, c. The root's own siblings are visited as well.
    if (el->next != nullptr) todo.push_back(el->next);
    if (el->child != nullptr) todo.push_back(el->child);
    switch (el->kind) {
      case elKindText:
      case elKindPassthrough:
      case elKindPassthroughDouble:
      case elKindPassthroughTriple:
      case elKindTextSubscript:
      case elKindTextSuperscript:
      case elKindURL:
        out += el->raw;
        break;
      case elKindSymbolQuoteDoubleBegin:
      case elKindSymbolQuoteDoubleEnd:
      case elKindSymbolQuoteSingleBegin:
      case elKindSymbolQuoteSingleEnd:
        out += quoteEntity(el->kind);
        out += el->raw;
        break;
      default:
        // Keeps a literal mark and drops that of a real format. Other kinds, such as images and
        // footnotes, add nothing themselves, but their children are already on the stack and still
        // contribute their text.
        if (const formatKind* f = formatOf(el->kind)) {
          if (!el->hasStyle(f->bit)) out += f->mark;
          out += el->raw;
        }
        break;
    }
  }
  return out;
}

}  // namespace scrivel
