// Exact rationals over GMP: conversions, the decimal text form and its
// rounding rule.
#include "lib/math/big/rat.hpp"

#include <atomic>
#include <charconv>
#include <cmath>

namespace lib::math::big {

namespace {

// Atomic because the precision is shared by the whole process; relaxed order is enough, as no
// other data is published through it.
std::atomic<int> digitPrecision{8};

// Decimal exponents beyond this size are refused: 10^n would need memory in
// proportion to n, and no width or measure ever needs them.
constexpr long maxExponent = 1000000;

// Empty text is not a number here, which is what makes a lone sign, "1/" and "1e" unreadable.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Takes at most one sign, and only when allowSign is set; toRat passes false for a denominator, so
// "1/-2" is refused.
std::optional<mpz_class> parseInt(std::string_view s, bool allowSign) {
  bool neg = false;
  if (allowSign && !s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!allDigits(s)) return std::nullopt;
  // The constructor throws on malformed text, so the digit check must come first. The explicit
  // base 10 keeps leading zeros from meaning octal: "010" is ten.
  mpz_class z(std::string(s), 10);
  if (neg) z = -z;
  return z;
}

mpz_class pow10(unsigned long n) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, n);
  return p;
}

// An integer or a decimal fraction with an optional exponent:
// [sign] digits [. digits] [(e|E) [sign] digits], at least one mantissa digit.
std::optional<mpq_class> parseDecimal(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::size_t i = 0;
  std::string digits;
  long scale = 0;  // number of fraction digits
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') digits += s[i++];
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits from both sides of the point form one integer, and scale remembers where the point
      // was: "1.25" gives 125 with scale 2.
      digits += s[i++];
      ++scale;
    }
  }
  if (digits.empty()) return std::nullopt;
  long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    std::string_view e = s.substr(i);
    bool eneg = false;
    if (!e.empty() && (e[0] == '+' || e[0] == '-')) {
      eneg = e[0] == '-';
      e.remove_prefix(1);
    }
    // The length limit keeps the value far inside the range of long, so from_chars cannot
    // overflow. Leading zeros count towards it.
    if (!allDigits(e) || e.size() > 7) return std::nullopt;
    long v = 0;
    std::from_chars(e.data(), e.data() + e.size(), v);
    if (v > maxExponent) return std::nullopt;
    exp = eneg ? -v : v;
    // allDigits has already vetted the whole remainder, so the exponent counts as consumed.
    i = s.size();
  }
  // Leftover characters make the text unreadable, such as the second point of "1.2.3" or a leading
  // blank.
  if (i != s.size()) return std::nullopt;
  mpz_class num(digits, 10);
  // Exponent and fraction digits combine into one power of ten: "1.5e2" has digits 15 and shift 2
  // - 1 = 1, giving 150; "25E-2" has shift -2, giving 25/100.
  long shift = exp - scale;
  mpq_class q;
  if (shift >= 0) {
    q = mpq_class(num * pow10(static_cast<unsigned long>(shift)));
  } else {
    q = mpq_class(num, pow10(static_cast<unsigned long>(-shift)));
    // GMP's rational arithmetic and comparison expect lowest terms, and this constructor does not
    // reduce: 25/100 becomes 1/4.
    q.canonicalize();
  }
  if (neg) q = -q;
  return q;
}

}  // namespace

int DigitPrecision() { return digitPrecision.load(std::memory_order_relaxed); }

void SetDigitPrecision(int digits) {
  // String uses the precision as an unsigned length, where a negative number would wrap to a huge
  // one.
  if (digits < 0) digits = 0;
  digitPrecision.store(digits, std::memory_order_relaxed);
}

std::optional<Rat> toRat(float v) { return toRat(static_cast<double>(v)); }

std::optional<Rat> toRat(double v) {
  // NaN and the infinities have no rational value, so they give null before GMP sees them.
  if (!std::isfinite(v)) return std::nullopt;
  mpq_class q;
  mpq_set_d(q.get_mpq_t(), v);  // exact: every finite double is a dyadic rational
  return Rat(std::move(q));
}

std::optional<Rat> toRat(const mpz_class& v) { return Rat(mpq_class(v)); }
std::optional<Rat> toRat(const mpz_class* v) { return v == nullptr ? Rat() : Rat(mpq_class(*v)); }
std::optional<Rat> toRat(const mpq_class& v) { return Rat(v); }
std::optional<Rat> toRat(const Rat& v) { return Rat(v.value()); }
std::optional<Rat> toRat(const Rat* v) { return v == nullptr ? Rat() : Rat(v->value()); }
std::optional<Rat> toRat(const std::optional<Rat>& v) { return v ? Rat(v->value()) : Rat(); }

std::optional<Rat> toRat(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != '_') s += c;
  if (s.empty() || s == "0") return Rat();
  // Splits at the first slash; a second one lands in the denominator text and fails its digit
  // check.
  if (auto slash = s.find('/'); slash != std::string::npos) {
    auto a = parseInt(std::string_view(s).substr(0, slash), true);
    auto b = parseInt(std::string_view(s).substr(slash + 1), false);
    // Zero must be refused before the Rat is built, since reducing a fraction with denominator 0
    // divides by zero.
    if (!a || !b || sgn(*b) == 0) return std::nullopt;
    return Rat(mpq_class(*a, *b));
  }
  auto q = parseDecimal(s);
  if (!q) return std::nullopt;
  return Rat(std::move(*q));
}

std::optional<Rat> toRat(const std::string& text) { return toRat(std::string_view(text)); }
// A string_view must not be built from a null pointer, so null is read as empty text, which gives
// 0.
std::optional<Rat> toRat(const char* text) { return toRat(std::string_view(text == nullptr ? "" : text)); }

std::optional<Rat> toRat(std::span<const std::uint8_t> bytes) {
  return toRat(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
std::optional<Rat> toRat(const std::vector<std::uint8_t>& bytes) {
  return toRat(std::span<const std::uint8_t>(bytes));
}

// Works in integers throughout. With P = 6, 2/3 scales to 6666666.67, rounds to 6666667, splits
// into "0" and "6666667", and is cut to "0.666666".
std::string Rat::String() const {
  const int p = DigitPrecision();
  const unsigned long places = static_cast<unsigned long>(p) + 1;
  // |v| * 10^(P+1), rounded to the nearest integer, halves away from zero.
  mpz_class num = abs(v_.get_num()) * pow10(places);
  const mpz_class& den = v_.get_den();
  mpz_class q, r;
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), num.get_mpz_t(), den.get_mpz_t());
  // The remainder is at least half the denominator. Since num is an absolute value, rounding up
  // here means away from zero for negative values too.
  if (2 * r >= den) ++q;
  std::string digits = q.get_str(10);
  // Pads so that one integer digit is left before the fraction: 1/8 with P = 6 gives "1250000",
  // padded to "01250000".
  if (digits.size() < places + 1) digits.insert(0, places + 1 - digits.size(), '0');
  std::string intPart = digits.substr(0, digits.size() - places);
  std::string frac = digits.substr(digits.size() - places);
  auto trimZeros = [](std::string& f) {
    while (!f.empty() && f.back() == '0') f.pop_back();
  };
  trimZeros(frac);
  if (frac.size() > static_cast<std::size_t>(p)) {
    frac.resize(static_cast<std::size_t>(p));
    // The cut can expose new zeros: with P = 6, "1000001" is cut to "100000" and then trimmed to
    // "1".
    trimZeros(frac);
  }
  std::string out;
  if (sgn(v_) < 0) out += '-';
  out += intPart;
  if (!frac.empty()) {
    out += '.';
    out += frac;
  }
  return out;
}

// Reads the text form, so its rounding shows: 1999999999/1000000000 at precision 6 gives 2.
// Otherwise the fraction is dropped towards zero, -7/2 giving -3.
std::int64_t Rat::Int64() const {
  std::string s = String();
  auto dot = s.find('.');
  // Without a point, dot is npos and substr takes the whole text.
  std::string_view ip = std::string_view(s).substr(0, dot);
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(ip.data(), ip.data() + ip.size(), v);
  if (ec != std::errc() || ptr != ip.data() + ip.size()) return 0;
  return v;
}

// Mul and Quo end here. The value becomes exactly what its text says, so 1/3 at precision 6 turns
// into 333333/1000000 and the lost digits cannot come back.
void Rat::roundToText() {
  auto t = toRat(std::string_view(String()));
  v_ = t ? t->value() : mpq_class(0);
}

std::string String(const Rat* r) { return r == nullptr ? "0" : r->String(); }
std::string String(const std::optional<Rat>& r) { return r ? r->String() : "0"; }
std::int64_t Int64(const Rat* r) { return r == nullptr ? 0 : r->Int64(); }
std::int64_t Int64(const std::optional<Rat>& r) { return r ? r->Int64() : 0; }

}  // namespace lib::math::big
