// Words of a text as search compares them: split at Unicode word
// boundaries, case-folded and stripped of accents.
//
// A word is a run of letters, marks and digits of any script, plus the
// joiners inside words that readers do not see as breaks: "_" anywhere,
// an apostrophe between letters ("don't"), and "." or "," between digits
// ("3.14", "1,000"). Every other character (punctuation, symbols, white
// space) separates words. Each Han ideograph and each hiragana is a word
// of its own, as those scripts write no spaces between words. Folding
// goes through libutf8proc: compatibility decomposition, case folding and
// the removal of combining marks, so that "Café", "CAFE" and "café" are
// one word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lib::search {

// Words longer than this (in folded bytes) are cut here, in the index and
// in queries alike: a long run such as a hash or an encoded blob still
// matches itself without filling the dictionary.
inline constexpr std::size_t maxWordBytes = 64;

// One word found in a text: its folded form and where it lies in the text
// fed so far (byte offsets, end exclusive).
struct Word {
  std::string_view folded;
  std::size_t begin;
  std::size_t end;
};

// Splits a text fed in pieces of any size (a piece may end inside a
// UTF-8 sequence or a word) and calls the sink once per word, in order.
class WordSplitter {
 public:
  using Sink = std::function<void(const Word&)>;
  // Without fold, the words are found but not folded (Word::folded is
  // then meaningless): for callers that only need where words are.
  explicit WordSplitter(Sink sink, bool fold = true) : sink_(std::move(sink)), fold_(fold) {}

  void feed(std::string_view text);
  // A break between words that is not in the text (a block boundary).
  void boundary();
  // Ends the text: the word in progress is delivered.
  void finish();
  // Forgets everything fed so far; offsets start at 0 again.
  void reset();

 private:
  void rune(char32_t r, std::size_t begin, std::size_t end);
  void flush();
  void appendFolded(char32_t r);
  void appendUTF8(char32_t r);

  // Room for the word in progress: a word is cut at maxWordBytes, so
  // nothing is added once it is longer, and one character folds to at
  // most 18 code points of 4 bytes (a run of ASCII letters is written
  // sixteen bytes at a time, which takes less).
  static constexpr std::size_t wordRoom = maxWordBytes + 1 + 18 * 4;

  Sink sink_;
  bool fold_;
  std::string pendingBytes_;  // an unfinished UTF-8 sequence from the last piece
  std::size_t offset_ = 0;    // bytes fed so far
  // The folded word in progress (without fold, one byte while there is
  // one: only whether there is a word matters then).
  char word_[wordRoom];
  std::size_t wordBytes_ = 0;
  std::size_t wordBegin_ = 0, wordEnd_ = 0;
  char32_t last_ = 0;         // the last code point of the word in progress
  // A joiner seen after the word in progress, which belongs to it only if
  // a fitting character follows.
  char32_t joiner_ = 0;
};

// The folded words of a short text, in order.
std::vector<std::string> splitWords(std::string_view text);

// Offsets of a UTF-8 text as JavaScript counts them (UTF-16 code units):
// the number of units of text[0, byteOffset).
std::size_t utf16Length(std::string_view text);

}  // namespace lib::search
