// The document header, attribute entries, authors and revision.
#include <fmt/format.h>

#include <charconv>
#include <climits>

#include "platform/fmt/quote.hpp"
#include "scrivel/parser.hpp"
#include "scrivel/text_util.hpp"

namespace scrivel {

using namespace textutil;

// Reads the lines above the body into raw title, author and revision text and named attributes,
// then turns these into structured values. parseHeader only collects: an author line counts only
// directly under the title, a revision line only directly under the authors, and entries pass
// through parseAttribute and setAttribute. postParseHeader has to run afterwards, because title,
// authors and revision fall back to those entries. What it derives lands in Document fields, and
// the title text, author parts and a parsed revision line are also written back to Attributes.
void documentParser::parseHeader() {
  auto l = skipCommentAndEmptyLine();
  // An anchor or attribute list may stand above the document title.
  while (l && isTitleAttributeLine(*l)) l = skipCommentAndEmptyLine();
  if (!l) return;
  if (auto titled = setextTitle(*l, {})) l = titled;
  // Holds a line that was read but not yet handled; the loop below takes it before reading
  // another.
  std::optional<parsedLine> pending = l;
  if (l->kind == elKindSectionL0) {
    std::string_view title = sectionTitleText(l->text);
    doc.header->raw += title;
    doc.Title.raw = std::string(title);
    pending.reset();
    auto next = line();
    if (!next) return;
    // Anything but plain text here, such as an entry, stays pending for the loop, and then no
    // revision is looked for either.
    if (next->kind == lineKindText) {
      doc.rawAuthors = std::string(next->text);
      next = line();
      if (!next) return;
      if (next->kind == lineKindText) {
        doc.rawRevision = std::string(next->text);
        // The revision line is used up; left pending, it would reach the default case and end the
        // header.
        next.reset();
      }
    }
    pending = next;
  }
  while (true) {
    std::optional<parsedLine> cur = pending ? pending : line();
    pending.reset();
    if (!cur) return;
    switch (cur->kind) {
      case lineKindAttribute:
        // A malformed entry or a refused value is dropped without ending the header.
        if (auto e = parseAttribute(cur->text, false)) (void)doc.setAttribute(e->name, e->value);
        continue;
      case lineKindComment:
        continue;
      case lineKindBlockComment:
        parseIgnoreCommentBlock();
        continue;
      case lineKindEmpty:
        return;
      default:
        // The line belongs to the body, so it is given back to be read again there.
        stepBack();
        return;
    }
  }
}

// Splits ":name: value" at the second colon. A character that cannot stand in a name rejects the
// line when strict and is dropped otherwise, so ":a b: v" gives "ab" in loose mode. A '!' stays in
// the name for setAttribute to act on.
std::optional<documentParser::attributeEntry> documentParser::parseAttribute(std::string_view l, bool strict) {
  if (l.size() < 2 || l[0] != ':') return std::nullopt;
  char c = l[1];
  if (!isAlnum(c) && c != '_') return std::nullopt;
  attributeEntry e;
  std::size_t i = 1;
  for (; i < l.size() && l[i] != ':'; ++i) {
    c = l[i];
    if (isAlnum(c) || c == '_' || c == '-' || c == '!')
      e.name += c;
    else if (strict)
      return std::nullopt;
  }
  if (i >= l.size()) return std::nullopt;
  std::string value(l.substr(i + 1));
  // The backslash goes before parseMultiline extends the value. Trimming waits until the lines are
  // joined, so blanks at the joins survive.
  if (!value.empty() && value.back() == '\\') {
    value.pop_back();
    parseMultiline(value);
  }
  e.value = std::string(trim(value));
  return e;
}

// A '!' at either end of the name removes the attribute, whatever the value. Only leveloffset can
// fail, and then nothing has been changed.
platform::Result<void> Document::setAttribute(std::string_view name, std::string_view value) {
  if (name.starts_with('!')) {
    Attributes.erase(trim(name.substr(1)));
    return {};
  }
  if (name.ends_with('!')) {
    Attributes.erase(trim(name.substr(0, name.size() - 1)));
    return {};
  }
  value = trim(value);
  if (name == "docdir" && value.empty()) {
    Attributes.set(name, docdir);
    return {};
  }
  if (name == "leveloffset") {
    std::string_view digits = value;
    if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes no plus sign
    std::int32_t n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole value must be one 32-bit number: "1x" stops early and "99999999999" is out of
    // range. "+-1" needs its own test, since from_chars accepts the minus left once the plus is
    // gone.
    bool ok = !digits.empty() && ec == std::errc{} && ptr == digits.data() + digits.size() &&
              !(value.starts_with('+') && digits.starts_with('-'));
    if (!ok) return platform::fail(fmt::format("Document: setAttribute: {} invalid value {}", name, platform::quote(value)));
    // A signed value shifts the running offset and an unsigned one replaces it: 1 and then +1 give
    // 2.
    if (value.starts_with('+') || value.starts_with('-')) {
      // Keep the running offset within int range whatever the entries say.
      long long sum = static_cast<long long>(Attributes.LevelOffset) + n;
      if (sum > INT_MAX) sum = INT_MAX;
      if (sum < INT_MIN) sum = INT_MIN;
      Attributes.LevelOffset = static_cast<int>(sum);
    } else {
      Attributes.LevelOffset = n;
    }
    // The attribute keeps the text as written, such as "+1", while LevelOffset holds the total.
    Attributes.set(name, value);
    return {};
  }
  Attributes.set(name, value);
  return {};
}

void Document::postParseHeader() {
  // Comes first because unpackRawTitle splits at Title.sep.
  unpackTitleSeparator();
  unpackRawTitle();
  unpackRawAuthor();
  unpackRawRevision();
}

void Document::unpackTitleSeparator() {
  if (const auto* v = Attributes.get("title-separator")) {
    auto t = trim(*v);
    // Only the first byte of the trimmed value counts; a blank value keeps the current separator.
    if (!t.empty()) Title.sep = t[0];
  }
}

void Document::unpackRawTitle() {
  if (Title.raw.empty()) {
    const auto* dt = Attributes.get("doctitle");
    const auto* t = Attributes.get("title");
    if (dt != nullptr && !dt->empty())
      Title.raw = *dt;
    else if (t != nullptr && !t->empty())
      Title.raw = *t;
    else
      return;
  }
  Title.el = parseInlineMarkup(*this, Title.raw);
  std::string text = toText(Title.el);
  Attributes.set("doctitle", text);
  std::size_t p = std::string::npos;
  // Searches from the end, so the last separator followed by a blank splits the title. With '|',
  // "A: B | C | D" splits at index 9 into "A: B | C " and "D". Stopping at 1 keeps the unsigned
  // index from wrapping and ignores a separator at the very start.
  for (std::size_t i = text.size() >= 2 ? text.size() - 2 : 0; i >= 1 && i + 1 < text.size(); --i) {
    if (text[i] == Title.sep && text[i + 1] == ' ') {
      p = i;
      break;
    }
  }
  if (p != std::string::npos) {
    Title.Main = text.substr(0, p);
    Title.Sub = text.substr(p + 2);
  } else {
    Title.Main = text;
  }
}

void Document::unpackRawAuthor() {
  if (rawAuthors.empty()) {
    const auto* a = Attributes.get("author");
    const auto* e = Attributes.get("email");
    std::string built = a != nullptr ? *a : std::string();
    if (e != nullptr && !e->empty()) {
      built += " <";
      built += *e;
      built += '>';
    }
    if (built.empty()) return;
    rawAuthors = built;
  }
  std::string names;
  std::string_view all = rawAuthors;
  std::size_t start = 0;
  // n counts blank pieces too, so " ; Bea;;Cy" fills author_2 and author_4. The names without a
  // number are set only from piece 1.
  for (int n = 1;; ++n) {
    auto semi = all.find(';', start);
    std::string_view piece = all.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    if (!trim(piece).empty()) {
      Author a = parseAuthor(piece);
      std::string full = a.FullName();
      if (!names.empty()) names += ", ";
      names += full;
      if (n == 1) {
        Attributes.set("author", full);
        Attributes.set("email", a.Email);
        Attributes.set("authorinitials", a.Initials);
        Attributes.set("firstname", a.FirstName);
        Attributes.set("middlename", a.MiddleName);
        Attributes.set("lastname", a.LastName);
      }
      Attributes.set(fmt::format("author_{}", n), full);
      Attributes.set(fmt::format("email_{}", n), a.Email);
      Attributes.set(fmt::format("authorinitials_{}", n), a.Initials);
      Attributes.set(fmt::format("firstname_{}", n), a.FirstName);
      Attributes.set(fmt::format("middlename_{}", n), a.MiddleName);
      Attributes.set(fmt::format("lastname_{}", n), a.LastName);
      // Moved last, since the lines above still read its fields.
      Authors.push_back(std::move(a));
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  if (!names.empty()) Attributes.set("author_names", names);
}

// A revision line overrides the entries, even with empty parts. Without one, the fields are filled
// from the entries and absent ones become empty.
void Document::unpackRawRevision() {
  if (!rawRevision.empty()) {
    Revision = parseRevision(rawRevision);
    Attributes.set("revnumber", Revision.Number);
    Attributes.set("revdate", Revision.Date);
    Attributes.set("revremark", Revision.Remark);
    return;
  }
  auto get = [&](std::string_view n) {
    const auto* v = Attributes.get(n);
    return v != nullptr ? *v : std::string();
  };
  Revision.Number = get("revnumber");
  Revision.Date = get("revdate");
  Revision.Remark = get("revremark");
}

Author parseAuthor(std::string_view text) {
  Author a;
  text = trim(text);
  auto lt = text.find('<');
  if (text.ends_with('>') && lt != std::string_view::npos && lt >= 1) {
    a.Email = std::string(text.substr(lt + 1, text.size() - 1 - (lt + 1)));
    text = trim(text.substr(0, lt));
  }
  std::vector<std::string> words;
  std::size_t start = 0;
  while (true) {
    auto sp = text.find(' ', start);
    std::string w(text.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    // Replacing underscores after the split keeps "van_Dyke" a single word.
    for (auto& c : w)
      if (c == '_') c = ' ';
    words.push_back(std::move(w));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  // The loop pushes a word even for empty text, so words[0] exists.
  a.FirstName = words[0];
  if (words.size() >= 2) {
    a.LastName = words.back();
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
      if (i > 1) a.MiddleName += ' ';
      a.MiddleName += words[i];
    }
  }
  if (!a.FirstName.empty()) a.Initials += a.FirstName[0];
  if (!a.MiddleName.empty()) a.Initials += a.MiddleName[0];
  if (words.size() >= 2 && !a.LastName.empty()) a.Initials += a.LastName[0];
  return a;
}

// A number is recognised only after a leading 'v'. Without it, everything before the first colon
// is the date: "1.0, 2024: x" gives the date "1.0, 2024".
Revision parseRevision(std::string_view text) {
  Revision r;
  if (text.empty()) return r;
  std::string_view rest = text;
  bool atComma = false;
  if (rest.starts_with('v')) {
    auto j = rest.find_first_of(",:", 1);
    r.Number = std::string(trim(rest.substr(1, j == std::string_view::npos ? std::string_view::npos : j - 1)));
    if (j == std::string_view::npos) return r;
    atComma = rest[j] == ',';
    // The delimiter stays at the front of rest: a colon there means that no date was given.
    rest = rest.substr(j);
  }
  if (!rest.empty() && rest[0] != ':') {
    if (atComma) rest.remove_prefix(1);
    auto colon = rest.find(':');
    r.Date = std::string(trim(rest.substr(0, colon)));
    if (colon == std::string_view::npos) return r;
    rest = rest.substr(colon);
  }
  // rest starts at the colon here, so the remark begins one character later and may hold further
  // colons.
  if (!rest.empty()) r.Remark = std::string(trim(rest.substr(1)));
  return r;
}

}  // namespace scrivel
