#include "lib/search/words.hpp"

#include <utf8proc.h>

#include <array>
#include <bit>
#include <cstring>

namespace lib::search {

namespace {

constexpr char32_t replacement = 0xFFFD;

constexpr bool isASCIIAlnum(char32_t r) { return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9'); }

// Bytes by what they are to the splitter: most text is ASCII letters and
// digits, white space and punctuation, each looked up once.
enum : std::uint8_t {
  otherByte,      // a byte of a multi-byte sequence (or not UTF-8)
  alnumByte,      // an ASCII letter or digit
  separatorByte,  // ASCII that ends a word: white space, most punctuation
  specialByte,    // "_" and the joiners, which take the general path
};
constexpr std::array<std::uint8_t, 256> byteKinds = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x80; ++c) {
    if (isASCIIAlnum(static_cast<char32_t>(c))) {
      t[c] = alnumByte;
    } else if (c == '_' || c == '\'' || c == '.' || c == ',') {
      t[c] = specialByte;
    } else {
      t[c] = separatorByte;
    }
  }
  return t;
}();

bool isLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  const auto c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO;
}

bool isDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}

// Letters, marks, numbers and connector punctuation ("_").
bool isWordRune(char32_t r) {
  if (r < 0x80) return isASCIIAlnum(r) || r == '_';
  if (r == replacement) return false;
  const auto c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return (c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_NO) || c == UTF8PROC_CATEGORY_PC;
}

// Characters of the scripts written without spaces between words, each
// taken as a word of its own.
bool standsAlone(char32_t r) {
  if (r < 0x3040) return false;
  return (r >= 0x3040 && r <= 0x309F) ||   // hiragana
         (r >= 0x3400 && r <= 0x4DBF) ||   // CJK extension A
         (r >= 0x4E00 && r <= 0x9FFF) ||   // CJK unified ideographs
         (r >= 0xF900 && r <= 0xFAFF) ||   // CJK compatibility ideographs
         (r >= 0x20000 && r <= 0x3FFFF);   // CJK extensions B and later
}

bool isApostrophe(char32_t r) { return r == '\'' || r == 0x2019; }

bool isJoiner(char32_t r) { return isApostrophe(r) || r == '.' || r == ','; }

// Whether a joiner seen between before and after keeps them in one word.
bool joins(char32_t joiner, char32_t before, char32_t after) {
  if (isApostrophe(joiner)) return isLetter(before) && isLetter(after);
  return isDigit(before) && isDigit(after);
}

// The length of the UTF-8 sequence a lead byte starts, 0 for a byte that
// cannot start one.
std::size_t sequenceLength(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// Decodes one complete sequence of n bytes; invalid ones give U+FFFD.
char32_t decode(const unsigned char* s, std::size_t n) {
  utf8proc_int32_t cp = -1;
  if (utf8proc_iterate(s, static_cast<utf8proc_ssize_t>(n), &cp) != static_cast<utf8proc_ssize_t>(n) || cp < 0) {
    return replacement;
  }
  return static_cast<char32_t>(cp);
}

// ASCII bytes lower-cased, other bytes as they are.
constexpr std::array<char, 256> lowerBytes = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}();

// A run of ASCII letters and digits: where it ends, and how many of its
// bytes were written to `out`, lower-cased (at most `room`).
struct alnumRun {
  std::size_t end, written;
};

// The run that starts at s[i] (a letter or digit), sixteen bytes at a
// time while sixteen are left: most words of most text fit in one step.
alnumRun readAlnumRun(const unsigned char* s, std::size_t i, std::size_t size, char* out, std::size_t room) {
  using bytes = unsigned char __attribute__((vector_size(16)));
  static_assert(std::endian::native == std::endian::little);  // lane 0 is the lowest byte of a half
  std::size_t j = i, written = 0;
  for (; j + 16 <= size;) {
    bytes v;
    std::memcpy(&v, s + j, 16);
    const bytes upper = reinterpret_cast<bytes>(v - 'A' < 26);
    const bytes alnum = upper | reinterpret_cast<bytes>(v - 'a' < 26) | reinterpret_cast<bytes>(v - '0' < 10);
    std::uint64_t half[2];
    std::memcpy(half, &alnum, 16);
    std::size_t k = 16;  // lanes before the first that is not a letter or digit
    if (~half[0] != 0) {
      k = static_cast<std::size_t>(std::countr_zero(~half[0])) / 8;
    } else if (~half[1] != 0) {
      k = 8 + static_cast<std::size_t>(std::countr_zero(~half[1])) / 8;
    }
    if (written < room) {
      // out has room for sixteen bytes past any place below `room`.
      const bytes lower = v | (upper & 0x20);
      std::memcpy(out + written, &lower, 16);
      written += std::min(k, room - written);
    }
    j += k;
    if (k < 16) return {j, written};
  }
  for (; j < size && byteKinds[s[j]] == alnumByte; ++j) {
    if (written < room) out[written++] = lowerBytes[s[j]];
  }
  return {j, written};
}

}  // namespace

void WordSplitter::appendUTF8(char32_t r) {
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r),
                                      reinterpret_cast<utf8proc_uint8_t*>(word_ + wordBytes_));
  wordBytes_ += static_cast<std::size_t>(n);
}

void WordSplitter::appendFolded(char32_t r) {
  if (!fold_) {
    // A mark alone folds to nothing, as below; anything else to something.
    if (r >= 0x80 && utf8proc_category(static_cast<utf8proc_int32_t>(r)) >= UTF8PROC_CATEGORY_MN &&
        utf8proc_category(static_cast<utf8proc_int32_t>(r)) <= UTF8PROC_CATEGORY_ME) {
      return;
    }
    if (wordBytes_ == 0) word_[wordBytes_++] = 'x';
    return;
  }
  // Bytes beyond the cut (see flush) change nothing.
  if (wordBytes_ > maxWordBytes) return;
  if (r < 0x80) {
    word_[wordBytes_++] = lowerBytes[r];
    return;
  }
  if (isApostrophe(r)) {
    word_[wordBytes_++] = '\'';
    return;
  }
  utf8proc_int32_t out[18];
  int boundclass = UTF8PROC_BOUNDCLASS_START;
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE |
                                                      UTF8PROC_STRIPMARK);
  const auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(r), out, 18, options, &boundclass);
  if (n < 0 || n > 18) {
    appendUTF8(r);
    return;
  }
  for (utf8proc_ssize_t i = 0; i < n; ++i) appendUTF8(static_cast<char32_t>(out[i]));
}

void WordSplitter::flush() {
  joiner_ = 0;
  if (wordBytes_ == 0) return;
  if (wordBytes_ > maxWordBytes) {
    std::size_t cut = maxWordBytes;
    while (cut > 0 && (static_cast<unsigned char>(word_[cut]) & 0xC0) == 0x80) --cut;
    wordBytes_ = cut;
  }
  if (wordBytes_ != 0) sink_(Word{std::string_view(word_, wordBytes_), wordBegin_, wordEnd_});
  wordBytes_ = 0;
}

void WordSplitter::rune(char32_t r, std::size_t begin, std::size_t end) {
  const bool inWord = wordBytes_ != 0 || last_ != 0;
  if (isWordRune(r)) {
    if (inWord && joiner_ != 0) {
      if (joins(joiner_, last_, r)) {
        appendFolded(joiner_);
        joiner_ = 0;
      } else {
        flush();
        last_ = 0;
      }
    }
    if (last_ != 0 && (standsAlone(r) || standsAlone(last_))) {
      flush();
      last_ = 0;
    }
    if (last_ == 0) wordBegin_ = begin;
    appendFolded(r);
    last_ = r;
    wordEnd_ = end;
    return;
  }
  if (inWord && joiner_ == 0 && isJoiner(r)) {
    joiner_ = r;
    return;
  }
  flush();
  last_ = 0;
}

void WordSplitter::feed(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  // A sequence cut by the end of the last piece is completed first.
  while (!pendingBytes_.empty() && i < text.size()) {
    const std::size_t need = sequenceLength(static_cast<unsigned char>(pendingBytes_[0]));
    if ((s[i] & 0xC0) != 0x80) {  // cut short: the bytes so far are invalid
      rune(replacement, offset_ - pendingBytes_.size(), offset_);
      pendingBytes_.clear();
      break;
    }
    pendingBytes_.push_back(static_cast<char>(s[i++]));
    if (pendingBytes_.size() == need) {
      const std::size_t end = offset_ + i;
      rune(decode(reinterpret_cast<const unsigned char*>(pendingBytes_.data()), need), end - need, end);
      pendingBytes_.clear();
    }
  }
  while (i < text.size()) {
    const unsigned char c = s[i];
    const std::uint8_t kind = byteKinds[c];
    // A run of ASCII letters and digits inside or at the start of a word
    // (no joiner waiting, no ideograph before) is taken whole: most text
    // is such runs.
    if (kind == alnumByte && joiner_ == 0 && !standsAlone(last_)) {
      if (wordBytes_ == 0 && last_ == 0) wordBegin_ = offset_ + i;
      // Folded, the run is kept up to the byte after the cut, which flush
      // looks at; unfolded, only whether there is a word matters.
      const std::size_t room = fold_ && wordBytes_ <= maxWordBytes ? maxWordBytes + 1 - wordBytes_ : 0;
      const alnumRun run = readAlnumRun(s, i, text.size(), word_ + wordBytes_, room);
      wordBytes_ += run.written;
      if (!fold_ && wordBytes_ == 0) word_[wordBytes_++] = 'x';
      const std::size_t j = run.end;
      last_ = s[j - 1];
      wordEnd_ = offset_ + j;
      i = j;
      continue;
    }
    if (kind == separatorByte) {  // ends the word in progress
      if (wordBytes_ != 0) {
        flush();
      } else {
        joiner_ = 0;
      }
      last_ = 0;
      ++i;
      continue;
    }
    if (c < 0x80) {
      rune(c, offset_ + i, offset_ + i + 1);
      ++i;
      continue;
    }
    std::size_t n = sequenceLength(c);
    if (n == 0) {
      rune(replacement, offset_ + i, offset_ + i + 1);
      ++i;
      continue;
    }
    if (i + n > text.size()) {
      pendingBytes_.assign(text.substr(i));
      i = text.size();
      break;
    }
    rune(decode(s + i, n), offset_ + i, offset_ + i + n);
    i += n;
  }
  offset_ += text.size();
}

void WordSplitter::boundary() {
  flush();
  last_ = 0;
}

void WordSplitter::finish() {
  if (!pendingBytes_.empty()) {
    rune(replacement, offset_ - pendingBytes_.size(), offset_);
    pendingBytes_.clear();
  }
  boundary();
}

void WordSplitter::reset() {
  pendingBytes_.clear();
  wordBytes_ = 0;
  offset_ = 0;
  last_ = 0;
  joiner_ = 0;
}

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> out;
  WordSplitter split([&](const Word& w) { out.emplace_back(w.folded); });
  split.feed(text);
  split.finish();
  return out;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

}  // namespace lib::search
