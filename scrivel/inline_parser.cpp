// The inline parser: a single left-to-right pass over the bytes of one text,
// driven by the current byte and its neighbours, with a stack of open format
// marks. See inline_parser.hpp for the shape of the tree it builds.
//
// Speed. Several rules look ahead for a partner (the closing mark of a
// format, a passthrough, a cross reference ...). Searching the rest of the
// text afresh for every opening mark would make a text full of unpartnered
// marks cost quadratic time, so each kind of search remembers where it last
// found (or did not find) its partner and answers later searches from that;
// the remembered answers are moved or dropped when an attribute value is
// spliced into the text.
#include "scrivel/inline_parser.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fmt/ascii.hpp"
#include "platform/fmt/html.hpp"
#include "scrivel/document.hpp"
#include "scrivel/html_writer.hpp"
#include "scrivel/macro.hpp"
#include "scrivel/substitution.hpp"

namespace scrivel {

void inlineParserState::push(int kind) {
  if (size_ < inPlace)
    near_[size_] = kind;
  else
    deeper_.push_back(kind);
  ++size_;
  if (kind >= 0 && kind < static_cast<int>(count_.size())) ++count_[kind];
}

int inlineParserState::pop() {
  if (size_ == 0) return 0;
  --size_;
  int k;
  if (size_ < inPlace) {
    k = near_[size_];
  } else {
    k = deeper_.back();
    deeper_.pop_back();
  }
  if (k >= 0 && k < static_cast<int>(count_.size())) --count_[k];
  return k;
}

bool inlineParserState::has(int kind) const {
  return kind >= 0 && kind < static_cast<int>(count_.size()) && count_[kind] > 0;
}

namespace {

constexpr std::size_t npos = std::string::npos;

bool isWS(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(unsigned char c) { return platform::isASCIIAlnum(c); }

// Kinds whose closing writes nothing; what follows them becomes a sibling.
bool isFlatKind(int kind) {
  switch (kind) {
    case elKindText:
    case elKindPassthrough:
    case elKindPassthroughDouble:
    case elKindPassthroughTriple:
    case elKindSymbolQuoteDoubleBegin:
    case elKindSymbolQuoteDoubleEnd:
    case elKindSymbolQuoteSingleBegin:
    case elKindSymbolQuoteSingleEnd: return true;
    default: return false;
  }
}

bool isPassthroughKind(int kind) {
  return kind == elKindPassthrough || kind == elKindPassthroughDouble || kind == elKindPassthroughTriple;
}

// Removes trailing white space from raw, but never its first byte.
void trimTrailing(smallString& raw) {
  std::size_t n = raw.size();
  while (n > 1 && isWS(static_cast<unsigned char>(raw[n - 1]))) --n;
  raw.resize(n);
}

// A remembered search: no hit in [from, result), and `result` is a hit (or
// npos: none up to the end). Empty while from is npos.
struct nextCache {
  std::size_t from = npos;
  std::size_t result = npos;

  // The first hit at or after p. `scan(a, b)` returns the first hit in
  // [a, b) or npos, starting in a clean state at `a`.
  template <class Scan>
  std::size_t find(std::size_t p, std::size_t end, Scan&& scan) {
    if (from != npos && from <= p && (result == npos || p <= result)) return result;
    if (from != npos && p < from) {
      std::size_t r = scan(p, from);
      if (r == npos) r = result;
      from = p;
      result = r;
      return r;
    }
    result = scan(p, end);
    from = p;
    return result;
  }

  // After a splice: the bytes from `oldEnd` on moved by `delta`; claims about
  // positions before `safe` (new coordinates) no longer hold.
  void moved(std::size_t oldEnd, std::ptrdiff_t delta, std::size_t safe) {
    if (from == npos) return;
    if (result != npos) {
      if (result < oldEnd) {
        from = npos;
        return;
      }
      result = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(result) + delta);
    }
    std::size_t f = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(std::max(from, oldEnd)) + delta);
    from = std::max(f, safe);
    if (result != npos && result < from) from = npos;
  }
};

// Which mark a constrained or unconstrained format uses: 0 '*', 1 '_', 2 '`';
// 3 is the '#' of a span.
int markIndex(char c) { return c == '*' ? 0 : c == '_' ? 1 : c == '`' ? 2 : 3; }

class inlineParser final : public macroScan {
 public:
  inlineParser(Document& doc, std::string_view text, bool remember, attrSpliceBudget& budget)
      : doc_(doc), text_(text), budget_(budget), remember_(remember) {
    root_ = doc_.newElement(elKindText);
    cur_ = root_;
  }

  element* run();

  // Closing brackets of macros, answered from the remembered searches.
  std::size_t unescaped(std::string_view text, std::size_t from, char close) const override;

 private:
  Document& doc_;
  spliceText text_;
  std::size_t pos_ = 0;
  unsigned char prev_ = 0;
  bool esc_ = false;
  element* root_ = nullptr;
  element* cur_ = nullptr;         // receives literal bytes (unless pending_)
  bool pending_ = false;           // the next literal byte starts a new text element ...
  element* pendingParent_ = nullptr;  // ... linked as the last child of this one
  inlineParserState stack_;
  attrSpliceBudget& budget_;
  bool remember_ = true;  // answer searches from what earlier ones found

  // Remembered searches.
  nextCache partner_[3];     // constrained closing mark of '*', '_', '`'
  nextCache pair_[4];        // "**", "__", "``", "##" anywhere
  nextCache plusClose_;      // closing '+' of a single passthrough
  nextCache subStop_[2];     // where a '~' / '^' scan stops (white space or closing mark)
  mutable nextCache bracket_[2];  // unescaped ']' and '[' for macros
  // Plain next occurrence of the first byte of the tokens searched with the
  // indexUnescape rule, and the canonical scans after such a byte.
  enum { tokTriple, tokDouble, tokAnchor, tokXref, tokHash, tokCount };
  nextCache firstByte_[tokCount];
  nextCache token_[tokCount];
  // Whether an odd number of backslashes lies between q and f1, the first
  // occurrence of a token's first byte, remembered so that many openers
  // before one escaped closing token do not each count them again.
  struct parityMemo {
    std::size_t f1 = npos;
    std::size_t q = 0;
    bool odd = false;
  } parity_[tokCount];
  struct lastPair {
    std::size_t from = npos;  // no occurrence at or after `from` other than `last`
    std::size_t last = npos;
  } quoteLast_[2];  // "`\"" and "`'"

  unsigned char at(std::size_t i) const { return text_.at(i); }
  std::size_t size() const { return text_.size(); }

  // Tree building.
  element* attachPoint() const {
    if (pending_) return pendingParent_;
    if (isFlatKind(cur_->kind) && cur_->parent != nullptr) return cur_->parent;
    return cur_;
  }
  void add(element* e) { attachPoint()->appendChild(e); }
  void newText() {
    pendingParent_ = attachPoint();
    pending_ = true;
  }
  void continueIn(element* e) {
    cur_ = e;
    pending_ = false;
  }
  smallString& rawForWrite() {
    if (pending_) {
      element* t = doc_.newElement(elKindText);
      pendingParent_->appendChild(t);
      cur_ = t;
      pending_ = false;
    }
    return cur_->raw;
  }
  void write(std::string_view s) { rawForWrite() += s; }
  void write(char c) { rawForWrite() += c; }
  void trimCurrent() {
    if (!pending_) trimTrailing(cur_->raw);
  }
  void terminate(int kind, styleSet bit);

  // Rules; each returns whether it consumed input.
  void literal() {
    unsigned char c = at(pos_);
    write(static_cast<char>(c));
    ++pos_;
    prev_ = c;
  }
  void entity(std::string_view s, std::size_t adv) {
    write(s);
    pos_ += adv;
    prev_ = at(pos_ - 1);
  }
  bool rulePlus();
  bool passthrough(int tok, std::string_view mark, int kind);
  bool ruleColon();
  bool ruleSubSup(int kind, char mark);
  bool ruleQuoteOpen(char q);
  bool ruleQuoteClose(char q);
  bool ruleFormat(int kind, styleSet bit);
  bool ruleFormatUnconstrained(int kind, int partner, styleSet bit);
  bool ruleAnchor();
  bool ruleIDSpan();
  bool closeSpan();
  bool escapesNext() const;
  bool ruleXref();
  bool ruleAttrRef();
  bool ruleEmDash();
  bool ruleSign();
  void finish();

  // Searches.
  bool escapedRun(std::size_t i) const {
    std::size_t run = 0;
    while (run < i && at(i - 1 - run) == '\\') ++run;
    return run % 2 == 1;
  }
  template <class Scan>
  std::size_t look(nextCache& c, std::size_t p, Scan&& scan) const {
    if (!remember_) c.from = npos;
    return c.find(p, size(), scan);
  }
  std::size_t findPartner(char mark, std::size_t from);
  std::size_t findPair(char mark, std::size_t from);
  std::size_t findPlusClose(std::size_t from);
  std::size_t findSubStop(char mark, std::size_t from);
  std::size_t findToken(int tok, std::string_view t, std::size_t from);
  std::size_t findLastQuote(char q, std::size_t from);
  std::size_t nextByte(int tok, char f, std::size_t from);
  void spliced(std::size_t oldEnd, std::size_t newEnd);
  // The unescaped text between a and b (exclusive) with the indexUnescape
  // rule for token first byte f.
  std::string unescapeToken(std::size_t a, std::size_t b, char f) const;
};

// ---- searches ----

std::size_t inlineParser::findPartner(char mark, std::size_t from) {
  auto scan = [&](std::size_t a, std::size_t b) -> std::size_t {
    for (std::size_t i = a; i < b; ++i) {
      if (at(i) != static_cast<unsigned char>(mark) || escapedRun(i)) continue;
      if (!isWS(at(i - 1)) && !isAlnum(at(i + 1))) return i;
    }
    return npos;
  };
  return look(partner_[markIndex(mark)], from, scan);
}

std::size_t inlineParser::findPair(char mark, std::size_t from) {
  auto scan = [&](std::size_t a, std::size_t b) -> std::size_t {
    for (std::size_t i = a; i < b; ++i)
      if (at(i) == static_cast<unsigned char>(mark) && at(i + 1) == static_cast<unsigned char>(mark)) return i;
    return npos;
  };
  return look(pair_[markIndex(mark)], from, scan);
}

std::size_t inlineParser::findPlusClose(std::size_t from) {
  auto scan = [&](std::size_t a, std::size_t b) -> std::size_t {
    for (std::size_t i = a; i < b; ++i) {
      if (at(i) != '+' || escapedRun(i)) continue;
      if (!isWS(at(i - 1)) && !isAlnum(at(i + 1))) return i;
    }
    return npos;
  };
  return look(plusClose_, from, scan);
}

// A '~' or '^' scan stops at white space (failure) or at a mark whose last
// preceding non-mark byte is not a backslash (the closing mark).
std::size_t inlineParser::findSubStop(char mark, std::size_t from) {
  const unsigned char m = static_cast<unsigned char>(mark);
  auto scan = [&](std::size_t a, std::size_t b) -> std::size_t {
    // The byte before the run of marks that ends at the current index.
    std::size_t k = a;
    while (k > 0 && at(k - 1) == m) --k;
    unsigned char beforeRun = k > 0 ? at(k - 1) : 0;
    for (std::size_t i = a; i < b; ++i) {
      unsigned char c = at(i);
      if (isWS(c)) return i;
      if (c == m) {
        if (beforeRun != '\\') return i;
      } else {
        beforeRun = c;
      }
    }
    return npos;
  };
  return look(subStop_[mark == '~' ? 0 : 1], from, scan);
}

std::size_t inlineParser::nextByte(int tok, char f, std::size_t from) {
  auto scan = [&](std::size_t a, std::size_t b) -> std::size_t {
    for (std::size_t i = a; i < b; ++i)
      if (at(i) == static_cast<unsigned char>(f)) return i;
    return npos;
  };
  return look(firstByte_[tok], from, scan);
}

// The indexUnescape rule from `from`: a backslash toggles a mark; the
// token's first byte met while the mark is set is literal and clears it;
// other bytes leave the mark alone. After the first occurrence of the
// token's first byte the mark is always clear, so from there on the search
// does not depend on where it started and can be remembered.
std::size_t inlineParser::findToken(int tok, std::string_view t, std::size_t from) {
  const unsigned char f = static_cast<unsigned char>(t[0]);
  auto matches = [&](std::size_t i) {
    if (i + t.size() > size()) return false;
    return std::string_view(text_.buf()).substr(i, t.size()) == t;
  };
  std::size_t f1 = nextByte(tok, t[0], from);
  if (f1 == npos) return npos;
  if (matches(f1)) {
    parityMemo& pm = parity_[tok];
    bool odd = false;
    std::size_t a = from, b = f1;
    if (remember_ && pm.f1 == f1) {
      odd = pm.odd;
      a = std::min(pm.q, from);
      b = std::max(pm.q, from);
    }
    for (std::size_t i = a; i < b; ++i)
      if (at(i) == '\\') odd = !odd;
    pm = parityMemo{f1, from, odd};
    if (!odd) return f1;
  }
  auto scan = [&](std::size_t a, std::size_t b) -> std::size_t {
    bool mark = false;
    for (std::size_t i = a; i < b; ++i) {
      unsigned char c = at(i);
      if (c == '\\') {
        mark = !mark;
      } else if (c == f) {
        if (!mark && matches(i)) return i;
        mark = false;
      }
    }
    return npos;
  };
  return look(token_[tok], f1 + 1, scan);
}

std::string inlineParser::unescapeToken(std::size_t a, std::size_t b, char f) const {
  std::string out;
  out.reserve(b - a);
  bool mark = false;
  for (std::size_t i = a; i < b; ++i) {
    char c = static_cast<char>(at(i));
    if (c == '\\') {
      if (mark) out += '\\';
      mark = !mark;
      continue;
    }
    if (c == f) mark = false;
    out += c;
  }
  return out;
}

std::size_t inlineParser::findLastQuote(char q, std::size_t from) {
  lastPair& lp = quoteLast_[q == '"' ? 0 : 1];
  if (!remember_) lp.from = npos;
  auto isPair = [&](std::size_t i) { return at(i) == '`' && at(i + 1) == static_cast<unsigned char>(q); };
  if (lp.from != npos && lp.from <= from) return (lp.last != npos && lp.last >= from) ? lp.last : npos;
  if (lp.from != npos && lp.last != npos) return lp.last;
  // Nothing known at or after lp.from (or nothing known at all): look back
  // from there (or the end) to `from`.
  std::size_t hi = lp.from == npos ? size() : lp.from;
  std::size_t found = npos;
  for (std::size_t i = hi; i-- > from;) {
    if (isPair(i)) {
      found = i;
      break;
    }
  }
  lp.from = from;
  lp.last = found;
  return found;
}

std::size_t inlineParser::unescaped(std::string_view text, std::size_t from, char close) const {
  const char* base = text_.buf().data();
  if (close != ']' && close != '[') return macroScan::unescaped(text, from, close);
  if (text.data() < base || text.data() > base + text_.size()) return macroScan::unescaped(text, from, close);
  std::size_t off = static_cast<std::size_t>(text.data() - base);
  auto scan = [&](std::size_t a, std::size_t b) -> std::size_t {
    for (std::size_t i = a; i < b; ++i)
      if (at(i) == static_cast<unsigned char>(close) && !escapedRun(i)) return i;
    return npos;
  };
  std::size_t r = look(bracket_[close == ']' ? 0 : 1], off + from, scan);
  return r == npos ? npos : r - off;
}

// After the reference ending at oldEnd was replaced by a value that now
// ends at newEnd, move the remembered searches with the unchanged rest and
// drop what the new bytes before it may have changed.
void inlineParser::spliced(std::size_t oldEnd, std::size_t newEnd) {
  const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(newEnd) - static_cast<std::ptrdiff_t>(oldEnd);
  const std::size_t n = size();
  auto skip = [&](std::size_t i, unsigned char c) {
    while (i < n && at(i) == c) ++i;
    return i;
  };
  // A hit's validity looks at the byte before it and at the run of
  // backslashes (or marks) before that.
  const std::size_t safeBackslash = skip(newEnd, '\\') + 1;
  for (auto& c : partner_) c.moved(oldEnd, delta, safeBackslash);
  for (auto& c : pair_) c.moved(oldEnd, delta, newEnd);
  plusClose_.moved(oldEnd, delta, safeBackslash);
  subStop_[0].moved(oldEnd, delta, skip(newEnd, '~') + 1);
  subStop_[1].moved(oldEnd, delta, skip(newEnd, '^') + 1);
  for (auto& c : bracket_) c.moved(oldEnd, delta, safeBackslash);
  static constexpr char firsts[tokCount] = {'+', '+', ']', '>', '#'};
  for (int t = 0; t < tokCount; ++t) {
    firstByte_[t].moved(oldEnd, delta, newEnd);
    // A canonical token scan starts right after an occurrence of its first
    // byte in the unchanged rest.
    std::size_t f = nextByte(t, firsts[t], newEnd);
    token_[t].moved(oldEnd, delta, f == npos ? n : f + 1);
  }
  for (auto& pm : parity_) {
    if (pm.f1 == npos) continue;
    pm.f1 = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(pm.f1) + delta);
    pm.q = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(pm.q) + delta);
  }
  for (auto& lp : quoteLast_) {
    if (lp.from == npos) continue;
    // The claim "nothing after `from` but `last`" still holds for the
    // unchanged rest.
    if (lp.last != npos && lp.last < oldEnd)
      lp.last = npos;
    else if (lp.last != npos)
      lp.last = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(lp.last) + delta);
    lp.from = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(std::max(lp.from, oldEnd)) + delta);
  }
}

// ---- closing formats ----

void inlineParser::terminate(int kind, styleSet bit) {
  // While a new text element is pending, the walk starts at its parent: the
  // empty element itself would be examined without effect.
  element* e = pending_ ? pendingParent_ : cur_;
  std::vector<int> reopen;
  element* stop = e;
  while (e->parent != nullptr) {
    if (e->kind == kind) {
      stack_.pop();
      e->style |= bit;
      stop = e;
      break;
    }
    if (e->style == 0 && (e->kind == elKindTextBold || e->kind == elKindTextItalic || e->kind == elKindTextMono)) {
      e->style |= e->kind == elKindTextBold ? styleTextBold : e->kind == elKindTextItalic ? styleTextItalic : styleTextMono;
      reopen.push_back(stack_.pop());
    }
    e = e->parent;
    stop = e;
  }
  element* anchorEl = stop->parent != nullptr ? stop->parent : stop;
  for (std::size_t i = reopen.size(); i-- > 0;) {
    if (reopen[i] == 0) break;
    element* r = doc_.newElement(reopen[i]);
    anchorEl->appendChild(r);
    stack_.push(reopen[i]);
    anchorEl = r;
  }
  pendingParent_ = anchorEl;
  pending_ = true;
}

// ---- rules ----

// A passthrough opened by `mark` at the current position, up to the next
// closing `mark`; false, with nothing consumed, when none closes it.
bool inlineParser::passthrough(int tok, std::string_view mark, int kind) {
  std::size_t close = findToken(tok, mark, pos_ + mark.size());
  if (close == npos) return false;
  element* e = doc_.newElement(kind);
  // Writers use "++<name>++" and "+<name>+" to show such characters: they
  // are escaped. Only the triple form is raw output.
  std::string text = unescapeToken(pos_ + mark.size(), close, mark.front());
  e->raw = kind == elKindPassthroughTriple ? std::move(text) : platform::escapeHTMLText(text);
  add(e);
  continueIn(e);
  pos_ = close + mark.size();
  prev_ = 0;
  return true;
}

bool inlineParser::rulePlus() {
  unsigned char next = at(pos_ + 1), nn = at(pos_ + 2);
  if (next == '+' && nn == '+' && passthrough(tokTriple, "+++", elKindPassthroughTriple)) return true;
  if (next == '+' && passthrough(tokDouble, "++", elKindPassthroughDouble)) return true;
  if (prev_ == ' ' && next == '\n') {
    trimCurrent();
    write("<br>\n");
    pos_ += 2;
    prev_ = 0;
    return true;
  }
  // Single passthrough.
  if (isAlnum(prev_) || prev_ == ':' || prev_ == ';' || next == 0 || isWS(next)) return false;
  std::size_t close = findPlusClose(pos_ + 1);
  if (close == npos) return false;
  std::string got;
  got.reserve(close - pos_);
  bool mark = false;
  for (std::size_t i = pos_ + 1; i < close; ++i) {
    char c = static_cast<char>(at(i));
    if (c == '\\') {
      if (mark) got += '\\';
      mark = !mark;
      continue;
    }
    if (mark && c != '+') got += '\\';  // a backslash before other bytes stays
    got += c;
    mark = false;
  }
  if (mark) got += '\\';
  element* e = doc_.newElement(elKindPassthrough);
  e->raw = platform::escapeHTMLText(got);
  add(e);
  continueIn(e);
  pos_ = close + 1;
  prev_ = 0;
  return true;
}

bool inlineParser::ruleColon() {
  if (pending_ || cur_->raw.empty()) return false;
  std::string_view name = parseMacroName(cur_->raw);
  if (name.empty()) return false;
  const std::size_t nameLen = name.size();
  std::string nameCopy(name);
  // The text after the colon; the macro parsers may parse link and footnote
  // texts on their own, which never touches this parser's text.
  std::string_view rest = std::string_view(text_.buf()).substr(pos_ + 1);
  auto res = parseMacro(doc_, nameCopy, rest, *this);
  if (!res) return false;
  cur_->raw.resize(cur_->raw.size() - nameLen);
  add(res->el);
  newText();
  pos_ += res->consumed;
  prev_ = 0;
  return true;
}

bool inlineParser::ruleSubSup(int kind, char mark) {
  std::size_t from = pos_ + 1;
  std::size_t close;
  if (at(from) == static_cast<unsigned char>(mark)) {
    close = from;  // two marks in a row: an empty element
  } else {
    close = findSubStop(mark, from);
    if (close == npos || at(close) != static_cast<unsigned char>(mark)) return false;
  }
  element* e = doc_.newElement(kind);
  e->raw.assign(text_.buf(), from, close - from);
  add(e);
  newText();
  pos_ = close + 1;
  prev_ = static_cast<unsigned char>(mark);
  return true;
}

bool inlineParser::ruleQuoteOpen(char q) {
  unsigned char after = at(pos_ + 2);
  if (after == 0 || isWS(after)) return false;
  std::size_t last = findLastQuote(q, pos_ + 2);
  if (last == npos || last == pos_ + 2) return false;
  unsigned char before = at(last - 1);
  if (isWS(before) || before == '\\') return false;
  element* e = doc_.newElement(q == '"' ? elKindSymbolQuoteDoubleBegin : elKindSymbolQuoteSingleBegin);
  add(e);
  continueIn(e);
  pos_ += 2;
  prev_ = 0;
  return true;
}

bool inlineParser::ruleQuoteClose(char q) {
  if (isWS(prev_)) return false;
  element* e = doc_.newElement(q == '"' ? elKindSymbolQuoteDoubleEnd : elKindSymbolQuoteSingleEnd);
  add(e);
  continueIn(e);
  pos_ += 2;
  prev_ = 0;
  return true;
}

bool inlineParser::ruleFormat(int kind, styleSet bit) {
  const char mark = static_cast<char>(at(pos_));
  unsigned char next = at(pos_ + 1);
  if (!isWS(prev_) && !isAlnum(next) && stack_.has(kind)) {
    terminate(kind, bit);
    ++pos_;
    prev_ = 0;
    return true;
  }
  if (isAlnum(prev_) || prev_ == ':' || prev_ == ';') return false;
  if (next == 0 || isWS(next) || stack_.has(kind)) return false;
  if (findPartner(mark, pos_ + 1) == npos) return false;
  element* e = doc_.newElement(kind);
  add(e);
  stack_.push(kind);
  continueIn(e);
  ++pos_;
  prev_ = 0;
  return true;
}

bool inlineParser::ruleFormatUnconstrained(int kind, int partner, styleSet bit) {
  const char mark = static_cast<char>(at(pos_));
  if (stack_.has(kind)) {
    terminate(kind, bit);
    pos_ += 2;
    prev_ = 0;
    return true;
  }
  if (stack_.has(partner)) {
    write(mark);
    terminate(partner, bit);
    pos_ += 2;
    prev_ = 0;
    return true;
  }
  if (findPair(mark, pos_ + 2) == npos) return false;
  element* e = doc_.newElement(kind);
  add(e);
  stack_.push(kind);
  continueIn(e);
  pos_ += 2;
  prev_ = 0;
  return true;
}

bool inlineParser::ruleAnchor() {
  const std::size_t start = pos_ + 2;
  std::size_t close = findToken(tokAnchor, "]]", start);
  if (close == npos) return false;
  // The ID runs to the first comma. It must be a valid ID, so give up at the
  // first byte that cannot be part of one before unescaping anything long.
  std::size_t i = start;
  while (i < close && at(i) != ',') {
    unsigned char c = at(i);
    if (!(isAlnum(c) || c == '_' || c == '-' || c == '.' || c == '\\')) return false;
    ++i;
  }
  std::string idPart = unescapeToken(start, i, ']');
  if (idPart.empty() || !isValidID(idPart)) return false;
  std::string got = unescapeToken(start, close, ']');
  auto idl = parseIDLabel(got);
  if (!idl || idl->id.empty()) return false;
  std::string id = doc_.registerAnchor(idl->id, idl->label);
  trimCurrent();
  element* e = doc_.newElement(elKindInlineID);
  e->editLists().ID = std::move(id);
  add(e);
  newText();
  pos_ = close + 2;
  prev_ = 0;
  return true;
}

// Whether the backslash at the current position escapes what follows: a
// byte that a rule looks at, another backslash, or the name of a macro
// ("\\https://...", "\\link:...").
bool inlineParser::escapesNext() const {
  switch (at(pos_ + 1)) {
    case '\\': case '+': case ':': case '~': case '^': case '"': case '\'': case '*': case '_': case '`':
    case '[': case '#': case '<': case '=': case '>': case '{': case '-': case '.': case '(':
      return true;
    default: break;
  }
  std::size_t j = pos_ + 1;
  while (isAlnum(at(j))) ++j;
  return j > pos_ + 1 && at(j) == ':' && at(j + 1) != 0 && !isWS(at(j + 1));
}

// A span: "[#id]#text#", "[.role]#text#", "[#id.role.other]##text##" - an
// ID and roles, each after its mark, then the text between one or two '#'.
bool inlineParser::ruleIDSpan() {
  std::string_view buf = text_.buf();
  std::string_view id;
  std::vector<std::string_view> roles;
  std::size_t i = pos_ + 1;
  while (at(i) == '#' || at(i) == '.') {
    const bool isID = at(i) == '#';
    const std::size_t start = ++i;
    while (isAlnum(at(i)) || at(i) == '_' || at(i) == '-' || (isID && at(i) == ':')) ++i;
    if (i == start || (isID && !id.empty())) return false;
    (isID ? id : roles.emplace_back()) = buf.substr(start, i - start);
  }
  if (at(i) != ']' || at(i + 1) != '#') return false;
  if (!id.empty() && !isValidID(id)) return false;
  const bool twice = at(i + 2) == '#';
  if (twice ? findPair('#', i + 3) == npos : findToken(tokHash, "#", i + 2) == npos) return false;
  std::string reg = id.empty() ? std::string() : doc_.registerAnchor(id, "");
  element* e = doc_.newElement(elKindInlineIDShort);
  e->editLists().ID = std::move(reg);
  for (std::string_view r : roles) e->addRole(r);
  e->level = twice ? 2 : 1;
  add(e);
  stack_.push(elKindInlineIDShort);
  continueIn(e);
  pos_ = i + (twice ? 3 : 2);
  return true;
}

// At a '#' while a span is open: closes the innermost one when the mark
// matches the span's opening ("#" or "##").
bool inlineParser::closeSpan() {
  const element* e = pending_ ? pendingParent_ : cur_;
  while (e != nullptr && e->kind != elKindInlineIDShort) e = e->parent;
  const std::size_t width = e != nullptr && e->level == 2 ? 2 : 1;
  if (width == 2 && at(pos_ + 1) != '#') return false;
  terminate(elKindInlineIDShort, 0);
  pos_ += width;
  prev_ = 0;
  return true;
}

bool inlineParser::ruleXref() {
  const std::size_t start = pos_ + 2;
  std::size_t close = findToken(tokXref, ">>", start);
  if (close == npos) return false;
  std::string got = unescapeToken(start, close, '>');
  std::string_view all = got;
  std::size_t comma = all.find(',');
  std::string target(all.substr(0, comma));
  std::string label;
  if (comma != std::string_view::npos) {
    std::string_view second = all.substr(comma + 1);
    second = second.substr(0, second.find(','));
    std::size_t b = 0, e = second.size();
    while (b < e && isWS(static_cast<unsigned char>(second[b]))) ++b;
    while (e > b && isWS(static_cast<unsigned char>(second[e - 1]))) --e;
    label.assign(second.substr(b, e - b));
  }
  element* x = doc_.newElement(elKindCrossReference);
  x->editLists().Attrs.insert_or_assign("href", std::move(target));
  if (!label.empty()) x->raw = inlineHTML(doc_, label);
  add(x);
  newText();
  pos_ = close + 2;
  prev_ = 0;
  return true;
}

bool inlineParser::ruleAttrRef() {
  auto ref = resolveAttrRef(doc_, text_.buf(), pos_);
  if (!ref || !budget_.take(*ref)) return false;
  if (!ref->builtin && !doc_.spendExpansion(ref->value.size())) return false;
  const std::size_t oldEnd = ref->end;
  // Backslash counts that reach into the bytes about to be replaced are
  // moved to start at the unchanged rest, while those bytes are still here.
  for (auto& pm : parity_) {
    if (pm.f1 == npos) continue;
    if (pm.f1 < oldEnd) {
      pm.f1 = npos;
      continue;
    }
    for (std::size_t i = pm.q; i < oldEnd; ++i)
      if (at(i) == '\\') pm.odd = !pm.odd;
    pm.q = std::max(pm.q, oldEnd);
  }
  std::size_t start = text_.splice(pos_, oldEnd, ref->value);
  spliced(oldEnd, start + ref->value.size());
  pos_ = start;
  prev_ = 0;
  return true;
}

bool inlineParser::ruleEmDash() {
  unsigned char nn = at(pos_ + 2);
  // Two hyphens are a dash between words ("a--b") or standing alone
  // ("a -- b"); before a word they are an option name ("--help").
  const bool before = pos_ == 0 || isWS(prev_);
  const bool after = nn == 0 || isWS(nn);
  if (!(before && after) && !(isAlnum(prev_) && isAlnum(nn))) return false;
  if (isWS(prev_) && isWS(nn)) {
    trimCurrent();
    write("&#8201;");
  }
  write("&#8212;");
  if (isWS(nn)) {
    write("&#8201;");
    ++pos_;
  }
  pos_ += 2;
  prev_ = '-';
  return true;
}

bool inlineParser::ruleSign() {
  auto s = scanSign(std::string_view(text_.buf()), pos_);
  if (!s) return false;
  write(s->first);
  pos_ = s->second;
  prev_ = ')';
  return true;
}

// Texts grow a byte at a time while parsed, so their strings keep up to
// twice the room they need. The tree lives as long as its document: move
// every small text of the finished tree into the document's packed text
// storage, and trim the longer ones to their size.
void fitTexts(Document& doc, element* root) {
  // One stack per thread, kept between parses: most trees are small, and a
  // fresh vector would cost an allocation or more for each of them.
  thread_local std::vector<element*> todo;
  todo.assign(1, root);
  while (!todo.empty()) {
    element* e = todo.back();
    todo.pop_back();
    if (e->raw.onHeap() && e->raw.size() <= Document::maxPackedText)
      e->raw.relocate(doc.textRoom(e->raw.size()));
    else
      e->raw.shrink_to_fit();
    for (element* c = e->child; c != nullptr; c = c->next) todo.push_back(c);
  }
  if (todo.capacity() > 4096) std::vector<element*>().swap(todo);
}

void inlineParser::finish() {
  if (!pending_ && !isPassthroughKind(cur_->kind)) trimTrailing(cur_->raw);
  // Drop a trailing empty text element.
  element* e = root_->child;
  if (e == nullptr) return;
  for (;;) {
    while (e->next != nullptr) e = e->next;
    if (e->child == nullptr) break;
    e = e->child;
  }
  if (e->kind == elKindText && e->raw.empty() && e->parent != nullptr) e->parent->unlinkChild(e);
}

// Bytes no rule of the loop below looks at: a run of them is written as it
// is, with the last one as the previous byte, exactly as byte by byte.
constexpr auto plainInlineByte = [] {
  std::array<bool, 256> plain{};
  plain.fill(true);
  for (unsigned char c : std::string_view("\\+:~^\"'*_`[#<=>&{-.(")) plain[c] = false;
  return plain;
}();

element* inlineParser::run() {
  while (pos_ < size()) {
    const unsigned char c = at(pos_);
    if (plainInlineByte[c]) {
      std::string_view buf = text_.buf();
      std::size_t end = pos_ + 1;
      while (end < buf.size() && plainInlineByte[static_cast<unsigned char>(buf[end])]) ++end;
      write(buf.substr(pos_, end - pos_));
      prev_ = static_cast<unsigned char>(buf[end - 1]);
      pos_ = end;
      continue;
    }
    const unsigned char next = at(pos_ + 1);
    if (c == '\\') {
      if (esc_) {
        write('\\');
        esc_ = false;
        prev_ = 0;
      } else if (escapesNext()) {
        esc_ = true;
        prev_ = '\\';
      } else {
        write('\\');  // "C:\Users": a backslash before plain text is text
        prev_ = '\\';
      }
      ++pos_;
      continue;
    }
    switch (c) {
      case '+': case ':': case '~': case '^': case '"': case '\'': case '*': case '_': case '`':
      case '[': case '#': case '<': case '=': case '>': case '{': case '-': case '.': case '(':
        if (esc_) {
          esc_ = false;
          literal();
          continue;
        }
        break;
      default: break;
    }
    bool done = false;
    switch (c) {
      case '+': done = rulePlus(); break;
      case ':':
        if (!isWS(next)) done = ruleColon();
        break;
      case '~': done = ruleSubSup(elKindTextSubscript, '~'); break;
      case '^': done = ruleSubSup(elKindTextSuperscript, '^'); break;
      case '"':
        if (next == '`') done = ruleQuoteOpen('"');
        break;
      case '\'':
        if (next == '`') {
          done = ruleQuoteOpen('\'');
        } else if (isAlpha(prev_)) {
          write("&#8217;");
          ++pos_;
          prev_ = '\'';
          done = true;
        }
        break;
      case '*':
        if (next == '*') done = ruleFormatUnconstrained(elKindUnconstrainedBold, elKindTextBold, styleTextBold);
        if (!done) done = ruleFormat(elKindTextBold, styleTextBold);
        break;
      case '_':
        if (next == '_') done = ruleFormatUnconstrained(elKindUnconstrainedItalic, elKindTextItalic, styleTextItalic);
        if (!done) done = ruleFormat(elKindTextItalic, styleTextItalic);
        break;
      case '`':
        if (next == '`') {
          done = ruleFormatUnconstrained(elKindUnconstrainedMono, elKindTextMono, styleTextMono);
        } else if (next == '"') {
          done = ruleQuoteClose('"');
        } else if (next == '\'') {
          done = ruleQuoteClose('\'');
          if (!done) {
            write("&#8217;");
            pos_ += 2;
            prev_ = 0;
            done = true;
          }
        }
        if (!done) done = ruleFormat(elKindTextMono, styleTextMono);
        break;
      case '[':
        if (next == '[')
          done = ruleAnchor();
        else if (next == '#' || next == '.')
          done = ruleIDSpan();
        break;
      case '#':
        if (stack_.has(elKindInlineIDShort)) done = closeSpan();
        break;
      case '<':
        if (next == '-') {
          entity("&#8592;", 2);
          done = true;
        } else if (next == '=') {
          entity("&#8656;", 2);
          done = true;
        } else {
          if (next == '<') done = ruleXref();
          if (!done) {
            entity("&lt;", 1);
            done = true;
          }
        }
        break;
      case '=':
        if (next == '>') {
          entity("&#8658;", 2);
          done = true;
        }
        break;
      case '>':
        entity("&gt;", 1);
        done = true;
        break;
      case '&':
        if (isWS(prev_) && isWS(next)) {
          entity("&amp;", 1);
          done = true;
        }
        break;
      case '{': done = ruleAttrRef(); break;
      case '-':
        if (next == '>') {
          entity("&#8594;", 2);
          done = true;
        } else if (prev_ == '-') {
          done = false;
        } else if (next == '-' && at(pos_ + 2) != '-') {
          done = ruleEmDash();
        }
        break;
      case '.':
        if (next == '.' && at(pos_ + 2) == '.') {
          write("&#8230;&#8203;");
          pos_ += 3;
          prev_ = '.';
          done = true;
        }
        break;
      case '(': done = ruleSign(); break;
      default: break;
    }
    if (!done) literal();
  }
  finish();
  fitTexts(doc_, root_);
  return root_;
}

// Link and footnote texts are parsed by a parse of their own, started from
// inside the macro parser. An attribute value can hold such a macro whose
// text refers to the attribute again, so these parses share the splice
// budget of the outermost one (the bound of one text holds for everything
// spliced into it), and they nest at most maxInlineNesting deep; a deeper
// text, or one beyond the document's expansion budget (which each nested
// text is charged), is kept as plain, escaped text.
constexpr int maxInlineNesting = 64;
thread_local int inlineDepth = 0;
thread_local attrSpliceBudget* outerBudget = nullptr;

element* parseNested(Document& doc, std::string_view text, bool remember) {
  if (inlineDepth >= maxInlineNesting || (inlineDepth > 0 && !doc.spendExpansion(text.size()))) {
    element* root = doc.newElement(elKindText);
    root->raw = htmlSubsChar(text);
    return root;
  }
  struct scope {
    attrSpliceBudget own;
    attrSpliceBudget* saved;
    scope() : saved(outerBudget) {
      ++inlineDepth;
      if (saved == nullptr) outerBudget = &own;
    }
    ~scope() {
      --inlineDepth;
      outerBudget = saved;
    }
    attrSpliceBudget& budget() { return saved != nullptr ? *saved : own; }
  } guard;
  inlineParser p(doc, text, remember, guard.budget());
  return p.run();
}

}  // namespace

element* parseInlineMarkup(Document& doc, std::string_view text) { return parseNested(doc, text, true); }

element* parseInlineMarkupScanning(Document& doc, std::string_view text) { return parseNested(doc, text, false); }

void element::parseInlineMarkup(Document& doc, int k) {
  if (raw.empty()) return;
  element* root = scrivel::parseInlineMarkup(doc, raw);
  if (k != 0) root->kind = k;
  insertFirstChild(root);
  // Give the collected text's storage back: the tree holds the text now, and
  // a cleared string would keep its whole capacity for the document's life.
  smallString().swap(raw);
}

}  // namespace scrivel
