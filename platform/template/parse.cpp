// Lexer and parser of the template language.
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/fmt/quote.hpp"
#include "platform/template/tree.hpp"

namespace platform::tmpl::detail {

namespace {

// Nesting of parentheses and control blocks the parser accepts.
constexpr int kMaxDepth = 10000;

enum class IT : std::uint8_t {
  Error,
  Bool,
  Char,
  CharConstant,
  Comment,
  Assign,
  Declare,
  EOF_,
  Field,
  Identifier,
  LeftDelim,
  LeftParen,
  Number,
  Pipe,
  RawString,
  RightDelim,
  RightParen,
  Space,
  String,
  Text,
  Variable,
  Keyword,  // marker: everything below is a keyword
  Block,
  Break,
  Continue,
  Dot,
  Define,
  Else,
  End,
  If,
  Nil,
  Range,
  Template,
  With,
};

struct Item {
  IT typ;
  std::uint32_t pos;
  std::string_view val;
  int line;
  std::string err;  // Error items
};

std::string itemString(const Item& i) {
  if (i.typ == IT::EOF_) return "EOF";
  if (i.typ == IT::Error) return i.err;
  if (i.typ > IT::Keyword) return "<" + std::string(i.val) + ">";
  if (i.val.size() > 10) {
    // Go's %.10q: the first ten runes, quoted.
    std::size_t k = 0;
    for (int n = 0; n < 10 && k < i.val.size(); ++n) {
      std::size_t len = 0;
      decodeRune(i.val.substr(k), len);
      k += len;
    }
    return quote(i.val.substr(0, k)) + "...";
  }
  return quote(i.val);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Letters and digits beyond ASCII, approximated by excluding the blocks of
// punctuation, symbols and spaces.
bool isLetterRune(char32_t r) {
  if (r < 0x80) return r == '_' || std::isalnum(static_cast<int>(r));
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
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
  std::string s = buf;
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
  std::size_t pos_ = 0, start_ = 0;
  int line_ = 1, startLine_ = 1;
  int parenDepth_ = 0;
  std::vector<Item> items_;
  bool done_ = false;

  void countLines(std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
      if (in_[k] == '\n') ++line_;
  }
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
  void error(std::string msg) {
    items_.push_back(Item{IT::Error, static_cast<std::uint32_t>(start_), {}, startLine_, std::move(msg)});
    done_ = true;
  }
  bool hasLeftTrim(std::size_t at) const { return at + 1 < in_.size() && in_[at] == '-' && isSpace(in_[at + 1]); }
  bool hasRightTrim(std::size_t at) const { return at + 1 < in_.size() && isSpace(in_[at]) && in_[at + 1] == '-'; }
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
    if (startsWith(pos_ + after, "/*")) {
      pos_ += after;
      ignore();
      lexComment();
      return;
    }
    emit(IT::LeftDelim);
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
          if (--parenDepth_ < 0) {
            error("unexpected right paren");
            return;
          }
          continue;
        default:
          break;
      }
      if (c == '.') {
        if (pos_ + 1 >= in_.size() || in_[pos_ + 1] < '0' || in_[pos_ + 1] > '9') {
          ++pos_;
          lexFieldOrVariable(IT::Field);
          continue;
        }
      }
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
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    accept("i");
    std::size_t len = 0;
    if (identByteAt(pos_, len)) {
      pos_ += len;
      error("bad number syntax: " + quote(in_.substr(start_, pos_ - start_)));
      return;
    }
    emit(IT::Number);
  }
};

// Go's strconv.Unquote for "..." and `...`; for '...' it yields one rune.
bool unquote(std::string_view s, std::string& out, bool charConst = false) {
  out.clear();
  if (s.size() < 2) return false;
  char q = s[0];
  if (s.back() != q) return false;
  s = s.substr(1, s.size() - 2);
  if (q == '`') {
    for (char c : s)
      if (c != '\r') out += c;
    return true;
  }
  std::size_t i = 0;
  int runes = 0;
  while (i < s.size()) {
    char c = s[i];
    ++runes;
    if (c == q) return false;
    if (c != '\\') {
      std::size_t len = 0;
      decodeRune(s.substr(i), len);
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    if (++i >= s.size()) return false;
    char e = s[i++];
    auto hexVal = [&](int n, std::uint32_t& v) {
      v = 0;
      for (int k = 0; k < n; ++k) {
        if (i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
        char h = s[i++];
        v = v * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
      }
      return true;
    };
    std::uint32_t v = 0;
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '\'':
        if (q != '\'') return false;
        out += '\'';
        break;
      case '"':
        if (q != '"') return false;
        out += '"';
        break;
      case 'x':
        if (!hexVal(2, v)) return false;
        if (charConst) appendRune(out, v); else out += static_cast<char>(v);
        break;
      case 'u':
        if (!hexVal(4, v) || (v >= 0xD800 && v < 0xE000)) return false;
        appendRune(out, v);
        break;
      case 'U':
        if (!hexVal(8, v) || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return false;
        appendRune(out, v);
        break;
      default:
        if (e >= '0' && e <= '7') {
          v = static_cast<std::uint32_t>(e - '0');
          for (int k = 0; k < 2; ++k) {
            if (i >= s.size() || s[i] < '0' || s[i] > '7') return false;
            v = v * 8 + static_cast<std::uint32_t>(s[i++] - '0');
          }
          if (v > 255) return false;
          if (charConst) appendRune(out, v); else out += static_cast<char>(v);
          break;
        }
        return false;
    }
  }
  if (charConst && runes != 1) return false;
  return true;
}

std::string stripUnderscores(std::string_view s) {
  std::string r;
  for (char c : s)
    if (c != '_') r += c;
  return r;
}

// Parses an integer literal as strconv.ParseInt(s, 0, 64) does.
bool parseInt(std::string_view text, std::int64_t& out) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  if (s.size() > 1 && s[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    if (p == 'x') base = 16, s.remove_prefix(2), prefixed = true;
    else if (p == 'o') base = 8, s.remove_prefix(2), prefixed = true;
    else if (p == 'b') base = 2, s.remove_prefix(2), prefixed = true;
    else base = 8, s.remove_prefix(1), prefixed = true;
  }
  // Underscores only between digits and only with a base prefix.
  if (s.find('_') != std::string_view::npos) {
    if (!prefixed) return false;
    std::string_view t = s;
    if (t.starts_with('_') && base != 8) {
    }
    if (t.ends_with('_') || t.find("__") != std::string_view::npos) return false;
  }
  std::string digits = stripUnderscores(s);
  if (digits.empty()) return base == 8 && prefixed && s.empty() ? (out = 0, true) : false;
  std::uint64_t u = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
  if (neg) {
    if (u > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
    out = static_cast<std::int64_t>(0 - u);
  } else {
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(u);
  }
  return true;
}

bool parseFloat(std::string_view text, double& out) {
  std::string s = stripUnderscores(text);
  if (s.empty()) return false;
  std::string_view v = s;
  bool neg = false;
  if (v[0] == '+' || v[0] == '-') {
    neg = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return false;
  if (v.size() > 1 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    if (v.find_first_of("pP") == std::string_view::npos) return false;
    auto r = std::from_chars(v.data() + 2, v.data() + v.size(), out, std::chars_format::hex);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return false;
  } else {
    if (v.find_first_of("xXoObB") != std::string_view::npos) return false;
    auto r = std::from_chars(v.data(), v.data() + v.size(), out, std::chars_format::general);
    if (r.ptr != v.data() + v.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
      // Go reports overflow; underflow becomes zero.
      return false;
    }
    if (r.ec != std::errc()) return false;
  }
  if (neg) out = -out;
  return true;
}

struct ParseError {
  std::string message;
};

class Parser {
 public:
  Parser(const std::string& name, std::string_view text, const std::function<bool(std::string_view)>& hasFn)
      : name_(name), text_(text), hasFn_(hasFn) {
    items_ = Lexer(text).run();
    source_ = std::make_shared<const std::string>(text);
  }

  Result<TreeSet> run() {
    if (!parseAll()) return fail(error_);
    for (auto& [name, tree] : set_) tree->depth = maxDepth_;
    return std::move(set_);
  }

 private:
  const std::string& name_;
  std::string_view text_;
  const std::function<bool(std::string_view)>& hasFn_;
  std::shared_ptr<const std::string> source_;
  std::vector<Item> items_;
  std::size_t next_ = 0;
  std::vector<std::string> vars_;
  int rangeDepth_ = 0;
  int depth_ = 0;
  int lastLine_ = 1;
  int actionLine_ = 0;
  std::string error_;
  bool failed_ = false;
  TreeSet set_;

  // Items
  const Item& peek() {
    return items_[std::min(next_, items_.size() - 1)];
  }
  const Item& next() {
    const Item& it = items_[std::min(next_, items_.size() - 1)];
    if (next_ < items_.size()) ++next_;
    lastLine_ = it.line;
    return it;
  }
  void backup(std::size_t n = 1) { next_ -= n; }
  const Item& nextNonSpace() {
    while (true) {
      const Item& it = next();
      if (it.typ != IT::Space) return it;
    }
  }
  const Item& peekNonSpace() {
    std::size_t save = next_;
    while (items_[std::min(next_, items_.size() - 1)].typ == IT::Space && next_ < items_.size()) ++next_;
    const Item& it = items_[std::min(next_, items_.size() - 1)];
    next_ = save;
    return it;
  }

  bool errorf(std::string msg) {
    if (!failed_) {
      failed_ = true;
      error_ = "template: " + name_ + ":" + std::to_string(lastLine_) + ": " + msg;
    }
    return false;
  }
  bool unexpected(const Item& it, std::string_view context) {
    if (it.typ == IT::Error) {
      std::string extra;
      if (actionLine_ != 0 && actionLine_ != it.line) {
        extra = " in action started at " + name_ + ":" + std::to_string(actionLine_);
        if (it.err.starts_with("unclosed action")) {
          return errorf("unclosed action started at " + name_ + ":" + std::to_string(actionLine_));
        }
      }
      return errorf(it.err + extra);
    }
    return errorf("unexpected " + itemString(it) + " in " + std::string(context));
  }
  bool expect(IT t, std::string_view context, Item* got = nullptr) {
    const Item& it = nextNonSpace();
    if (it.typ != t) return unexpected(it, context);
    if (got) *got = it;
    return true;
  }

  NodePtr node(NT t, const Item& it) { return std::make_unique<Node>(t, it.pos, it.line); }

  bool parseAll() {
    vars_ = {"$"};
    auto root = std::make_unique<Node>(NT::List, peek().pos, peek().line);
    while (peek().typ != IT::EOF_) {
      if (peek().typ == IT::Error) return unexpected(next(), "input");
      if (peek().typ == IT::LeftDelim) {
        std::size_t save = next_;
        next();
        if (nextNonSpace().typ == IT::Define) {
          if (!parseDefinition()) return false;
          continue;
        }
        next_ = save;
      }
      NodePtr n = textOrAction();
      if (!n) return false;
      if (n->type == NT::End || n->type == NT::Else) return errorf("unexpected " + n->str());
      root->kids.push_back(std::move(n));
    }
    return add(name_, std::move(root));
  }

  bool add(const std::string& name, NodePtr root) {
    auto it = set_.find(name);
    if (it == set_.end() || isEmptyTree(it->second->root.get())) {
      auto t = std::make_shared<Tree>();
      t->name = name;
      t->parseName = name_;
      t->source = source_;
      t->root = std::move(root);
      set_[name] = std::move(t);
      return true;
    }
    if (!isEmptyTree(root.get())) return errorf("template: multiple definition of template " + quote(name));
    return true;
  }

  bool templateName(const Item& it, std::string_view context, std::string& name) {
    if (it.typ != IT::String && it.typ != IT::RawString) return unexpected(it, context);
    if (!unquote(it.val, name)) return errorf("invalid syntax");
    return true;
  }

  bool parseDefinition() {
    const Item& it = nextNonSpace();
    std::string name;
    if (it.typ != IT::String && it.typ != IT::RawString) return unexpected(it, "define clause");
    if (!unquote(it.val, name)) return errorf("invalid syntax");
    if (!expect(IT::RightDelim, "define clause")) return false;
    auto saveVars = std::move(vars_);
    vars_ = {"$"};
    NodePtr list, end;
    if (!itemList(list, end)) return false;
    if (end->type != NT::End) return errorf("unexpected " + end->str() + " in define clause");
    vars_ = std::move(saveVars);
    return add(name, std::move(list));
  }

  bool itemList(NodePtr& list, NodePtr& end) {
    list = std::make_unique<Node>(NT::List, peekNonSpace().pos, peekNonSpace().line);
    while (peekNonSpace().typ != IT::EOF_) {
      if (peek().typ == IT::Error) return unexpected(next(), "input");
      NodePtr n = textOrAction();
      if (!n) return false;
      if (n->type == NT::End || n->type == NT::Else) {
        end = std::move(n);
        return true;
      }
      list->kids.push_back(std::move(n));
    }
    return errorf("unexpected EOF");
  }

  NodePtr textOrAction() {
    const Item& it = nextNonSpace();
    switch (it.typ) {
      case IT::Text: {
        auto n = node(NT::Text, it);
        n->text = std::string(it.val);
        return n;
      }
      case IT::LeftDelim: {
        actionLine_ = it.line;
        NodePtr n = action();
        actionLine_ = 0;
        return n;
      }
      case IT::Comment:
        return node(NT::Text, it);
      default:
        unexpected(it, "input");
        return nullptr;
    }
  }

  int maxDepth_ = 0;
  struct DepthGuard {
    int& d;
    DepthGuard(int& depth, int& maxDepth) : d(depth) {
      if (++d > maxDepth) maxDepth = d;
    }
    ~DepthGuard() { --d; }
  };

  NodePtr action() {
    DepthGuard g(depth_, maxDepth_);
    if (depth_ > kMaxDepth) {
      errorf("max expression depth exceeded");
      return nullptr;
    }
    const Item& it = nextNonSpace();
    switch (it.typ) {
      case IT::Block:
        return blockControl();
      case IT::Break:
      case IT::Continue:
        return breakControl(it);
      case IT::Else:
        return elseControl();
      case IT::End: {
        Item got;
        if (!expect(IT::RightDelim, "end", &got)) return nullptr;
        return node(NT::End, got);
      }
      case IT::If:
        return control(NT::If, "if");
      case IT::Range:
        return control(NT::Range, "range");
      case IT::With:
        return control(NT::With, "with");
      case IT::Template:
        return templateControl();
      default:
        break;
    }
    backup();
    const Item& tok = peek();
    auto n = node(NT::Action, tok);
    n->pipe = pipeline("command", IT::RightDelim);
    if (!n->pipe) return nullptr;
    return n;
  }

  NodePtr breakControl(const Item& kw) {
    bool isBreak = kw.typ == IT::Break;
    auto n = node(isBreak ? NT::Break : NT::Continue, kw);
    const Item& it = nextNonSpace();
    if (it.typ != IT::RightDelim) {
      unexpected(it, isBreak ? "{{break}}" : "{{continue}}");
      return nullptr;
    }
    if (rangeDepth_ == 0) {
      errorf(isBreak ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
      return nullptr;
    }
    return n;
  }

  NodePtr elseControl() {
    const Item& p = peekNonSpace();
    if (p.typ == IT::If || p.typ == IT::With) {
      auto n = node(NT::Else, p);
      n->boolVal = true;  // chained: "else if" / "else with"
      n->text = p.typ == IT::If ? "if" : "with";
      return n;
    }
    Item got;
    if (!expect(IT::RightDelim, "else", &got)) return nullptr;
    return node(NT::Else, got);
  }

  NodePtr control(NT type, std::string_view context) {
    std::size_t mark = vars_.size();
    auto n = std::make_unique<Node>(type);
    n->pipe = pipeline(context, IT::RightDelim);
    if (!n->pipe) return nullptr;
    n->pos = n->pipe->pos;
    n->line = n->pipe->line;
    if (type == NT::Range) ++rangeDepth_;
    NodePtr end;
    bool ok = itemList(n->list, end);
    if (type == NT::Range) --rangeDepth_;
    if (!ok) return nullptr;
    if (end->type == NT::Else) {
      if (end->boolVal && ((type == NT::If && end->text == "if") || (type == NT::With && end->text == "with"))) {
        nextNonSpace();  // the "if" / "with"
        n->elseList = std::make_unique<Node>(NT::List, end->pos, end->line);
        NodePtr inner = control(type, context);
        if (!inner) return nullptr;
        n->elseList->kids.push_back(std::move(inner));
      } else if (end->boolVal) {
        // "else if" inside with, or "else with" inside if/range.
        errorf("unexpected <" + end->text + "> in input");
        return nullptr;
      } else {
        if (!itemList(n->elseList, end)) return nullptr;
        if (end->type != NT::End) {
          errorf("expected end; found " + end->str());
          return nullptr;
        }
      }
    }
    vars_.resize(mark);
    return n;
  }

  NodePtr templateControl() {
    const Item& it = nextNonSpace();
    auto n = node(NT::Template, it);
    if (!templateName(it, "template clause", n->text)) return nullptr;
    if (nextNonSpace().typ != IT::RightDelim) {
      backup();
      n->pipe = pipeline("template clause", IT::RightDelim);
      if (!n->pipe) return nullptr;
    }
    return n;
  }

  NodePtr blockControl() {
    const Item& it = nextNonSpace();
    auto n = node(NT::Template, it);
    if (!templateName(it, "block clause", n->text)) return nullptr;
    n->pipe = pipeline("block clause", IT::RightDelim);
    if (!n->pipe) return nullptr;
    auto saveVars = std::move(vars_);
    vars_ = {"$"};
    NodePtr list, end;
    if (!itemList(list, end)) return nullptr;
    if (end->type != NT::End) {
      errorf("unexpected " + end->str() + " in block clause");
      return nullptr;
    }
    vars_ = std::move(saveVars);
    if (!add(n->text, std::move(list))) return nullptr;
    return n;
  }

  NodePtr pipeline(std::string_view context, IT end) {
    const Item& first = peekNonSpace();
    auto pipe = std::make_unique<Node>(NT::Pipe, first.pos, first.line);
    // Declarations: "$x :=", "$x =", "$i, $v :=".
    while (true) {
      const Item& v = peekNonSpace();
      if (v.typ != IT::Variable) break;
      std::size_t save = next_;
      Item var = nextNonSpace();
      const Item& after = peek();
      bool afterSpace = after.typ == IT::Space;
      const Item& nx = peekNonSpace();
      if (nx.typ == IT::Assign || nx.typ == IT::Declare) {
        pipe->isAssign = nx.typ == IT::Assign;
        nextNonSpace();
        auto d = node(NT::Variable, var);
        d->idents = {std::string(var.val)};
        pipe->decl.push_back(std::move(d));
        vars_.emplace_back(var.val);
        break;
      }
      if (nx.typ == IT::Char && nx.val == ",") {
        nextNonSpace();
        auto d = node(NT::Variable, var);
        d->idents = {std::string(var.val)};
        pipe->decl.push_back(std::move(d));
        vars_.emplace_back(var.val);
        if (context == "range" && pipe->decl.size() < 2) {
          IT t = peekNonSpace().typ;
          if (t == IT::Variable || t == IT::RightDelim || t == IT::RightParen) continue;
          errorf("range can only initialize variables");
          return nullptr;
        }
        errorf("too many declarations in " + std::string(context));
        return nullptr;
      }
      (void)afterSpace;
      next_ = save;
      break;
    }
    while (true) {
      const Item& tok = nextNonSpace();
      if (tok.typ == end) {
        if (pipe->kids.empty()) {
          errorf("missing value for " + std::string(context));
          return nullptr;
        }
        for (std::size_t i = 1; i < pipe->kids.size(); ++i) {
          NT t = pipe->kids[i]->kids[0]->type;
          if (t == NT::Bool || t == NT::Dot || t == NT::Nil || t == NT::Number || t == NT::String) {
            errorf("non executable command in pipeline stage " + std::to_string(i + 1));
            return nullptr;
          }
        }
        return pipe;
      }
      switch (tok.typ) {
        case IT::Bool:
        case IT::CharConstant:
        case IT::Dot:
        case IT::Field:
        case IT::Identifier:
        case IT::Number:
        case IT::Nil:
        case IT::RawString:
        case IT::String:
        case IT::Variable:
        case IT::LeftParen: {
          backup();
          NodePtr cmd = command();
          if (!cmd) return nullptr;
          pipe->kids.push_back(std::move(cmd));
          break;
        }
        default:
          unexpected(tok, context);
          return nullptr;
      }
    }
  }

  NodePtr command() {
    const Item& first = peekNonSpace();
    auto cmd = std::make_unique<Node>(NT::Command, first.pos, first.line);
    while (true) {
      peekNonSpace();
      NodePtr op;
      if (!operand(op)) return nullptr;
      if (op) cmd->kids.push_back(std::move(op));
      const Item& tok = next();
      if (tok.typ == IT::Space) continue;
      if (tok.typ == IT::RightDelim || tok.typ == IT::RightParen) {
        backup();
      } else if (tok.typ != IT::Pipe) {
        unexpected(tok, "operand");
        return nullptr;
      }
      break;
    }
    if (cmd->kids.empty()) {
      errorf("empty command");
      return nullptr;
    }
    return cmd;
  }

  bool operand(NodePtr& out) {
    NodePtr n;
    if (!term(n)) return false;
    if (!n) return true;
    if (peek().typ == IT::Field) {
      std::vector<std::string> fields;
      std::uint32_t pos = peek().pos;
      while (peek().typ == IT::Field) fields.emplace_back(next().val.substr(1));
      switch (n->type) {
        case NT::Field:
        case NT::Variable:
          // The merged node sits where its first added field does.
          n->pos = pos;
          for (auto& f : fields) n->idents.push_back(std::move(f));
          break;
        case NT::Bool:
        case NT::String:
        case NT::Number:
        case NT::Nil:
        case NT::Dot:
          return errorf("unexpected . after term " + quote(n->str()));
        default: {
          auto chain = std::make_unique<Node>(NT::Chain, pos, n->line);
          chain->kids.push_back(std::move(n));
          chain->idents = std::move(fields);
          n = std::move(chain);
        }
      }
    }
    out = std::move(n);
    return true;
  }

  bool term(NodePtr& out) {
    const Item& tok = nextNonSpace();
    switch (tok.typ) {
      case IT::Error:
        return unexpected(tok, "operand");
      case IT::Identifier: {
        if (!hasFn_(tok.val)) return errorf("function " + quote(tok.val) + " not defined");
        out = node(NT::Identifier, tok);
        out->text = std::string(tok.val);
        return true;
      }
      case IT::Dot:
        out = node(NT::Dot, tok);
        return true;
      case IT::Nil:
        out = node(NT::Nil, tok);
        return true;
      case IT::Variable: {
        std::string_view name = tok.val;
        auto dot = name.find('.');
        std::string_view head = name.substr(0, dot);
        bool found = false;
        for (auto& v : vars_)
          if (v == head) found = true;
        if (!found) return errorf("undefined variable " + quote(head));
        out = node(NT::Variable, tok);
        out->idents = {std::string(head)};
        return true;
      }
      case IT::Field:
        out = node(NT::Field, tok);
        out->idents = {std::string(tok.val.substr(1))};
        return true;
      case IT::Bool:
        out = node(NT::Bool, tok);
        out->boolVal = tok.val == "true";
        return true;
      case IT::CharConstant:
      case IT::Number:
        return number(tok, out);
      case IT::LeftParen: {
        DepthGuard g(depth_, maxDepth_);
        if (depth_ > kMaxDepth) return errorf("max expression depth exceeded");
        out = pipeline("parenthesized pipeline", IT::RightParen);
        return out != nullptr;
      }
      case IT::String:
      case IT::RawString: {
        out = node(NT::String, tok);
        out->quoted = std::string(tok.val);
        if (!unquote(tok.val, out->text)) return errorf("invalid syntax");
        return true;
      }
      default:
        backup();
        return true;
    }
  }

  bool number(const Item& tok, NodePtr& out) {
    auto n = node(NT::Number, tok);
    n->text = std::string(tok.val);
    if (tok.typ == IT::CharConstant) {
      std::string r;
      if (!unquote(tok.val, r, true)) return errorf("malformed character constant: " + std::string(tok.val));
      std::size_t len = 0;
      char32_t c = decodeRune(r, len);
      n->isInt = true;
      n->intVal = c;
      n->isFloat = true;
      n->floatVal = c;
      out = std::move(n);
      return true;
    }
    std::string_view t = tok.val;
    if (t.ends_with('i')) return errorf("complex numbers are not supported: " + std::string(t));
    std::int64_t i = 0;
    if (parseInt(t, i)) {
      n->isInt = true;
      n->intVal = i;
      n->isFloat = true;
      n->floatVal = static_cast<double>(i);
    } else {
      double f = 0;
      if (parseFloat(t, f)) {
        n->isFloat = true;
        n->floatVal = f;
        if (std::isfinite(f) && f == std::trunc(f) && std::fabs(f) < 9.2e18 &&
            t.find_first_of(".eEpP") == std::string_view::npos) {
          n->isInt = true;
          n->intVal = static_cast<std::int64_t>(f);
        }
      } else {
        return errorf("illegal number syntax: " + quote(t));
      }
    }
    out = std::move(n);
    return true;
  }
};

}  // namespace

Result<TreeSet> parse(const std::string& name, std::string_view text,
                      const std::function<bool(std::string_view)>& hasFunction) {
  Parser p(name, text, hasFunction);
  return p.run();
}

bool isEmptyTree(const Node* n) {
  if (!n) return true;
  switch (n->type) {
    case NT::List:
      for (const auto& k : n->kids)
        if (!isEmptyTree(k.get())) return false;
      return true;
    case NT::Text:
      for (char c : n->text)
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r')) return false;
      return true;
    default:
      return false;
  }
}

NodePtr Node::clone() const {
  auto n = std::make_unique<Node>(type, pos, line);
  n->text = text;
  n->idents = idents;
  for (const auto& k : kids) n->kids.push_back(k->clone());
  for (const auto& d : decl) n->decl.push_back(d->clone());
  if (pipe) n->pipe = pipe->clone();
  if (list) n->list = list->clone();
  if (elseList) n->elseList = elseList->clone();
  n->isAssign = isAssign;
  n->boolVal = boolVal;
  n->isInt = isInt;
  n->isFloat = isFloat;
  n->intVal = intVal;
  n->floatVal = floatVal;
  n->quoted = quoted;
  n->esc = esc;
  return n;
}

std::shared_ptr<Tree> Tree::clone(std::string newName) const {
  auto t = std::make_shared<Tree>();
  t->name = std::move(newName);
  t->parseName = parseName;
  t->source = source;
  t->depth = depth;
  t->root = root ? root->clone() : nullptr;
  return t;
}

Node::~Node() {
  std::vector<NodePtr> stack;
  auto take = [&stack](Node& n) {
    for (auto& k : n.kids)
      if (k) stack.push_back(std::move(k));
    for (auto& d : n.decl)
      if (d) stack.push_back(std::move(d));
    if (n.pipe) stack.push_back(std::move(n.pipe));
    if (n.list) stack.push_back(std::move(n.list));
    if (n.elseList) stack.push_back(std::move(n.elseList));
  };
  take(*this);
  while (!stack.empty()) {
    NodePtr p = std::move(stack.back());
    stack.pop_back();
    take(*p);
  }
}

void Node::appendStr(std::string& out, std::size_t limit) const {
  if (out.size() >= limit) return;
  switch (type) {
    case NT::List:
      for (const auto& k : kids) k->appendStr(out, limit);
      break;
    case NT::Text:
      out += text;
      break;
    case NT::Action:
      out += "{{";
      pipe->appendStr(out, limit);
      out += "}}";
      break;
    case NT::If:
    case NT::Range:
    case NT::With:
      out += type == NT::If ? "{{if " : type == NT::Range ? "{{range " : "{{with ";
      pipe->appendStr(out, limit);
      out += "}}";
      list->appendStr(out, limit);
      if (elseList) {
        out += "{{else}}";
        elseList->appendStr(out, limit);
      }
      out += "{{end}}";
      break;
    case NT::Template:
      out += "{{template ";
      out += quote(text);
      if (pipe) {
        out += ' ';
        pipe->appendStr(out, limit);
      }
      out += "}}";
      break;
    case NT::Break:
      out += "{{break}}";
      break;
    case NT::Continue:
      out += "{{continue}}";
      break;
    case NT::Pipe:
      for (std::size_t i = 0; i < decl.size(); ++i) {
        if (i > 0) out += ", ";
        decl[i]->appendStr(out, limit);
      }
      if (!decl.empty()) out += isAssign ? " = " : " := ";
      for (std::size_t i = 0; i < kids.size(); ++i) {
        if (i > 0) out += " | ";
        kids[i]->appendStr(out, limit);
      }
      break;
    case NT::Command:
      for (std::size_t i = 0; i < kids.size(); ++i) {
        if (i > 0) out += ' ';
        if (kids[i]->type == NT::Pipe) {
          out += '(';
          kids[i]->appendStr(out, limit);
          out += ')';
        } else {
          kids[i]->appendStr(out, limit);
        }
      }
      break;
    case NT::Field:
      for (const auto& f : idents) {
        out += '.';
        out += f;
      }
      break;
    case NT::Chain:
      if (kids[0]->type == NT::Pipe) {
        out += '(';
        kids[0]->appendStr(out, limit);
        out += ')';
      } else {
        kids[0]->appendStr(out, limit);
      }
      for (const auto& f : idents) {
        out += '.';
        out += f;
      }
      break;
    case NT::Variable:
      for (std::size_t i = 0; i < idents.size(); ++i) {
        if (i > 0) out += '.';
        out += idents[i];
      }
      break;
    case NT::Identifier:
      out += text;
      break;
    case NT::Dot:
      out += '.';
      break;
    case NT::Nil:
      out += "nil";
      break;
    case NT::Bool:
      out += boolVal ? "true" : "false";
      break;
    case NT::Number:
      out += text;
      break;
    case NT::String:
      out += quoted;
      break;
    case NT::Else:
      out += "{{else}}";
      break;
    case NT::End:
      out += "{{end}}";
      break;
  }
}

std::string Node::str(std::size_t limit) const {
  std::string s;
  appendStr(s, limit);
  return s;
}

std::string errorLocation(const Tree& tree, std::uint32_t pos) {
  std::string_view text = tree.source ? std::string_view(*tree.source) : std::string_view();
  if (pos > text.size()) pos = static_cast<std::uint32_t>(text.size());
  text = text.substr(0, pos);
  auto nl = text.rfind('\n');
  std::size_t col = nl == std::string_view::npos ? pos : pos - (nl + 1);
  std::size_t line = 1;
  for (char c : text)
    if (c == '\n') ++line;
  return tree.parseName + ":" + std::to_string(line) + ":" + std::to_string(col);
}

}  // namespace platform::tmpl::detail
