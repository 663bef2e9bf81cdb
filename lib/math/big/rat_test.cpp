/*
 * Checks the rational type's text form, its conversions from numbers and text, its in-place
 * arithmetic, chained division and integer extraction. Exact results are compared through value(),
 * while the effect of the digit precision shows in String(). That precision is process-wide state,
 * so tests that need six decimals hold a Precision object for their whole body. The
 * default-precision test depends on the others putting the old setting back.
 */
#include "lib/math/big/rat.hpp"

#include <gtest/gtest.h>

namespace lib::math::big {
namespace {

// Runs a test body with a given digit precision and restores the old one.
class Precision {
 public:
  // old_ is initialised before the body runs, so it captures the setting in force before p
  // replaces it.
  explicit Precision(int p) : old_(DigitPrecision()) { SetDigitPrecision(p); }
  // Runs on every exit from the scope, including the early return of a failed ASSERT.
  ~Precision() { SetDigitPrecision(old_); }

 private:
  int old_;
};

TEST(Rat, TextFormRoundsAtOneMorePlaceThenCuts) {
  Precision p(6);
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"100/3", "33.333333"}, {"1/3", "0.333333"},   {"50", "50"},
      {"1/8", "0.125"},       {"200/3", "66.666666"}, {"2/3", "0.666666"},
      {"-1/3", "-0.333333"},  {"-1/8", "-0.125"},     {"12345675/100000000", "0.123456"},
      {"1999999999/1000000000", "2"},  // rounding at seven places carries into the integer part
      {"7/2", "3.5"},         {"0", "0"},             {"-5", "-5"},
  };
  for (const auto& c : cases) {
    auto r = toRat(c.in);
    // An assertion that stops the test, because the next line dereferences r.
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(r->String(), c.want) << c.in;
  }
}

// Holds no Precision object on purpose of the check: it must see the process default.
TEST(Rat, DefaultPrecisionIsEight) {
  EXPECT_EQ(DigitPrecision(), 8);
  EXPECT_EQ(toRat("1/3")->String(), "0.33333333");
}

TEST(Rat, ToRatFromEveryKindOfValue) {
  EXPECT_EQ(toRat(42)->value(), 42);
  // Needs more than 32 bits, so a narrowing conversion would show.
  EXPECT_EQ(toRat(std::int64_t{-9000000000})->value(), mpq_class(mpz_class("-9000000000")));
  // The largest unsigned 64-bit value, which a conversion through a signed type would turn into
  // -1.
  EXPECT_EQ(toRat(std::uint64_t{18446744073709551615ull})->value(), mpq_class(mpz_class("18446744073709551615")));
  // An 8-bit integer must convert as a number, not as a character.
  EXPECT_EQ(toRat(std::uint8_t{200})->value(), 200);
  EXPECT_EQ(toRat(0.5f)->value(), mpq_class(1, 2));
  EXPECT_EQ(toRat(0.1)->value(), mpq_class(0.1));  // the exact binary value, not 1/10
  EXPECT_NE(toRat(0.1)->value(), mpq_class(1, 10));
  mpz_class big("123456789012345678901234567890");
  EXPECT_EQ(toRat(big)->value(), mpq_class(big));
  // The casts select the pointer overloads; a bare nullptr would not say which one is meant.
  EXPECT_EQ(toRat(static_cast<const mpz_class*>(nullptr))->value(), 0);
  EXPECT_EQ(toRat(static_cast<const Rat*>(nullptr))->value(), 0);
  EXPECT_EQ(toRat(std::optional<Rat>{})->value(), 0);
  // The bytes are read as the text "3/4", not as a binary number.
  std::vector<std::uint8_t> bytes{'3', '/', '4'};
  EXPECT_EQ(toRat(bytes)->value(), mpq_class(3, 4));

  // An empty want means the text must be refused. "1e99999999" fails on the length of its
  // exponent, before any power of ten is computed.
  struct Case {
    const char* in;
    std::optional<mpq_class> want;
  } cases[] = {
      {"1_000", mpq_class(1000)},  {"", mpq_class(0)},          {"0", mpq_class(0)},
      {"_", mpq_class(0)},         {"-12", mpq_class(-12)},     {"1.25", mpq_class(5, 4)},
      {"-.5", mpq_class(-1, 2)},   {"1.5e2", mpq_class(150)},   {"25E-2", mpq_class(1, 4)},
      {"6/4", mpq_class(3, 2)},    {"-2/3", mpq_class(-2, 3)},  {"word", std::nullopt},
      {"1/0", std::nullopt},       {"1.2.3", std::nullopt},     {"1/-2", std::nullopt},
      {"e5", std::nullopt},        {"1e", std::nullopt},        {"1e99999999", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = toRat(c.in);
    // Comparing presence first means want is dereferenced below only when it holds a value.
    ASSERT_EQ(r.has_value(), c.want.has_value()) << c.in;
    if (r) {
      EXPECT_EQ(r->value(), *c.want) << c.in;
    }
  }
}

TEST(Rat, ConversionMakesANewValue) {
  Rat a(mpq_class(1, 2));
  auto b = toRat(a);
  b->Add(1);
  EXPECT_EQ(a.value(), mpq_class(1, 2));
  EXPECT_EQ(b->value(), mpq_class(3, 2));
}

TEST(Rat, ArithmeticInPlace) {
  Precision p(6);
  Rat r(mpq_class(1, 3));
  // The returned pointer is the object itself, which is what allows calls to be chained.
  EXPECT_EQ(r.Add("1/3"), &r);
  EXPECT_EQ(r.value(), mpq_class(2, 3));  // sums stay exact
  EXPECT_EQ(r.Sub(1), &r);
  EXPECT_EQ(r.value(), mpq_class(-1, 3));
  EXPECT_EQ(r.Add("nonsense"), &r);  // unreadable value: unchanged
  EXPECT_EQ(r.value(), mpq_class(-1, 3));

  Rat m(mpq_class(1, 3));
  EXPECT_EQ(m.Mul(1), &m);
  EXPECT_EQ(m.value(), mpq_class(333333, 1000000));  // cut to six decimals
  // Unlike Add, Mul reports an unreadable value with nullptr; both leave the number as it was.
  EXPECT_EQ(m.Mul("x"), nullptr);
  EXPECT_EQ(m.value(), mpq_class(333333, 1000000));

  Rat q(mpq_class(1));
  EXPECT_EQ(q.Quo(0), nullptr);
  EXPECT_EQ(q.value(), 1);
  EXPECT_EQ(q.Quo("x"), nullptr);
  EXPECT_EQ(q.Quo(3), &q);
  EXPECT_EQ(q.String(), "0.333333");
  // width / total, then * 100, is cut twice
  EXPECT_EQ(q.Mul(100)->String(), "33.3333");
}

TEST(Rat, QuoRat) {
  Precision p(6);
  EXPECT_FALSE(QuoRat());
  EXPECT_FALSE(QuoRat(1, 0));
  EXPECT_FALSE(QuoRat("x", 2));
  // A divisor that fails to convert empties the whole result, just as a zero one does.
  EXPECT_FALSE(QuoRat(1, "x"));
  EXPECT_EQ(QuoRat(1, 3)->String(), "0.333333");
  // Divides from left to right: 100 / 2 = 50, then 50 / 5 = 10.
  EXPECT_EQ(QuoRat(100, 2, 5)->String(), "10");
  // A single value is only converted, so no division cuts it.
  EXPECT_EQ(QuoRat(7)->value(), 7);
}

TEST(Rat, Int64) {
  Precision p(6);
  EXPECT_EQ(toRat("7/2")->Int64(), 3);
  // Truncates towards zero; rounding down would give -4.
  EXPECT_EQ(toRat("-7/2")->Int64(), -3);
  EXPECT_EQ(toRat("1/3")->Int64(), 0);
  EXPECT_EQ(Int64(static_cast<const Rat*>(nullptr)), 0);
  EXPECT_EQ(Int64(std::optional<Rat>{}), 0);
  EXPECT_EQ(toRat("99999999999999999999")->Int64(), 0);  // does not fit
  EXPECT_EQ(String(std::optional<Rat>{}), "0");
}

}  // namespace
}  // namespace lib::math::big
