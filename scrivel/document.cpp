// Document defaults, element links and the small record operations of the
// document model.
#include "scrivel/document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <utility>

#include "lib/math/big/rat.hpp"
#include "platform/fmt/ascii.hpp"
#include "platform/fmt/quote.hpp"

namespace scrivel {

namespace {

// Exact rationals (table column widths) print with six decimals throughout
// the engine. Set when the program starts, before any document exists; this
// file is linked into every program that makes a document.
[[maybe_unused]] const bool digitPrecisionSet = (lib::math::big::SetDigitPrecision(6), true);

}  // namespace

// ---- attributeClass ----

void attributeClass::add(std::string_view name) {
  // Names keep the order of their first add, and a repeat changes nothing: adding "a", "b", "a"
  // gives "a b".
  for (const auto& n : list)
    if (n == name) return;
  list.emplace_back(name);
}

void attributeClass::replace(std::string_view old, std::string_view repl) {
  // Only the first match is swapped, and the new name takes its place in the order. When the old
  // name is absent, nothing is added.
  for (auto& n : list)
    if (n == old) {
      n = std::string(repl);
      return;
    }
}

std::string attributeClass::String() const {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    out += list[i];
  }
  return out;
}

// ---- sectionCounters ----

sectionCounters sectionCounters::set(int level) {
  // Levels outside 0 to 5 are clamped because the level is used as an index into nums.
  if (level < 0) level = 0;
  if (level > 5) level = 5;
  if (level == curr) {
    ++nums[level];
  } else if (level > curr) {
    // A jump to a deeper level opens just one level: from 1, set(3) starts level 2 and leaves curr
    // at 2, so the text is "1.1. " and no number in between is missing.
    int l = std::min(curr + 1, level);
    nums[l] = 1;
    curr = l;
  } else {
    // Going back up clears the deeper counters. String() then stops at this level, and the next
    // subsection starts from 1 again: levels 1, 2, 3, 1 give "2. ".
    for (int i = curr; i > level; --i) nums[i] = 0;
    ++nums[level];
    curr = level;
  }
  return *this;
}

std::string sectionCounters::String() const {
  std::string out;
  // Level 0 is counted but not printed, so a document with only level 0 sections gets the closing
  // blank alone. The first zero ends the number.
  for (int i = 1; i <= 5; ++i) {
    if (nums[i] == 0) break;
    fmt::format_to(std::back_inserter(out), "{}.", nums[i]);
  }
  out += ' ';
  return out;
}

// ---- elementAttribute ----

const attributeLists elementAttribute::emptyLists{};

void elementAttribute::addRole(std::string_view role) {
  role = platform::trimSpace(role);
  if (role.empty()) return;
  // The lists are opened for editing only once the role proves to be neither blank nor a repeat.
  for (const auto& r : lists().roles)
    if (r == role) return;
  editLists().roles.emplace_back(role);
}

bool elementAttribute::hasRole(std::string_view role) const {
  for (const auto& r : lists().roles)
    if (r == role) return true;
  return false;
}

bool elementAttribute::hasOption(std::string_view option) const {
  for (const auto& o : lists().options)
    if (o == option) return true;
  return false;
}

const smallString* elementAttribute::attr(std::string_view name) const {
  // Null means absent. An attribute that is present with an empty value gives a non-null pointer
  // into the element's own record.
  auto it = lists().Attrs.find(name);
  return it == lists().Attrs.end() ? nullptr : &it->second;
}

// ---- element links ----

const elementBlock element::emptyBlock{};

element* element::last() const {
  // lastChild is only a hint: it counts while that element still names this one as parent,
  // otherwise the walk starts at the first child. Following next from there also finds siblings
  // that were linked without appendChild.
  element* l = (lastChild != nullptr && lastChild->parent == this) ? lastChild : child;
  if (l == nullptr) return nullptr;
  while (l->next != nullptr) l = l->next;
  return l;
}

void element::appendChild(element* c) {
  // The parent and next of c are overwritten, so c must already be out of any other chain. Its old
  // parent would still point to it, and that chain's tail would be lost.
  c->parent = this;
  c->next = nullptr;
  element* l = last();
  if (l == nullptr)
    child = c;
  else
    l->next = c;
  lastChild = c;
}

void element::insertFirstChild(element* c) {
  c->parent = this;
  c->next = child;
  child = c;
  // No successor means the list was empty, so the first child is also the last one.
  if (c->next == nullptr) lastChild = c;
}

void element::unlinkChild(element* c) {
  if (c == nullptr || c->parent != this) return;
  element* before = nullptr;
  element* at = child;
  // Links run forward only, so the predecessor has to be found by a walk from the first child.
  while (at != nullptr && at != c) {
    before = at;
    at = at->next;
  }
  if (at == nullptr) return;  // claims this parent but is not in its chain
  if (before != nullptr)
    before->next = c->next;
  else
    child = c->next;
  // For an only child, before is null, which leaves both child and lastChild null.
  if (lastChild == c) lastChild = before;
  c->parent = nullptr;
  c->next = nullptr;
}

// ---- header records ----

std::string DocumentTitle::String() const {
  if (Sub.empty()) return Main;
  std::string out = Main;
  out += sep;
  out += ' ';
  out += Sub;
  return out;
}

std::string DocumentTitle::PlainString() const {
  const std::string html = String();
  std::string out;
  out.reserve(html.size());
  for (std::size_t i = 0; i < html.size();) {
    const std::size_t semi = html[i] == '&' ? html.find(';', i) : std::string::npos;
    // A reference needs its semicolon at most 10 bytes after the ampersand; "&#8217;" has it at 6.
    // Every byte that is not an ampersand takes this branch too, since semi is then npos.
    if (semi == std::string::npos || semi - i > 10) {
      out += html[i++];
      continue;
    }
    std::string_view ref = std::string_view(html).substr(i + 1, semi - i - 1);
    static constexpr std::pair<std::string_view, char32_t> named[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
    // Zero stands for "not recognised", so a numeric reference to 0 stays as written.
    char32_t r = 0;
    for (const auto& [name, rune] : named)
      if (ref == name) r = rune;
    if (r == 0 && ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x' || ref[1] == 'X';
      // Drops "#x" or "#": both "#x2019" and "#8217" give the same character.
      std::string_view digits = ref.substr(hex ? 2 : 1);
      std::uint32_t v = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
      // The whole text must be digits: an empty, overflowing or partly numeric one such as "12a"
      // is refused, as is a value beyond the last Unicode code point.
      if (ec == std::errc{} && ptr == digits.data() + digits.size() && v > 0 && v <= 0x10FFFF) r = v;
    }
    if (r == 0) {
      // Only the ampersand is copied, so a real reference inside the rejected stretch is still
      // found: "&x&lt;" becomes "&x<".
      out += html[i++];
      continue;
    }
    platform::appendRune(out, r);
    // Decoded text is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
    i = semi + 1;
  }
  return out;
}

std::string Author::FullName() const {
  std::string out = FirstName;
  if (!MiddleName.empty()) {
    out += ' ';
    out += MiddleName;
  }
  if (!LastName.empty()) {
    out += ' ';
    out += LastName;
  }
  return out;
}

// ---- Document ----

Document::Document() {
  auto& e = Attributes.Entry;
  e.emplace("generator", std::string(generatorName));
  e.emplace("last-update-label", "Last updated");
  e.emplace("toc-title", "Table of Contents");
  // Present but empty until Open fills in the file's time.
  e.emplace("last-update-value", "");
  e.emplace("sectids", "");
  // Listings in a known language are highlighted unless the document
  // unsets this.
  e.emplace("source-highlighter", "tree-sitter");
  e.emplace("showtitle", "");
  e.emplace("stylesheet", "");
  e.emplace("table-caption", "");
  e.emplace("version-label", "");
  header = newElement(elKindDocHeader);
  content = newElement(elKindDocContent);
}

Document::~Document() = default;

element* Document::newElement(int kind) {
  // Also true for a new document, where both are 0, so the first call makes a chunk of 4. Later
  // chunks double up to 256. A growing chunks_ moves only the owning pointers, so element
  // addresses stay valid.
  if (chunkUsed_ == chunkSize_) {
    chunkSize_ = chunks_.empty() ? 4 : std::min<std::size_t>(chunkSize_ * 2, 256);
    chunks_.push_back(std::make_unique<element[]>(chunkSize_));
    chunkUsed_ = 0;
  }
  element* el = &chunks_.back()[chunkUsed_++];
  el->kind = kind;
  return el;
}

char* Document::textRoom(std::size_t n) {
  if (n > textSize_ - textUsed_) {
    textSize_ = textChunks_.empty() ? 1024 : std::min<std::size_t>(textSize_ * 2, 64 * 1024);
    // A request larger than the doubled size gets a chunk of exactly its own size. What is left of
    // the previous chunk stays unused: with 1000 of 1024 bytes taken, a request for 100 opens a
    // chunk of 2048.
    textSize_ = std::max(textSize_, n);
    // The bytes are left uninitialised, so the caller must write them before reading.
    textChunks_.push_back(std::make_unique_for_overwrite<char[]>(textSize_));
    textUsed_ = 0;
  }
  char* p = textChunks_.back().get() + textUsed_;
  textUsed_ += n;
  return p;
}

}  // namespace scrivel
