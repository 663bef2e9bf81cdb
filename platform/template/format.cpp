/*
 * Renders template values as text by the rules of Go's fmt, appending to the caller's string.
 * goSprintf walks the format once: it copies literal text, and gathers a directive's flags,
 * argument index, width and precision into the Printer's Flags before handing one argument to
 * printArg. printArg settles nil and %T, then printValue picks a formatter by kind and recurses
 * into lists, maps and records with the same flags. Floats get their digits from appendFloat, and
 * Printer adds sign and padding. Bad input does not stop the work but leaves a "%!" marker in the
 * output. Parser and Printer write to the same string unbuffered, so call order is text order.
 */
#include "platform/template/format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/fmt/quote.hpp"

namespace platform::tmpl {

namespace {

// Pads the exponent to at least two digits: 6 gives "+06", -12 gives "-12" and 308 gives "+308".
void appendExp(std::string& out, int exp) {
  out += exp < 0 ? '-' : '+';
  int a = exp < 0 ? -exp : exp;
  if (a < 10) out += '0';
  out += std::to_string(a);
}

}  // namespace

namespace {

// %b: the mantissa in decimal and the binary exponent, "6755399441055744p-52".
// A finite double as sign, 53-bit mantissa (the implicit 1 included) and
// the power of two of its leading bit: d = mant * 2^(exp - 52).
struct FloatParts {
  bool negative;
  // Bit 52 is set for normal numbers and clear for zero and subnormals, which have no implicit 1.
  std::uint64_t mant;
  int exp;
};

// Splits the IEEE 754 bits. For 1.5 the stored exponent is 1023, so exp is 0 and mant is 1.5 *
// 2^52 = 6755399441055744. Expects a finite value; appendFloat has dealt with NaN and infinities
// before this runs.
FloatParts floatParts(double d) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mant = bits & ((std::uint64_t{1} << 52) - 1);
  // Stored exponent 0 has the same scale as stored exponent 1, so subnormals must come out with
  // exp -1022. Without the increment they would be read as half their value.
  if (exp == 0)
    ++exp;  // subnormal
  else
    mant |= std::uint64_t{1} << 52;
  return {(bits >> 63) != 0, mant, exp - 1023};
}

void appendBinaryFloat(std::string& out, double d) {
  auto [negative, mant, exp] = floatParts(d);
  // The mantissa is printed as an integer, so the exponent must belong to its lowest bit rather
  // than its leading one: for 1.5, 0 becomes -52.
  exp -= 52;
  if (negative) out += '-';
  out += std::to_string(mant);
  out += 'p';
  // std::to_string writes its own minus sign, so just the plus has to be added.
  if (exp >= 0) out += '+';
  out += std::to_string(exp);
}

// %x and %X: "-0x1.yyyyp+dd", rounded to prec hex digits when prec >= 0.
void appendHexFloat(std::string& out, double d, char verb, int prec) {
  auto [negative, mant, exp] = floatParts(d);
  // floatParts reports -1022 for zero; resetting it makes zero print as 0x0p+00.
  if (mant == 0) exp = 0;
  // The leading 1 (if any) goes to bit 60.
  mant <<= 60 - 52;
  // Normal numbers already have bit 60 set here. Subnormals are shifted up until they do, with exp
  // lowered to match, so they too print with a leading 1.
  while (mant != 0 && (mant & (std::uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  // Thirteen hex digits hold the whole 52-bit fraction, so a precision of 15 or more needs no
  // rounding and would make the shifts below meaningless.
  if (prec >= 0 && prec < 15) {
    auto shift = static_cast<unsigned>(prec * 4);
    // The bits to be dropped, scaled so that exactly half a unit of the last kept digit is 1 <<
    // 59.
    std::uint64_t extra = (mant << shift) & ((std::uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Rounds half to even. Or-ing in the lowest kept bit lifts a tie above the limit just when
    // that bit is odd. For 1.5 with prec 0 the dropped part is exactly half and the kept 1 is odd,
    // so it becomes 2.
    if ((extra | (mant & 1)) > (std::uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    // Rounding up carried past the leading digit. In the 1.5 example the 2 sits in bit 61; halving
    // it and raising exp gives 0x1p+01.
    if (mant & (std::uint64_t{1} << 61)) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  if (negative) out += '-';
  out += '0';
  out += verb;
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  // Pushes the leading digit off the top, so the next hex digit always sits in bits 60 to 63.
  mant <<= 4;
  // Without a precision the digits run until nothing but zeros is left, so 1.5 prints as
  // 0x1.8p+00. With one, exactly prec digits are written, zeros included.
  if (prec < 0 && mant != 0) {
    out += '.';
    for (; mant != 0; mant <<= 4) out += hex[(mant >> 60) & 15];
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i, mant <<= 4) out += hex[(mant >> 60) & 15];
  }
  out += verb == 'X' ? 'P' : 'p';
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

}  // namespace

// Appends d without width or flags, with a sign just for negative numbers and infinities. A
// negative prec asks for the shortest digits that read back to the same value.
void appendFloat(std::string& out, double d, char verb, int prec) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (verb == 'b') {
    appendBinaryFloat(out, d);
    return;
  }
  if (verb == 'x' || verb == 'X') {
    appendHexFloat(out, d, verb, prec);
    return;
  }
  if (verb == 'E' || verb == 'G') {
    // The upper-case forms are the lower-case ones with the exponent letter replaced. The scan
    // starts at the old end so that an 'e' in earlier text stays as it was.
    std::size_t at = out.size();
    appendFloat(out, d, verb == 'E' ? 'e' : 'g', prec);
    for (std::size_t i = at; i < out.size(); ++i)
      if (out[i] == 'e') out[i] = 'E';
    return;
  }
  if (verb == 'F') verb = 'f';
  if (prec >= 0) {
    char fmtbuf[8];
    // Builds a printf format such as "%.*f"; the precision is passed as an argument.
    std::snprintf(fmtbuf, sizeof fmtbuf, "%%.*%c", verb);
    int p = prec > 10000 ? 10000 : prec;
    // The first call just measures. The second needs one extra byte for the terminator snprintf
    // writes, and the last resize cuts it off again. If measuring fails, nothing is appended.
    int n = std::snprintf(nullptr, 0, fmtbuf, p, d);
    if (n <= 0) return;
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, fmtbuf, p, d);
    out.resize(at + static_cast<std::size_t>(n));
    return;
  }
  // Shortest digits that read back to the same value.
  char buf[64];
  // Scientific form gives digits and exponent in one fixed layout, from which all the forms below
  // are built: 1234.5 arrives as "1.2345e+03" and becomes digits "12345" with exp 3. The longest
  // such result is well under 64 characters.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  auto e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // std::from_chars rejects a leading '+', so it has to be stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  if (neg) out += '-';
  // With %g, 100000 (exp 5) stays plain while 1000000 (exp 6) becomes 1e+06; at the small end
  // 0.0001 is plain and 0.00001 is 1e-05.
  bool useExp = verb == 'e' || (verb == 'g' && (exp < -4 || exp >= 6));
  if (useExp) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    appendExp(out, exp);
    return;
  }
  int dp = exp + 1;  // digits before the decimal point
  // Three places for the point: before all digits (0.00012 has dp -3, so "0." plus three zeros
  // plus "12"), after them all (100000 is digit "1" plus five zeros), or among them (1234.5 has dp
  // 4).
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-dp), '0');
    out += digits;
  } else if (static_cast<std::size_t>(dp) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(dp) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(dp));
    out += '.';
    out.append(digits, static_cast<std::size_t>(dp));
  }
}

namespace {

// The state of one verb, as Go's fmt keeps it: flags, width, precision.
struct Flags {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  // goSprintf moves + and # here for %v, so the formatters of nested values don't take them for a
  // numeric sign or prefix.
  bool plusV = false, sharpV = false;  // %+v and %#v
  // Tell an explicit 0 from an absent value: %.0f and %f differ, though prec is 0 in both.
  bool widPresent = false, precPresent = false;
  int wid = 0, prec = 0;
};

// Advances by the length decodeRune reports, so that must be at least 1 for non-empty input or the
// loop would not end.
std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    decodeRune(s.substr(i), len);
    i += len;
    ++n;
  }
  return n;
}

// Formats values into out as Go's fmt.Sprintf does.
class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}
  // Must be set before printArg is called. The elements of a container share it, so a helper that
  // changes it has to restore it.
  Flags f;

  void printArg(const Value& v, char32_t verb) {
    if (v.isNil()) {
      if (verb == 'T' || verb == 'v')
        pad("<nil>");
      else
        badVerb(verb, v);
      return;
    }
    if (verb == 'T') {
      fmtS(v.goType());
      return;
    }
    printValue(v, verb, 0);
  }

  // Writes %!verb(type=value). The value is printed with 'v', which each kind accepts, so this
  // can't recurse without end. Width and other flags still apply to the value inside.
  void badVerb(char32_t verb, const Value& v) {
    out_ += "%!";
    appendRune(out_, verb);
    out_ += '(';
    if (v.isNil()) {
      out_ += "<nil>";
    } else {
      out_ += v.goType();
      out_ += '=';
      printArg(v, 'v');
    }
    out_ += ')';
  }

  // A zero or negative count writes nothing, so callers may pass wid minus length unchecked. Since
  // minus clears zero during parsing, zeros don't end up on the right.
  void writePadding(int n) {
    if (n > 0) out_.append(static_cast<std::size_t>(n), f.zero ? '0' : ' ');
  }

  // Width counts runes, not bytes, so non-ASCII text lines up. The zero flag applies to text too:
  // %05s of "abc" gives "00abc".
  void pad(std::string_view s) {
    if (!f.widPresent || f.wid == 0) {
      out_ += s;
      return;
    }
    int width = f.wid - static_cast<int>(runeCount(s));
    if (!f.minus) {
      writePadding(width);
      out_ += s;
    } else {
      out_ += s;
      writePadding(width);
    }
  }

 private:
  std::string& out_;

  // pad without zeros: numbers already carry theirs.
  void padSpaces(std::string_view s) {
    bool zero = f.zero;
    f.zero = false;
    pad(s);
    f.zero = zero;
  }

  // Precision counts runes, so the cut falls between characters. Returns a view into s, which must
  // outlive the result.
  std::string_view truncate(std::string_view s) const {
    if (!f.precPresent) return s;
    int n = f.prec;
    for (std::size_t i = 0; i < s.size();) {
      if (--n < 0) return s.substr(0, i);
      std::size_t len = 0;
      decodeRune(s.substr(i), len);
      i += len;
    }
    return s;
  }

  void fmtS(std::string_view s) { pad(truncate(s)); }

  void fmtQ(std::string_view s) {
    // Cutting before quoting makes precision count source characters, while width in pad includes
    // the quotes.
    s = truncate(s);
    if (f.sharp && canBackquote(s)) {
      std::string b = "`";
      b += s;
      b += '`';
      pad(b);
      return;
    }
    std::string q;
    appendQuoted(q, s, f.plus);
    pad(q);
  }

  // Precision limits the source bytes here, not the hex digits written.
  void fmtSx(std::string_view s, bool upper) {
    const char* digits = upper ? "0123456789ABCDEFX" : "0123456789abcdefx";
    std::size_t length = s.size();
    if (f.precPresent && static_cast<std::size_t>(f.prec) < length) length = static_cast<std::size_t>(f.prec);
    if (length == 0) {
      if (f.widPresent) writePadding(f.wid);
      return;
    }
    // Computes the output length up front because the text goes straight to out_. For "hi" with
    // both space and sharp: 4 digits, doubled to 8 for two 0x prefixes, plus 1 separator, is 9 for
    // "0x68 0x69".
    std::size_t width = 2 * length;
    if (f.space) {
      if (f.sharp) width *= 2;
      width += length - 1;
    } else if (f.sharp) {
      width += 2;
    }
    bool padding = f.widPresent && static_cast<std::size_t>(f.wid) > width;
    if (padding && !f.minus) writePadding(f.wid - static_cast<int>(width));
    if (f.sharp) {
      out_ += '0';
      out_ += digits[16];
    }
    for (std::size_t i = 0; i < length; ++i) {
      if (f.space && i > 0) {
        out_ += ' ';
        if (f.sharp) {
          out_ += '0';
          out_ += digits[16];
        }
      }
      auto c = static_cast<unsigned char>(s[i]);
      out_ += digits[c >> 4];
      out_ += digits[c & 0xF];
    }
    if (padding && f.minus) writePadding(f.wid - static_cast<int>(width));
  }

  // v serves just to report a bad verb; the text comes from s.
  void fmtString(std::string_view s, char32_t verb, const Value& v) {
    switch (verb) {
      case 'v':
        if (f.sharpV)
          fmtQ(s);
        else
          fmtS(s);
        return;
      case 's': fmtS(s); return;
      case 'x': fmtSx(s, false); return;
      case 'X': fmtSx(s, true); return;
      case 'q': fmtQ(s); return;
      default: badVerb(verb, v); return;
    }
  }

  void fmtInteger(std::uint64_t u, int base, bool isSigned, char32_t verb, bool upper) {
    const char* digits = upper ? "0123456789ABCDEFX" : "0123456789abcdefx";
    bool negative = isSigned && static_cast<std::int64_t>(u) < 0;
    // Negating as unsigned is defined for the smallest int64 as well, whose magnitude has no
    // signed counterpart.
    if (negative) u = 0 - u;
    // Two ways to ask for leading zeros: %.3d and %03d; with both, the
    // zero flag is ignored and the padding is spaces.
    int prec = 0;
    if (f.precPresent) {
      prec = f.prec;
      // An explicit precision of 0 prints the value 0 as no digits at all, just the width in
      // spaces.
      if (prec == 0 && u == 0) {
        bool zero = f.zero;
        f.zero = false;
        writePadding(f.wid);
        f.zero = zero;
        return;
      }
    } else if (f.zero && f.widPresent) {
      // Zero padding is turned into a digit count: %05d of -42 has wid 5, less 1 for the sign, so
      // four digits give "-0042". Padding in front instead would put zeros before the sign.
      prec = f.wid;
      if (negative || f.plus || f.space) --prec;  // room for the sign
    }
    std::string buf;  // built right to left
    do {
      buf += digits[u % static_cast<unsigned>(base)];
      u /= static_cast<unsigned>(base);
    } while (u != 0);
    while (static_cast<int>(buf.size()) < prec) buf += '0';
    if (f.sharp) {
      // Prefixes are appended backwards because the whole buffer is reversed below: "b0" ends up
      // as "0b". Octal gets a 0 only if the number doesn't already start with one.
      if (base == 2) buf += "b0";
      if (base == 8 && buf.back() != '0') buf += '0';
      if (base == 16) {
        buf += digits[16];
        buf += '0';
      }
    }
    if (verb == 'O') buf += "o0";
    if (negative)
      buf += '-';
    else if (f.plus)
      buf += '+';
    else if (f.space)
      buf += ' ';
    std::reverse(buf.begin(), buf.end());
    padSpaces(buf);
  }

  // At least four digits, so 65 gives U+0041; a precision can raise that but not lower it. The
  // sharp flag adds the character itself when it is printable.
  void fmtUnicode(const std::uint64_t code) {
    std::uint64_t u = code;
    int prec = 4;
    if (f.precPresent && f.prec > 4) prec = f.prec;
    std::string hex;  // right to left
    do {
      hex += "0123456789ABCDEF"[u & 0xF];
      u >>= 4;
    } while (u != 0);
    if (static_cast<int>(hex.size()) < prec) hex.append(static_cast<std::size_t>(prec) - hex.size(), '0');
    std::reverse(hex.begin(), hex.end());
    std::string s = "U+" + hex;
    if (f.sharp && code <= 0x10FFFF && isPrintRune(static_cast<char32_t>(code))) {
      s += " '";
      appendRune(s, static_cast<char32_t>(code));
      s += '\'';
    }
    padSpaces(s);
  }

  // Values outside Unicode and surrogate halves become the replacement character. Negative
  // integers land here too, since they are huge as unsigned.
  static char32_t toRune(std::uint64_t u) {
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0xFFFD;
    return static_cast<char32_t>(u);
  }

  void fmtIntegerVerb(std::int64_t i, char32_t verb, const Value& v) {
    auto u = static_cast<std::uint64_t>(i);
    switch (verb) {
      case 'v':
      case 'd': fmtInteger(u, 10, true, verb, false); return;
      case 'b': fmtInteger(u, 2, true, verb, false); return;
      case 'o':
      case 'O': fmtInteger(u, 8, true, verb, false); return;
      case 'x': fmtInteger(u, 16, true, verb, false); return;
      case 'X': fmtInteger(u, 16, true, verb, true); return;
      case 'c': {
        std::string s;
        appendRune(s, toRune(u));
        pad(s);
        return;
      }
      case 'q': {
        std::string s;
        appendQuotedRune(s, u > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(u), f.plus);
        pad(s);
        return;
      }
      case 'U': fmtUnicode(u); return;
      default: badVerb(verb, v); return;
    }
  }

  // prec is the verb's default and gives way to an explicit precision. num[0] always holds a sign
  // while the number is worked on, which keeps the digits at index 1; an unwanted plus is dropped
  // at the end.
  void fmtFloat(double d, char verb, int prec) {
    if (f.precPresent) prec = f.prec;
    std::string num = "+";
    appendFloat(num, d, verb, prec);
    if (num[1] == '-' || num[1] == '+') num.erase(0, 1);
    if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
    // Infinities and NaN are padded with spaces even under the zero flag. NaN loses its plus
    // unless a sign was asked for, while +Inf keeps it.
    if (num[1] == 'I' || num[1] == 'N') {
      if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
      padSpaces(num);
      return;
    }
    if (f.sharp && verb != 'b') sharpFloat(num, verb, prec);
    if (f.plus || num[0] != '+') {
      // Zero padding goes between the sign and the digits.
      if (f.zero && f.widPresent && f.wid > static_cast<int>(num.size())) {
        out_ += num[0];
        writePadding(f.wid - static_cast<int>(num.size()));
        out_.append(num, 1);
        return;
      }
      pad(num);
      return;
    }
    pad(std::string_view(num).substr(1));
  }

  // %#e, %#f, %#g, %#x: always a decimal point; %g and %x keep their
  // trailing zeros up to the precision (6 by default).
  static void sharpFloat(std::string& num, char verb, int prec) {
    // Counts the digits still owed. For %#g of 1.5 it starts at 6, the two digits lower it to 4,
    // and four zeros give 1.50000. Leading zeros don't count, as they aren't significant.
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') digits = prec == -1 ? 6 : prec;
    std::string tail;
    bool hasDecimalPoint = false, sawNonzeroDigit = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        hasDecimalPoint = true;
        continue;
      }
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        // The exponent is set aside so that point and zeros go in front of it: 1e+06 becomes
        // 1.00000e+06. In hex, 'e' is a digit, so just 'p' ends the mantissa there.
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      if (c != '0') sawNonzeroDigit = true;
      if (sawNonzeroDigit) --digits;
    }
    if (!hasDecimalPoint) {
      // A lone 0 was skipped as a leading zero above, yet it counts as one digit: %#g of 0 gives
      // 0.00000.
      if (num.size() == 2 && num[1] == '0') --digits;
      num += '.';
    }
    for (; digits > 0; --digits) num += '0';
    num += tail;
  }

  void fmtFloatVerb(double d, char32_t verb, const Value& v) {
    switch (verb) {
      case 'v': fmtFloat(d, 'g', -1); return;
      case 'b':
      case 'g':
      case 'G':
      case 'x':
      case 'X': fmtFloat(d, static_cast<char>(verb), -1); return;
      case 'f':
      case 'e':
      case 'E': fmtFloat(d, static_cast<char>(verb), 6); return;
      case 'F': fmtFloat(d, 'f', 6); return;
      default: badVerb(verb, v); return;
    }
  }

  // Width and precision apply to the elements, not to the container as a whole: %3d of a list
  // holding 1 and 2 gives "[  1   2]".
  void printValue(const Value& v, char32_t verb, int depth) {
    switch (v.kind()) {
      // Written directly, so neither verb nor width has an effect, unlike the nil that printArg
      // handles.
      case Kind::Null:
      case Kind::NoValue:
        // Only inside a list or map of any values: a nil interface.
        out_ += f.sharpV ? "interface {}(nil)" : "<nil>";
        return;
      case Kind::Bool:
        if (verb == 't' || verb == 'v')
          pad(v.asBool() ? "true" : "false");
        else
          badVerb(verb, v);
        return;
      case Kind::Int: fmtIntegerVerb(v.asInt(), verb, v); return;
      case Kind::Float: fmtFloatVerb(v.asFloat(), verb, v); return;
      case Kind::List: {
        const char* sep = f.sharpV ? ", " : " ";
        if (f.sharpV) out_ += v.goType();
        out_ += f.sharpV ? '{' : '[';
        bool first = true;
        for (const Value& e : v.items()) {
          if (!first) out_ += sep;
          first = false;
          printValue(e, verb, depth + 1);
        }
        out_ += f.sharpV ? '}' : ']';
        return;
      }
      case Kind::Map: {
        const char* sep = f.sharpV ? ", " : " ";
        out_ += f.sharpV ? v.goType() + "{" : "map[";
        bool first = true;
        for (const auto& [k, e] : v.entries()) {
          if (!first) out_ += sep;
          first = false;
          // Keys go through the same verb as the values, so %d on a map reports a bad verb for its
          // text keys.
          fmtString(k, verb, Value::borrow(k));
          out_ += ':';
          printValue(e, verb, depth + 1);
        }
        out_ += f.sharpV ? '}' : ']';
        return;
      }
      case Kind::Record: {
        if (f.sharpV) out_ += v.typeName();
        out_ += '{';
        bool first = true;
        for (const auto& [name, e] : v.fields()) {
          if (!first) out_ += f.sharpV ? ", " : " ";
          first = false;
          if (f.plusV || f.sharpV) {
            out_ += name;
            out_ += ':';
          }
          printValue(e, verb, depth + 1);
        }
        out_ += '}';
        return;
      }
      default: fmtString(v.str(), verb, v); return;
    }
  }
};

// An explicit argument index "[n]" at format[i]: Go's argNumber.
struct ArgIndex {
  // The argument to use next; unchanged when the index is malformed or out of range.
  std::size_t argNum;
  // Where parsing goes on in the format.
  std::size_t i;
  // True for a well-formed "[n]", even when n is out of range.
  bool found;
};

// Digits of format[start, end) as a number; isnum is false without any or
// when the number is absurdly large.
int parseNum(std::string_view format, std::size_t start, std::size_t end, bool& isnum, std::size_t& next) {
  int num = 0;
  isnum = false;
  if (start >= end) {
    next = end;
    return 0;
  }
  for (next = start; next < end && format[next] >= '0' && format[next] <= '9'; ++next) {
    // The check comes before the multiplication, so num stays below about ten million and can't
    // overflow. Giving up moves next to end, which makes goSprintf end with NOVERB when this was a
    // width or precision.
    if (num > 1000000) {
      isnum = false;
      next = end;
      return 0;
    }
    num = num * 10 + (format[next] - '0');
    isnum = true;
  }
  return num;
}

}  // namespace

void goSprint(std::string& out, std::span<const Value> args) {
  Printer p(out);
  bool prevString = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool isString = args[i].isStringLike();
    // A space goes between two arguments when neither is a string: 1, 2, "a", 3 gives "1 2a3".
    if (i > 0 && !isString && !prevString) out += ' ';
    p.f = Flags{};
    p.printArg(args[i], 'v');
    prevString = isString;
  }
}

void goSprintln(std::string& out, std::span<const Value> args) {
  Printer p(out);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    p.f = Flags{};
    p.printArg(args[i], 'v');
  }
  out += '\n';
}

// argNum is the next argument to consume. A verb takes one and "*" takes one more, while "[n]"
// moves the position and later verbs carry on from there.
void goSprintf(std::string& out, std::string_view format, std::span<const Value> args) {
  Printer p(out);
  const std::size_t end = format.size();
  std::size_t argNum = 0;
  bool reordered = false;
  bool goodArgNum = true;
  // "[n]" at format[i]: moves to argument n (1-based) when it exists.
  auto argNumber = [&](std::size_t num, std::size_t i) -> ArgIndex {
    if (i >= end || format[i] != '[') return {num, i, false};
    // Set even for a malformed index, and kept for the whole call, which turns off the check for
    // leftover arguments at the end.
    reordered = true;
    std::string_view rest = format.substr(i);
    // The shortest valid index is three characters, such as "[1]".
    if (rest.size() < 3) {
      goodArgNum = false;
      return {num, i + 1, false};
    }
    for (std::size_t j = 1; j < rest.size(); ++j) {
      if (rest[j] != ']') continue;
      bool isnum = false;
      std::size_t next = 0;
      int n = parseNum(rest, 1, j, isnum, next);
      // Something other than digits stands between the brackets, or nothing does. Parsing resumes
      // after the bracket and the verb reports BADINDEX.
      if (!isnum || next != j) {
        goodArgNum = false;
        return {num, i + j + 1, false};
      }
      if (n - 1 >= 0 && static_cast<std::size_t>(n - 1) < args.size()) return {static_cast<std::size_t>(n - 1), i + j + 1, true};
      goodArgNum = false;
      return {num, i + j + 1, true};
    }
    goodArgNum = false;
    return {num, i + 1, false};
  };
  // A width or precision taken from an argument ("*").
  auto intFromArg = [&](int& num) {
    bool isInt = false;
    num = 0;
    if (argNum < args.size()) {
      if (args[argNum].kind() == Kind::Int) {
        std::int64_t v = args[argNum].asInt();
        if (v >= -1000000 && v <= 1000000) {
          num = static_cast<int>(v);
          isInt = true;
        }
      }
      // The argument is used up even if it was no integer or out of range, so the verb takes the
      // one after it.
      ++argNum;
    }
    return isInt;
  };

  std::size_t i = 0;
  while (i < end) {
    // A bad index spoils just its own directive.
    goodArgNum = true;
    std::size_t start = i;
    while (i < end && format[i] != '%') ++i;
    out.append(format.substr(start, i - start));
    if (i >= end) break;
    ++i;  // '%'
    p.f = Flags{};
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        p.f.sharp = true;
      } else if (c == '0') {
        // Minus wins over zero in either order: here for "-0", in the branch below for "0-".
        p.f.zero = !p.f.minus;
      } else if (c == '+') {
        p.f.plus = true;
      } else if (c == '-') {
        p.f.minus = true;
        p.f.zero = false;
      } else if (c == ' ') {
        p.f.space = true;
      } else {
        break;
      }
    }

    ArgIndex a = argNumber(argNum, i);
    argNum = a.argNum;
    i = a.i;
    bool afterIndex = a.found;

    if (i < end && format[i] == '*') {
      ++i;
      p.f.widPresent = intFromArg(p.f.wid);
      if (!p.f.widPresent) out += "%!(BADWIDTH)";
      // A negative width from an argument means left alignment, as if '-' had been written. The
      // limit in intFromArg keeps the negation from overflowing.
      if (p.f.wid < 0) {
        p.f.wid = -p.f.wid;
        p.f.minus = true;
        p.f.zero = false;
      }
      // The index was spent on the width, so the value may have its own: "%[2]*[1]d" with 7 and 4
      // takes width 4 from the second argument and prints "   7".
      afterIndex = false;
    } else {
      p.f.wid = parseNum(format, i, end, p.f.widPresent, i);
      if (afterIndex && p.f.widPresent) goodArgNum = false;  // "%[3]2d"
    }

    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (afterIndex) goodArgNum = false;  // "%[3].2d"
      a = argNumber(argNum, i);
      argNum = a.argNum;
      i = a.i;
      afterIndex = a.found;
      if (i < end && format[i] == '*') {
        ++i;
        p.f.precPresent = intFromArg(p.f.prec);
        if (p.f.prec < 0) {
          p.f.prec = 0;
          p.f.precPresent = false;
        }
        if (!p.f.precPresent) out += "%!(BADPREC)";
        afterIndex = false;
      } else {
        p.f.prec = parseNum(format, i, end, p.f.precPresent, i);
        // A point without digits means precision 0, so %.f prints no decimals.
        if (!p.f.precPresent) {
          p.f.prec = 0;
          p.f.precPresent = true;
        }
      }
    }

    // Skipped when an index has just been read and not used by a "*", since that one already
    // selects the value.
    if (!afterIndex) {
      a = argNumber(argNum, i);
      argNum = a.argNum;
      i = a.i;
    }

    if (i >= end) {
      out += "%!(NOVERB)";
      break;
    }
    std::size_t size = 1;
    char32_t verb = static_cast<unsigned char>(format[i]);
    // The verb may be any character, so a multi-byte one is decoded whole and appears intact in an
    // error marker.
    if (verb >= 0x80) verb = decodeRune(format.substr(i), size);
    i += size;

    if (verb == '%') {
      out += '%';  // takes no argument, ignores width and precision
    } else if (!goodArgNum) {
      out += "%!";
      appendRune(out, verb);
      out += "(BADINDEX)";
    } else if (argNum >= args.size()) {
      out += "%!";
      appendRune(out, verb);
      out += "(MISSING)";
    } else {
      // For %v these flags change meaning: %+v of 5 prints "5", not "+5", but adds field names in
      // records.
      if (verb == 'v') {
        p.f.sharpV = p.f.sharp;
        p.f.sharp = false;
        p.f.plusV = p.f.plus;
        p.f.plus = false;
      }
      p.printArg(args[argNum], verb);
      ++argNum;
    }
  }

  // Arguments left over, unless the format picked them by index.
  if (!reordered && argNum < args.size()) {
    // The flags of the last directive would otherwise shape the leftover values.
    p.f = Flags{};
    out += "%!(EXTRA ";
    for (std::size_t k = argNum; k < args.size(); ++k) {
      if (k > argNum) out += ", ";
      if (args[k].isNil()) {
        out += "<nil>";
      } else {
        out += args[k].goType();
        out += '=';
        p.printArg(args[k], 'v');
      }
    }
    out += ')';
  }
}

}  // namespace platform::tmpl
