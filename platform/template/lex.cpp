// Lexer of the template language.
#include "platform/template/lex.hpp"

#include <cctype>
#include <cstdio>

#include "platform/fmt/quote.hpp"

namespace platform::tmpl::detail {

namespace {

// Cuts a template into items in one pass, alternating between plain text up to the next "{{" and
// the inside of an action up to its "}}". lexText drives the loop and enters an action through
// lexLeftDelim, which comes back once the closing delimiter is consumed or an error is stored. The
// handlers share a window from start_ to pos_: they advance pos_, then emit stores the window as
// an item or ignore drops it. The first error becomes the last item and sets done_, which ends
// both loops. Quoted constants are only delimited here; their escapes are not decoded.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Letters and digits beyond ASCII, approximated by excluding the blocks of
// punctuation, symbols and spaces.
bool isLetterRune(char32_t r) {
  if (r < 0x80) return r == '_' || std::isalnum(static_cast<int>(r));
  // ª, µ and º are letters below U+00C0, so they have to be accepted before the next test rejects
  // that range.
  if (r == 0xAA || r == 0xB5 || r == 0xBA) return true;
  if (r < 0xC0 || r == 0xD7 || r == 0xF7) return false;
  if (r >= 0x2000 && r <= 0x2BFF) return false;
  if (r >= 0x3000 && r <= 0x303F) return false;
  if (r >= 0xFE30 && r <= 0xFE4F) return false;
  if (r >= 0xFF00 && r <= 0xFF0F) return false;
  if (r >= 0xFFF0) return false;
  if (r >= 0x1F000 && r <= 0x1FBFF) return false;
  return r != 0xFFFD && isPrintRune(r);
}

std::string runeDesc(char32_t r) {
  // Go's %#U: U+0023 '#'
  char buf[16];
  // Sixteen bytes hold "U+", at most eight hex digits of a 32-bit value and the terminating zero.
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
  std::string s = buf;
  // A control character has no readable form and stays "U+0007", while a visible one gives "U+00D7
  // '×'".
  if (isPrintRune(r)) {
    s += " '";
    appendRune(s, r);
    s += "'";
  }
  return s;
}

class Lexer {
 public:
  explicit Lexer(std::string_view in) : in_(in) {}

  std::vector<Item> run() {
    lexText();
    return std::move(items_);
  }

 private:
  std::string_view in_;
  // Everything before start_ has been emitted or dropped. Handlers move start_ only through emit
  // and ignore, because those also keep the line count in step.
  std::size_t pos_ = 0, start_ = 0;
  int line_ = 1, startLine_ = 1;
  int parenDepth_ = 0;
  std::vector<Item> items_;
  bool done_ = false;

  void countLines(std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
      if (in_[k] == '\n') ++line_;
  }
  // Records the line on which the window starts and counts the newlines inside it afterwards. A
  // raw string over three lines is thus reported at its first line, and the item after it at its
  // last.
  void emit(IT t) {
    items_.push_back(Item{t, static_cast<std::uint32_t>(start_), in_.substr(start_, pos_ - start_), startLine_, {}});
    countLines(start_, pos_);
    start_ = pos_;
    startLine_ = line_;
  }
  void ignore() {
    countLines(start_, pos_);
    start_ = pos_;
    startLine_ = line_;
  }
  // The position is start_, the beginning of the item being read, not the byte that failed. A
  // caller must return or go back to a loop that tests done_, since nothing may follow the error
  // item.
  void error(std::string msg) {
    items_.push_back(Item{IT::Error, static_cast<std::uint32_t>(start_), {}, startLine_, std::move(msg)});
    done_ = true;
  }
  // The blank after '-' is required: "{{- 3}}" trims and yields 3, while "{{-3}}" is the number
  // -3.
  bool hasLeftTrim(std::size_t at) const { return at + 1 < in_.size() && in_[at] == '-' && isSpace(in_[at + 1]); }
  bool hasRightTrim(std::size_t at) const { return at + 1 < in_.size() && isSpace(in_[at]) && in_[at + 1] == '-'; }
  // Callers pass offsets that may lie past the end, such as pos_ + 2; substr would throw there, so
  // the offset is clamped and the test fails instead.
  bool startsWith(std::size_t at, std::string_view s) const { return in_.substr(std::min(at, in_.size())).starts_with(s); }
  // (atDelim, trim)
  std::pair<bool, bool> atRightDelim() const {
    if (hasRightTrim(pos_) && startsWith(pos_ + 2, "}}")) return {true, true};
    if (startsWith(pos_, "}}")) return {true, false};
    return {false, false};
  }
  std::size_t leftTrimLength(std::size_t at) const {
    std::size_t k = at;
    while (k < in_.size() && isSpace(in_[k])) ++k;
    return k - at;
  }

  void lexText() {
    while (!done_) {
      auto x = in_.find("{{", pos_);
      if (x == std::string_view::npos) {
        pos_ = in_.size();
        if (pos_ > start_) emit(IT::Text);
        emit(IT::EOF_);
        return;
      }
      std::size_t textEnd = x;
      if (hasLeftTrim(x + 2)) {
        while (textEnd > start_ && isSpace(in_[textEnd - 1])) --textEnd;
      }
      pos_ = textEnd;
      if (pos_ > start_) emit(IT::Text);
      pos_ = x;
      ignore();
      lexLeftDelim();
    }
  }

  void lexLeftDelim() {
    pos_ += 2;
    bool trim = hasLeftTrim(pos_);
    std::size_t after = trim ? 2 : 0;
    // Tested before the delimiter is emitted, so that a comment leaves no item behind, not even a
    // LeftDelim.
    if (startsWith(pos_ + after, "/*")) {
      pos_ += after;
      ignore();
      lexComment();
      return;
    }
    emit(IT::LeftDelim);
    // Drops the '-' and one blank of a trim marker; further blanks are read as a Space item inside
    // the action.
    pos_ += after;
    ignore();
    parenDepth_ = 0;
    lexInsideAction();
  }

  void lexComment() {
    pos_ += 2;
    auto x = in_.find("*/", pos_);
    if (x == std::string_view::npos) {
      error("unclosed comment");
      return;
    }
    pos_ = x + 2;
    auto [delim, trim] = atRightDelim();
    if (!delim) {
      error("comment ends before closing delimiter");
      return;
    }
    if (trim) pos_ += 2;
    pos_ += 2;
    if (trim) pos_ += leftTrimLength(pos_);
    ignore();
  }

  void lexRightDelim(bool trim) {
    // The marker is dropped first so that the RightDelim item holds just "}}". The blanks after it
    // must be removed here too, because lexText does not know that the last action asked for
    // trimming.
    if (trim) {
      pos_ += 2;
      ignore();
    }
    pos_ += 2;
    emit(IT::RightDelim);
    if (trim) {
      pos_ += leftTrimLength(pos_);
      ignore();
    }
  }

  // Lists what may follow a word, field or variable. '=' is not included, so "$x:=1" splits into
  // "$x", ":=" and "1", while "$x=1" ends with bad character U+003D '='.
  bool atTerminator() const {
    if (pos_ >= in_.size()) return true;
    char r = in_[pos_];
    if (isSpace(r)) return true;
    switch (r) {
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(':
        return true;
      default:
        break;
    }
    return startsWith(pos_, "}}");
  }

  char32_t runeAt(std::size_t at, std::size_t& len) const {
    if (at >= in_.size()) {
      len = 0;
      return 0;
    }
    return decodeRune(in_.substr(at), len);
  }

  void lexInsideAction() {
    while (!done_) {
      // Checked first in each round, so that the blank and '-' of " -}}" are not taken for a space
      // and a number.
      auto [delim, trim] = atRightDelim();
      if (delim) {
        if (parenDepth_ == 0) {
          lexRightDelim(trim);
          return;
        }
        error("unclosed left paren");
        return;
      }
      if (pos_ >= in_.size()) {
        error("unclosed action");
        return;
      }
      char c = in_[pos_];
      if (isSpace(c)) {
        lexSpace();
        continue;
      }
      switch (c) {
        case '=':
          ++pos_;
          emit(IT::Assign);
          continue;
        case ':':
          ++pos_;
          if (pos_ >= in_.size() || in_[pos_] != '=') {
            error("expected :=");
            return;
          }
          ++pos_;
          emit(IT::Declare);
          continue;
        case '|':
          ++pos_;
          emit(IT::Pipe);
          continue;
        case '"':
          lexQuote();
          continue;
        case '`':
          lexRawQuote();
          continue;
        case '$':
          ++pos_;
          lexFieldOrVariable(IT::Variable);
          continue;
        case '\'':
          lexChar();
          continue;
        case '(':
          ++pos_;
          emit(IT::LeftParen);
          ++parenDepth_;
          continue;
        case ')':
          ++pos_;
          emit(IT::RightParen);
          // The RightParen item is already stored when the count drops below zero, so for "{{)}}"
          // the error item comes right after it.
          if (--parenDepth_ < 0) {
            error("unexpected right paren");
            return;
          }
          continue;
        default:
          break;
      }
      if (c == '.') {
        // A dot starts a number only when a digit follows: ".5" goes on to lexNumber, while ".x"
        // and a lone "." are handled here.
        if (pos_ + 1 >= in_.size() || in_[pos_ + 1] < '0' || in_[pos_ + 1] > '9') {
          ++pos_;
          lexFieldOrVariable(IT::Field);
          continue;
        }
      }
      // A sign belongs to the number after it, so "1+2" gives two Number items, "1" and "+2". A
      // lone "-" also becomes a Number, which parseInt and parseFloat turn down.
      if (c == '.' || c == '+' || c == '-' || (c >= '0' && c <= '9')) {
        lexNumber();
        continue;
      }
      std::size_t len = 0;
      char32_t r = runeAt(pos_, len);
      if (len > 0 && isLetterRune(r) && !(r == 0xFFFD && len == 1)) {
        lexIdentifier();
        continue;
      }
      // Other visible ASCII, such as the comma in "$i, $x", becomes a one-character item and is
      // left for the parser to judge.
      if (r < 0x80 && r > 0x20 && r != 0x7F) {
        pos_ += len;
        emit(IT::Char);
        continue;
      }
      error("unrecognized character in action: " + runeDesc(r));
      return;
    }
  }

  void lexSpace() {
    int num = 0;
    while (pos_ < in_.size() && isSpace(in_[pos_])) {
      ++pos_;
      ++num;
    }
    // A space before "-}}" belongs to the trim marker.
    if (hasRightTrim(pos_ - 1) && startsWith(pos_ + 1, "}}")) {
      // With two blanks before "-}}", the first becomes a Space item and the second is given back
      // to open the trim marker.
      --pos_;
      if (num == 1) return;
    }
    emit(IT::Space);
  }

  bool identByteAt(std::size_t at, std::size_t& len) const {
    if (at >= in_.size()) return false;
    auto c = static_cast<unsigned char>(in_[at]);
    if (c < 0x80) {
      len = 1;
      return c == '_' || std::isalnum(c);
    }
    char32_t r = decodeRune(in_.substr(at), len);
    return isLetterRune(r) && !(r == 0xFFFD && len == 1);
  }

  void acceptIdent() {
    std::size_t len = 0;
    while (identByteAt(pos_, len)) pos_ += len;
  }

  void badChar() {
    std::size_t len = 0;
    char32_t r = runeAt(pos_, len);
    pos_ += len;
    error("bad character " + runeDesc(r));
  }

  void lexIdentifier() {
    acceptIdent();
    if (!atTerminator()) {
      badChar();
      return;
    }
    std::string_view word = in_.substr(start_, pos_ - start_);
    static const std::pair<std::string_view, IT> keys[] = {
        {"block", IT::Block}, {"break", IT::Break}, {"continue", IT::Continue}, {"define", IT::Define},
        {"else", IT::Else},   {"end", IT::End},     {"if", IT::If},             {"range", IT::Range},
        {"nil", IT::Nil},     {"template", IT::Template}, {"with", IT::With},
    };
    // The whole word is compared, so "iffy" stays an identifier.
    for (auto& [k, t] : keys) {
      if (word == k) {
        emit(t);
        return;
      }
    }
    if (word == "true" || word == "false") {
      emit(IT::Bool);
      return;
    }
    emit(IT::Identifier);
  }

  // Called with the '.' or '$' already consumed. A terminator right after it means a bare "."
  // (Dot) or "$" (Variable). A dot also ends a name, so "$x.y" gives the Variable "$x" and then
  // the Field ".y".
  void lexFieldOrVariable(IT typ) {
    if (atTerminator()) {
      emit(typ == IT::Variable ? IT::Variable : IT::Dot);
      return;
    }
    acceptIdent();
    if (!atTerminator()) {
      badChar();
      return;
    }
    emit(typ);
  }

  void lexChar() { lexEscapedUntil('\'', IT::CharConstant, "unterminated character constant"); }
  void lexQuote() { lexEscapedUntil('"', IT::String, "unterminated quoted string"); }

  // A constant from its opening quote to the closing one, where a backslash
  // escapes the next character; neither may run past the end of the line.
  void lexEscapedUntil(char quote, IT type, const char* unterminated) {
    ++pos_;
    while (true) {
      if (pos_ >= in_.size() || in_[pos_] == '\n') {
        error(unterminated);
        return;
      }
      char c = in_[pos_++];
      if (c == '\\') {
        if (pos_ < in_.size() && in_[pos_] != '\n') {
          ++pos_;
          continue;
        }
        error(unterminated);
        return;
      }
      if (c == quote) break;
    }
    emit(type);
  }

  // Has no escapes and may span lines, unlike the other constants, so the next backquote always
  // closes it.
  void lexRawQuote() {
    ++pos_;
    auto x = in_.find('`', pos_);
    if (x == std::string_view::npos) {
      error("unterminated raw quoted string");
      return;
    }
    pos_ = x + 1;
    emit(IT::RawString);
  }

  bool accept(std::string_view valid) {
    if (pos_ < in_.size() && valid.find(in_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }
  void acceptRun(std::string_view valid) {
    while (accept(valid)) {
    }
  }

  // Takes the longest run shaped like a number without proving it valid: "0x" passes here and
  // fails later in parseInt and parseFloat.
  void lexNumber() {
    accept("+-");
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      if (accept("xX"))
        digits = "0123456789abcdefABCDEF_";
      else if (accept("oO"))
        digits = "01234567_";
      else if (accept("bB"))
        digits = "01_";
    }
    acceptRun(digits);
    if (accept(".")) acceptRun(digits);
    // The length of the digit set tells the base, and 11 characters means decimal. In hexadecimal
    // 'e' is a digit, so "0x1e5" has been consumed already. Changing a digit set means changing
    // these lengths.
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    // 23 characters is the hexadecimal set, whose exponent follows 'p' and is written in decimal,
    // as in "0x1p-2".
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    accept("i");
    std::size_t len = 0;
    // A letter or digit stuck to the number is an error, and it is included in the message: "3k"
    // is shown whole.
    if (identByteAt(pos_, len)) {
      pos_ += len;
      error("bad number syntax: " + quote(in_.substr(start_, pos_ - start_)));
      return;
    }
    emit(IT::Number);
  }
};

}  // namespace

std::string itemString(const Item& i) {
  if (i.typ == IT::EOF_) return "EOF";
  if (i.typ == IT::Error) return i.err;
  // Relies on the order of the enum. Dot stands after the Keyword marker as well, so it is shown
  // as <.>.
  if (i.typ > IT::Keyword) return "<" + std::string(i.val) + ">";
  if (i.val.size() > 10) {
    // Go's %.10q: the first ten runes, quoted.
    std::size_t k = 0;
    // The test above counts bytes but this loop counts runes, so a character is never cut in half.
    // Six two-byte letters are shown whole, still followed by "...".
    for (int n = 0; n < 10 && k < i.val.size(); ++n) {
      std::size_t len = 0;
      decodeRune(i.val.substr(k), len);
      k += len;
    }
    return quote(i.val.substr(0, k)) + "...";
  }
  return quote(i.val);
}

// The items hold views into `in`, so its buffer must outlive them.
std::vector<Item> lex(std::string_view in) { return Lexer(in).run(); }

}  // namespace platform::tmpl::detail
