// Exact rational numbers with a decimal text form of bounded precision.
//
// Rat wraps GMP's reduced rational. Products and quotients are cut to the
// process-wide digit precision (the value of their own text form), sums and
// differences stay exact. A "null" rational is an empty std::optional<Rat>
// (or a null Rat pointer): conversions that cannot read their input give
// null, and the operations below say what they do with it.
#pragma once

#include <gmpxx.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lib::math::big {

// Number of decimals of the text form and of rounded products/quotients.
// Default 8. Shared by the whole process.
int DigitPrecision();
void SetDigitPrecision(int digits);

class Rat;

// Conversions. Each returns a new value (never the argument itself), or
// nothing when the input cannot be read.
template <std::integral T>
  requires(!std::same_as<T, bool>)
std::optional<Rat> toRat(T v);
std::optional<Rat> toRat(float v);   // its exact binary value
std::optional<Rat> toRat(double v);  // its exact binary value
std::optional<Rat> toRat(const mpz_class& v);
std::optional<Rat> toRat(const mpz_class* v);  // null gives 0
std::optional<Rat> toRat(const mpq_class& v);
std::optional<Rat> toRat(const Rat& v);
std::optional<Rat> toRat(const Rat* v);  // null gives 0
std::optional<Rat> toRat(const std::optional<Rat>& v);  // null gives 0
// Text: every '_' is removed; "" and "0" give 0; otherwise an integer, a
// decimal fraction with optional exponent, or "a/b". Anything else is null.
std::optional<Rat> toRat(std::string_view text);
std::optional<Rat> toRat(const std::string& text);
std::optional<Rat> toRat(const char* text);
std::optional<Rat> toRat(std::span<const std::uint8_t> bytes);
std::optional<Rat> toRat(const std::vector<std::uint8_t>& bytes);

class Rat {
 public:
  Rat() = default;  // zero
  explicit Rat(mpq_class v) : v_(std::move(v)) { v_.canonicalize(); }

  // Replace this value by the sum / difference and return it. A value that
  // does not convert leaves this value unchanged (and still returns it).
  template <class V>
  Rat* Add(const V& v) {
    auto y = toRat(v);
    if (y) v_ += y->v_;
    return this;
  }
  template <class V>
  Rat* Sub(const V& v) {
    auto y = toRat(v);
    if (y) v_ -= y->v_;
    return this;
  }
  // Replace this value by the product cut to the digit precision and return
  // it; nullptr (this value unchanged) when the value does not convert.
  template <class V>
  Rat* Mul(const V& v) {
    auto y = toRat(v);
    if (!y) return nullptr;
    v_ *= y->v_;
    roundToText();
    return this;
  }
  // Replace this value by the quotient cut to the digit precision and return
  // it; nullptr (this value unchanged) when the value does not convert or
  // is zero.
  template <class V>
  Rat* Quo(const V& v) {
    auto y = toRat(v);
    if (!y || sgn(y->v_) == 0) return nullptr;
    v_ /= y->v_;
    roundToText();
    return this;
  }

  // The integer part of the text form as a signed 64-bit integer (0 when it
  // does not fit).
  std::int64_t Int64() const;
  // The decimal text form with at most DigitPrecision() decimals: rounded
  // half away from zero at one more place, then cut, trailing zeros and a
  // trailing point removed ("33.333333", "0.125", "50").
  std::string String() const;

  const mpq_class& value() const { return v_; }
  friend bool operator==(const Rat& a, const Rat& b) { return a.v_ == b.v_; }

 private:
  void roundToText();
  mpq_class v_;
};

// Converts the first value and divides it by each following one with Quo.
// Nothing when there are no values, a value does not convert or a divisor is
// zero.
inline std::optional<Rat> QuoRat() { return std::nullopt; }
template <class First, class... Rest>
std::optional<Rat> QuoRat(const First& first, const Rest&... rest) {
  auto r = toRat(first);
  if (!r) return std::nullopt;
  bool ok = true;
  ((ok = ok && r->Quo(rest) != nullptr), ...);
  if (!ok) return std::nullopt;
  return r;
}

// Null-tolerant forms: a null rational reads as "0" and 0.
std::string String(const Rat* r);
std::string String(const std::optional<Rat>& r);
std::int64_t Int64(const Rat* r);
std::int64_t Int64(const std::optional<Rat>& r);

template <std::integral T>
  requires(!std::same_as<T, bool>)
std::optional<Rat> toRat(T v) {
  mpz_class z;
  if constexpr (std::is_signed_v<T>) {
    auto w = static_cast<long long>(v);
    // GMP's long is 64-bit on the supported platforms; go through text for
    // anything wider to stay exact.
    if constexpr (sizeof(long) >= sizeof(long long)) {
      z = static_cast<long>(w);
    } else {
      z = mpz_class(std::to_string(w));
    }
  } else {
    auto w = static_cast<unsigned long long>(v);
    if constexpr (sizeof(unsigned long) >= sizeof(unsigned long long)) {
      z = static_cast<unsigned long>(w);
    } else {
      z = mpz_class(std::to_string(w));
    }
  }
  return Rat(mpq_class(z));
}

}  // namespace lib::math::big
