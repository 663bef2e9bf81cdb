/*
 * Turns HTML, fed in pieces, into calls on a sink: body text, breaks, a heading, the title and
 * places to resume. feed runs a state machine whose progress lies in members, so a piece may end
 * inside a tag, a reference or a comment. A finished tag goes through emitTag to startTag or
 * endTag, which keep the depths of skipped and marked elements; text() reads these to send text on
 * or drop it. resumeAt belongs before the first feed, and finish after the last, to flush a
 * reference or title still open.
 */
#include "lib/search/html_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/fmt/quote.hpp"

namespace lib::search {

namespace {

constexpr std::size_t maxNameBytes = 32;   // longer tag and attribute names are cut
constexpr std::size_t maxValueBytes = 64;  // attribute values kept (only roles are looked at)
constexpr std::size_t maxRefBytes = 32;    // "&name;" longer than this is text
// Bounds the heading too. It is counted before white space is collapsed, so the result may be
// shorter.
constexpr std::size_t maxTitleBytes = 1024;
// Bytes of a run of body text between the places offered for resuming in it.
constexpr std::size_t resumeTextBytes = 128;

// Plain comparisons, independent of the locale: bytes of multi-byte UTF-8 characters are neither
// space nor letters here.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isAlpha(c) || (c >= '0' && c <= '9'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// What an element's name tells of it here, as bits.
enum : std::uint8_t {
  blockTag = 1,  // its start or end is a break between words
  voidTag = 2,   // it has no content and no end tag
  rawTag = 4,    // the parser takes its content as raw text up to its end tag
  frameTag = 8,  // the frame of a page template, left out when the page marks no content
};

struct tagKind {
  std::string_view name;
  std::uint8_t kind;
};

// The names that have a kind, in ascending order.
constexpr tagKind tagKinds[] = {
    {"address", blockTag},
    {"area", voidTag},
    {"article", blockTag},
    {"aside", blockTag},
    {"base", voidTag},
    {"blockquote", blockTag},
    {"body", blockTag},
    {"br", blockTag | voidTag},
    {"caption", blockTag},
    {"col", voidTag},
    {"dd", blockTag},
    {"details", blockTag},
    {"div", blockTag},
    {"dl", blockTag},
    {"dt", blockTag},
    {"embed", voidTag},
    {"fieldset", blockTag},
    {"figcaption", blockTag},
    {"figure", blockTag},
    {"footer", blockTag | frameTag},
    {"form", blockTag},
    {"h1", blockTag},
    {"h2", blockTag},
    {"h3", blockTag},
    {"h4", blockTag},
    {"h5", blockTag},
    {"h6", blockTag},
    {"header", blockTag | frameTag},
    {"hr", blockTag | voidTag},
    {"html", blockTag},
    {"iframe", rawTag},
    {"img", blockTag | voidTag},
    {"input", voidTag},
    {"li", blockTag},
    {"link", voidTag},
    {"main", blockTag},
    {"meta", voidTag},
    {"nav", blockTag | frameTag},
    {"noembed", rawTag},
    {"noframes", rawTag},
    {"noscript", rawTag},
    {"ol", blockTag},
    {"option", blockTag},
    {"p", blockTag},
    {"pre", blockTag},
    {"script", rawTag},
    {"section", blockTag},
    {"source", voidTag},
    {"style", rawTag},
    {"summary", blockTag},
    {"table", blockTag},
    {"tbody", blockTag},
    {"td", blockTag},
    {"textarea", rawTag},
    {"tfoot", blockTag},
    {"th", blockTag},
    {"thead", blockTag},
    {"title", rawTag},
    {"tr", blockTag},
    {"track", voidTag},
    {"ul", blockTag},
    {"wbr", voidTag},
    {"xmp", rawTag},
};

// Checked at compile time, because kindOf searches by halves. The strict comparison refuses
// duplicate names as well.
constexpr bool tagKindsSorted() {
  for (std::size_t i = 1; i < std::size(tagKinds); ++i) {
    if (!(tagKinds[i - 1].name < tagKinds[i].name)) return false;
  }
  return true;
}
static_assert(tagKindsSorted(), "tagKinds must be in ascending order of names");

// The name must already be lower-cased, as tag_ is. The search stops at the first name not less
// than it, hence the test for equality; a name without a kind, such as "span", gives 0.
std::uint8_t kindOf(std::string_view name) {
  const auto* end = std::end(tagKinds);
  const auto* it = std::lower_bound(std::begin(tagKinds), end, name,
                                    [](const tagKind& k, std::string_view n) { return k.name < n; });
  return it != end && it->name == name ? it->kind : 0;
}

// The Latin-1 names, U+00A0 to U+00FF in order.
constexpr std::array<std::string_view, 96> latin1Names = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Names are matched with their case: "dagger" and "Dagger" are different characters.
struct namedRef {
  std::string_view name;
  char32_t rune;
};
constexpr namedRef otherNames[] = {
    {"amp", '&'},        {"lt", '<'},         {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"ndash", 0x2013},   {"mdash", 0x2014},   {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"sbquo", 0x201A},
    {"ldquo", 0x201C},   {"rdquo", 0x201D},   {"bdquo", 0x201E},  {"dagger", 0x2020}, {"Dagger", 0x2021},
    {"bull", 0x2022},    {"hellip", 0x2026},  {"prime", 0x2032},  {"lsaquo", 0x2039}, {"rsaquo", 0x203A},
    {"euro", 0x20AC},    {"trade", 0x2122},   {"larr", 0x2190},   {"uarr", 0x2191},   {"rarr", 0x2192},
    {"darr", 0x2193},    {"harr", 0x2194},    {"lArr", 0x21D0},   {"rArr", 0x21D2},   {"hArr", 0x21D4},
    {"minus", 0x2212},   {"le", 0x2264},      {"ge", 0x2265},     {"ne", 0x2260},     {"asymp", 0x2248},
    {"infin", 0x221E},   {"ensp", 0x2002},    {"emsp", 0x2003},   {"thinsp", 0x2009}, {"zwnj", 0x200C},
    {"zwj", 0x200D},     {"OElig", 0x152},    {"oelig", 0x153},   {"Scaron", 0x160},  {"scaron", 0x161},
    {"Yuml", 0x178},     {"fnof", 0x192},     {"circ", 0x2C6},    {"tilde", 0x2DC},   {"check", 0x2713},
};

// The code point of a reference's name or number ("amp", "#38", "#x26"), or
// nothing for one not known here.
bool decodeRef(std::string_view ref, char32_t& out) {
  if (ref.empty()) return false;
  if (ref[0] == '#') {
    std::string_view digits = ref.substr(1);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
      base = 16;
      digits.remove_prefix(1);
    }
    if (digits.empty()) return false;
    std::uint32_t v = 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (base == 16 && lower(c) >= 'a' && lower(c) <= 'f') {
        d = lower(c) - 'a' + 10;
      } else {
        return false;
      }
      // Held at 0x110000, one past the last code point, so that a long row of digits cannot
      // overflow: the next step gives at most 0x110000 * 16 + 15, which fits in 32 bits.
      v = std::min<std::uint32_t>(v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d), 0x110000);
    }
    // Zero, surrogates and numbers past the last code point become U+FFFD, the replacement
    // character; the reference still counts as known.
    out = (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) ? 0xFFFD : v;
    return true;
  }
  for (std::size_t i = 0; i < latin1Names.size(); ++i) {
    if (latin1Names[i] == ref) {
      // The position gives the code point: "copy" is at 9, so 0xA0 + 9 = 0xA9.
      out = static_cast<char32_t>(0xA0 + i);
      return true;
    }
  }
  for (const auto& n : otherNames) {
    if (n.name == ref) {
      out = n.rune;
      return true;
    }
  }
  return false;
}

// The first '<' or '&' in [p, limit), or limit: where a run of text ends.
// Sixteen bytes at a time, as most of a page's body is such runs.
const char* markupAt(const char* p, const char* limit) {
  using bytes = unsigned char __attribute__((vector_size(16)));
  static_assert(std::endian::native == std::endian::little);  // lane 0 is the lowest byte of a half
  // A load needs sixteen bytes before limit; the last fifteen or fewer are left to the byte loop.
  for (; limit - p >= 16; p += 16) {
    bytes v;
    std::memcpy(&v, p, 16);
    // A lane becomes 0xFF where its byte is one of the two, and 0 elsewhere.
    const bytes hit = reinterpret_cast<bytes>(v == '<') | reinterpret_cast<bytes>(v == '&');
    std::uint64_t half[2];
    std::memcpy(half, &hit, 16);
    // The zero bits below the first hit, divided by eight, give its byte: a hit in lane 3 has 24
    // of them.
    if (half[0] != 0) return p + std::countr_zero(half[0]) / 8;
    if (half[1] != 0) return p + 8 + std::countr_zero(half[1]) / 8;
  }
  while (p < limit && *p != '<' && *p != '&') ++p;
  return p;
}

// Text with white space runs made one space and the ends trimmed.
std::string collapsed(std::string_view text) {
  std::string t;
  for (char ch : text) {
    if (isSpace(ch)) {
      // At the start t is empty, so leading space is dropped, and a run adds one space: " a \n b "
      // becomes "a b".
      if (!t.empty() && t.back() != ' ') t.push_back(' ');
    } else {
      t.push_back(ch);
    }
  }
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

}  // namespace

// Decides where decoded text goes. Raw content is title text or is dropped, unless rawKeep_ is
// set; other text is dropped inside a skipped element and outside the marked ones, and the rest
// goes to the sink.
void HTMLText::text(std::string_view s) {
  if (s.empty()) return;
  if (st_ == state::raw || refReturn_ == state::raw) {
    if (rawIsTitle_) {
      if (titleText_.size() < maxTitleBytes) titleText_.append(s.substr(0, maxTitleBytes - titleText_.size()));
      return;
    }
    if (!rawKeep_) return;
  }
  if (skipDepth_ > 0) return;
  if (marked_ && markedDepth_ == 0) return;
  // Heading text is gathered besides being sent as body text, not instead of it.
  if (inHeading_ && headingText_.size() < maxTitleBytes) {
    headingText_.append(s.substr(0, maxTitleBytes - headingText_.size()));
  }
  sink_.bodyText(s);
}

// Ends a reference with or without its semicolon: "&amp;" and "&amp" both give "&", while an
// unknown "&foo;" stays as written.
void HTMLText::charRefEnd(bool semicolon) {
  // ref_ holds "&" and what followed it, without the ";".
  char32_t r;
  if (ref_.size() > 1 && decodeRef(std::string_view(ref_).substr(1), r)) {
    std::string s;
    platform::appendRune(s, r);
    text(s);
  } else {
    // The caller takes the semicolon out of the input, so it is put back for a reference that
    // turns out to be text.
    if (semicolon) ref_.push_back(';');
    text(ref_);
  }
  ref_.clear();
}

// endAttr leaves the value alone when the name is empty, as in "<a =x>"; clearing both here keeps
// that value out of the next attribute.
void HTMLText::startAttr() {
  attrName_.clear();
  attrValue_.clear();
}

// Turns the attribute just read into flags for startTag. Clearing the name makes a second call do
// nothing, so emitTag can call it without checking.
void HTMLText::endAttr() {
  if (attrName_.empty()) return;
  if (attrName_ == "data-velmo-content") marker_ = true;
  // Presence is enough; the value is not looked at.
  if (attrName_ == "hidden") hidden_ = true;
  std::string v;
  // Names are lower-cased as they are read, but values only here, before they are compared.
  for (char c : attrValue_) v.push_back(lower(c));
  if (attrName_ == "aria-hidden" && v == "true") hidden_ = true;
  if (attrName_ == "role" && (v == "banner" || v == "navigation" || v == "contentinfo")) frameRole_ = true;
  attrName_.clear();
  attrValue_.clear();
}

void HTMLText::startTag(std::uint8_t kind) {
  const std::string& n = tag_;
  // Void and self-closing elements have no end tag to bring a depth down again, so they must not
  // raise one.
  const bool nests = !selfClosing_ && !(kind & voidTag);
  if (kind & blockTag) sink_.bodyBreak();
  // While skipping, only elements of the skipped name are counted. For a nav within a nav the
  // depth goes 1, 2, 1, 0, so the inner end tag does not end the skip.
  if (skipDepth_ > 0) {
    if (n == skipName_ && nests) ++skipDepth_;
  } else if (marked_ && markedDepth_ > 0 && n == markedName_ && nests) {
    ++markedDepth_;
  }
  if (marker_ && skipDepth_ == 0 && markedDepth_ == 0 && nests) {
    // Text sent before the first marked element came from an unmarked page's rules, so the sink
    // starts over and the heading is forgotten. Later marked elements add to the text without a
    // restart.
    if (!marked_) {
      sink_.restart();
      inHeading_ = headingSeen_ = false;
      headingText_.clear();
    }
    marked_ = true;
    markedName_ = n;
    markedDepth_ = 1;
  } else if (skipDepth_ == 0 && nests &&
             (hidden_ || n == "template" || (!marked_ && ((kind & frameTag) || frameRole_)))) {
    // Hidden elements and templates are skipped wherever they stand, page frames only as long as
    // no marked element has been seen.
    skipName_ = n;
    skipDepth_ = 1;
  }
  // Tested after the skip is set up, so an h1 that is itself hidden does not become the heading.
  if (n == "h1" && !headingSeen_ && skipDepth_ == 0 && !(marked_ && markedDepth_ == 0)) inHeading_ = true;
  if ((kind & rawTag) && !selfClosing_) {
    // From here tags are not recognised until the end tag of this name; the match starts from
    // nothing.
    st_ = state::raw;
    rawName_ = n;
    rawMatched_ = 0;
    rawPending_.clear();
    // Once a title has been reported, the content of later title elements is dropped like a
    // script's.
    rawIsTitle_ = n == "title" && !titleSeen_;
    rawKeep_ = false;
  }
}

void HTMLText::endTag(std::uint8_t kind) {
  const std::string& n = tag_;
  if (kind & blockTag) sink_.bodyBreak();
  // inHeading_ is set only for an h1 whose text is shown, and headingSeen_ then keeps later ones
  // from being reported.
  if (n == "h1" && inHeading_) {
    inHeading_ = false;
    headingSeen_ = true;
    sink_.heading(collapsed(headingText_));
    headingText_.clear();
  }
  if (skipDepth_ > 0 && n == skipName_) {
    --skipDepth_;
  } else if (skipDepth_ == 0 && markedDepth_ > 0 && n == markedName_) {
    --markedDepth_;
  }
}

void HTMLText::emitTag() {
  // A tag such as "<div hidden=>" arrives with its attribute still open.
  endAttr();
  const std::uint8_t kind = kindOf(tag_);
  if (!tag_.empty()) {
    if (endTag_) {
      endTag(kind);
    } else {
      startTag(kind);
    }
  }
  // startTag may have switched to raw, which must stay.
  if (st_ != state::raw) st_ = state::data;
  // A ResumePoint has no room for a skipped or raw element, so a place is offered only in plain
  // data after a block tag, where text is being shown.
  resumeDue_ = st_ == state::data && (kind & blockTag) && skipDepth_ == 0 && (!marked_ || markedDepth_ > 0);
  tag_.clear();
  // These flags describe one tag; left set, they would apply to the next.
  marker_ = hidden_ = frameRole_ = selfClosing_ = endTag_ = false;
}

// The bytes matched so far as the start of the raw element's end tag were
// text after all.
void HTMLText::rawMismatch() {
  rawMatched_ = 0;
  // Emptied before the text is passed on, so the next match starts with nothing pending.
  std::string pending = std::move(rawPending_);
  rawPending_.clear();
  text(pending);
}

// Sets a fresh parser as it stood at the point. Nothing is restored for skipping or raw content,
// since points are not offered inside them. fed_ takes the offset so that later points still count
// from the start of the page.
void HTMLText::resumeAt(const ResumePoint& at, std::string_view markedName) {
  fed_ = at.offset;
  marked_ = at.marked;
  markedDepth_ = at.markedDepth;
  markedName_ = markedName;
  titleSeen_ = at.titleSeen;
}

void HTMLText::feed(std::string_view piece) {
  const char* p = piece.data();
  const char* end = p + piece.size();
  auto tellResume = [&] {
    resumeDue_ = false;
    // fed_ covers the earlier pieces only: with 4096 bytes fed and p 20 bytes into this piece, the
    // offset is 4116.
    const ResumePoint at{fed_ + static_cast<std::uint64_t>(p - piece.data()),
                         static_cast<std::uint32_t>(markedDepth_), marked_, titleSeen_};
    sink_.resumable(at, marked_ ? std::string_view(markedName_) : std::string_view());
  };
  while (p < end) {
    // Told here rather than in emitTag, which runs while p is still on the ">"; by now p is past
    // it, where reading should resume.
    if (resumeDue_) tellResume();
    if (sink_.done()) return;
    const char c = *p;
    switch (st_) {
      case state::data: {
        // A long run of body text may be resumed inside, just after white
        // space, so that a snippet far into a long paragraph is read from
        // near its words: such a run is taken in pieces of about
        // resumeTextBytes.
        const bool shown = skipDepth_ == 0 && !(marked_ && markedDepth_ == 0);
        const char* limit = shown && end - p > static_cast<std::ptrdiff_t>(resumeTextBytes) ? p + resumeTextBytes : end;
        const char* q = markupAt(p, limit);
        // No markup in the first stretch, so look on for white space and cut just after it. If
        // markup or the end of the piece comes first, the run is handled below as usual.
        if (q == limit && limit != end) {
          while (q < end && *q != '<' && *q != '&' && !isSpace(*q)) ++q;
          if (q < end && isSpace(*q)) {
            ++q;
            text(std::string_view(p, static_cast<std::size_t>(q - p)));
            p = q;
            resumeDue_ = true;
            break;
          }
        }
        text(std::string_view(p, static_cast<std::size_t>(q - p)));
        p = q;
        // The piece is used up, so there is no byte to look at; the next feed goes on in this
        // state.
        if (p == end) break;
        if (*p == '<') {
          st_ = state::tagOpen;
        } else {
          // The "&" is kept in ref_ so that an unknown reference can be given back whole.
          ref_ = "&";
          refReturn_ = state::data;
          st_ = state::charRef;
        }
        ++p;
        break;
      }
      case state::charRef:
        // Another byte, or a full ref_, ends the reference. Unless it is ";", that byte is not
        // consumed but read again in the state returned to.
        if ((isAlnum(c) || c == '#') && ref_.size() < maxRefBytes) {
          ref_.push_back(c);
          ++p;
          break;
        }
        // Restored before charRefEnd, because text() tells title text from body text by the state.
        st_ = refReturn_;
        charRefEnd(c == ';');
        if (c == ';') ++p;
        refReturn_ = state::data;
        break;
      case state::tagOpen:
        if (c == '/') {
          st_ = state::endTagOpen;
          ++p;
        } else if (c == '!') {
          st_ = state::markupDecl;
          ++p;
        } else if (c == '?') {
          st_ = state::bogus;
          ++p;
        } else if (isAlpha(c)) {
          st_ = state::tagName;
          tag_.clear();
        } else {
          // A "<" not followed by a letter, "/", "!" or "?" is text, as in "a < b". The byte after
          // it is left for the data state.
          st_ = state::data;
          text("<");
        }
        break;
      case state::endTagOpen:
        if (isAlpha(c)) {
          endTag_ = true;
          tag_.clear();
          st_ = state::tagName;
        } else {
          // "</>" yields nothing, and other odd end tags are passed over up to their ">".
          st_ = c == '>' ? state::data : state::bogus;
          ++p;
        }
        break;
      case state::tagName:
        if (isSpace(c)) {
          st_ = state::beforeAttr;
        } else if (c == '/') {
          selfClosing_ = true;
          st_ = state::beforeAttr;
        } else if (c == '>') {
          emitTag();
        } else if (tag_.size() < maxNameBytes) {
          tag_.push_back(lower(c));
        }
        ++p;
        break;
      case state::beforeAttr:
        if (c == '>') {
          emitTag();
        } else if (c == '/') {
          selfClosing_ = true;
        } else if (!isSpace(c)) {
          // A slash makes the tag self-closing only when no attribute follows it. The current byte
          // is not consumed, as it is the first of the name.
          selfClosing_ = false;
          startAttr();
          st_ = state::attrName;
          continue;
        }
        ++p;
        break;
      case state::attrName:
        if (isSpace(c) || c == '/' || c == '>') {
          st_ = state::afterAttrName;
          continue;
        }
        if (c == '=') {
          st_ = state::beforeValue;
        } else if (attrName_.size() < maxNameBytes) {
          attrName_.push_back(lower(c));
        }
        ++p;
        break;
      // White space may stand between the name and "=". Another byte means the attribute has no
      // value, and it is left for beforeAttr.
      case state::afterAttrName:
        if (c == '=') {
          st_ = state::beforeValue;
          ++p;
        } else if (isSpace(c)) {
          ++p;
        } else {
          endAttr();
          st_ = state::beforeAttr;
        }
        break;
      case state::beforeValue:
        if (isSpace(c)) {
          ++p;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
          st_ = state::valueQuoted;
          ++p;
        } else if (c == '>') {
          emitTag();
          ++p;
        } else {
          // Not consumed here: this byte is the first of the value.
          st_ = state::valueUnquoted;
        }
        break;
      // A ">" between quotes belongs to the value and does not end the tag. Without the closing
      // quote in this piece, the state stays and the value goes on in the next.
      case state::valueQuoted: {
        const char* q = static_cast<const char*>(std::memchr(p, quote_, static_cast<std::size_t>(end - p)));
        const char* stop = q ? q : end;
        if (attrValue_.size() < maxValueBytes) {
          attrValue_.append(p, std::min<std::size_t>(static_cast<std::size_t>(stop - p), maxValueBytes));
        }
        p = stop;
        if (q) {
          endAttr();
          st_ = state::beforeAttr;
          ++p;
        }
        break;
      }
      case state::valueUnquoted:
        if (isSpace(c) || c == '>') {
          // A ">" is left in place for beforeAttr, which emits the tag.
          endAttr();
          st_ = state::beforeAttr;
          continue;
        }
        if (attrValue_.size() < maxValueBytes) attrValue_.push_back(c);
        ++p;
        break;
      case state::markupDecl:
        st_ = c == '-' ? state::markupDash : state::bogus;
        // "<!>" is already complete; without this the text up to the next ">" would be lost as
        // well.
        if (c == '>') st_ = state::data;
        ++p;
        break;
      case state::markupDash:
        st_ = c == '-' ? state::comment : state::bogus;
        dashes_ = 0;
        if (c == '>') st_ = state::data;
        ++p;
        break;
      case state::comment:
        // Two or more dashes may precede the ">". They are counted in a member, so "-->" is found
        // even when split between pieces.
        if (c == '>' && dashes_ >= 2) {
          st_ = state::data;
        } else {
          dashes_ = c == '-' ? dashes_ + 1 : 0;
        }
        ++p;
        break;
      case state::bogus: {
        const char* q = static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(end - p)));
        if (!q) {
          p = end;
        } else {
          st_ = state::data;
          p = q + 1;
        }
        break;
      }
      case state::raw: {
        // "</" then the element's name, in any case.
        const std::size_t want = 2 + rawName_.size();
        if (rawMatched_ == 0 && c != '<') {
          // References are decoded in a title, whereas in a script or style "&" is an ordinary
          // byte.
          if (c == '&' && (rawIsTitle_ || rawKeep_)) {
            ref_ = "&";
            refReturn_ = state::raw;
            st_ = state::charRef;
            ++p;
            break;
          }
          // Script and style text is most of many pages: skip to the next
          // "<" at once.
          const char* q = static_cast<const char*>(std::memchr(p + 1, '<', static_cast<std::size_t>(end - p - 1)));
          if (!q) q = end;
          if (rawIsTitle_ || rawKeep_) {
            const char* amp = static_cast<const char*>(std::memchr(p + 1, '&', static_cast<std::size_t>(q - p - 1)));
            if (amp) q = amp;
          }
          text(std::string_view(p, static_cast<std::size_t>(q - p)));
          p = q;
          break;
        }
        // With "title", two bytes matched means "t" is expected next. Once the whole name has
        // matched, this reads the string's terminating null, and the test of rawMatched_ below
        // keeps it from counting.
        const char expect = rawMatched_ == 0 ? '<' : rawMatched_ == 1 ? '/' : rawName_[rawMatched_ - 2];
        if (rawMatched_ < want && lower(c) == expect) {
          rawPending_.push_back(c);
          ++rawMatched_;
          ++p;
          break;
        }
        // The name must end here, so "</titles>" does not close a title.
        if (rawMatched_ == want && (isSpace(c) || c == '/' || c == '>')) {
          st_ = state::rawEnd;
          break;
        }
        // The byte that failed is not consumed, as it may start the real end tag: in "<</title>"
        // the first "<" becomes text and the second begins the match.
        rawMismatch();
        break;
      }
      // Passes over whatever follows the name, up to ">", across pieces if need be.
      case state::rawEnd: {
        const char* q = static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(end - p)));
        if (!q) {
          p = end;
          break;
        }
        p = q + 1;
        if (rawIsTitle_) {
          sink_.title(collapsed(titleText_));
          titleSeen_ = true;
          titleText_.clear();
        }
        rawIsTitle_ = rawKeep_ = false;
        rawPending_.clear();
        rawMatched_ = 0;
        st_ = state::data;
        // endTag reads tag_, so the raw element's name is put there. This also ends a skip begun
        // by the element itself, as for a hidden textarea.
        tag_ = rawName_;
        endTag_ = true;
        endTag(kindOf(tag_));
        tag_.clear();
        endTag_ = false;
        break;
      }
    }
  }
  // Covers a point due at the very end of the piece. It must come before fed_ grows, or the piece
  // would be counted twice.
  if (resumeDue_) tellResume();
  fed_ += piece.size();
}

void HTMLText::finish() {
  // The input may end in a reference, as in "a &amp", which is still decoded.
  if (st_ == state::charRef) {
    st_ = refReturn_;
    charRefEnd(false);
  }
  // A title that was not closed is still reported, and a partly matched end tag is first given
  // back to it as text.
  if (st_ == state::raw && rawIsTitle_ && !titleSeen_) {
    rawMismatch();
    titleSeen_ = true;
    sink_.title(titleText_);
  }
}

}  // namespace lib::search
