/*
 * Pins the behaviour of a decimal type made of a 96-bit magnitude, a scale of up to 28 places and
 * a sign. Most tests go through text: operands are parsed, an operation runs and the result is
 * written back, so value and scale are checked together. A result that does not fit comes back as
 * an empty optional, which the tables spell "none". Because the arithmetic tests depend on parsing
 * and writing, look at failures in those tests first.
 */
#include "engine/values/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {
namespace decimal_test {

constexpr std::string_view kMax = "79228162514264337593543950335";  // 2^96 - 1

// Parses an operand that is expected to be good. A text that does not parse fails the test but
// yields a default Decimal, so the remaining cases still run.
Decimal dec(std::string_view text) {
  const auto d = decimal_parse(text);
  EXPECT_TRUE(d.has_value()) << "does not parse: " << text;
  return d.value_or(Decimal{});
}

// Turns an empty optional into "none", so one table column can hold both values and failures.
std::string show(const std::optional<Decimal>& d) { return d ? decimal_to_text(*d) : "none"; }

struct TextCase {
  std::string_view input;
  std::string_view expected;  // decimal_to_text of the result, or "none"
};

// The scale is the number of digits written after the point, trailing zeros included. Rounding
// looks at all the dropped digits: an exact tie ending in 25 goes to the even 2, while 250001 lies
// past the tie and gives 3.
TEST(DecimalParse, PlainFormKeepsTheWrittenScale) {
  const std::vector<TextCase> cases = {
      {"0", "0"},
      {"-3", "-3"},
      {"+5", "5"},
      {"12.50", "12.50"},
      {".5", "0.5"},
      {"1.", "1"},
      {"0000012", "12"},
      {"1234567890123456789", "1234567890123456789"},  // 19 digits: one full 64-bit chunk
      {"-0.12345678901234567890", "-0.12345678901234567890"},
      {"1_000", "1000"},
      {"1__0", "10"},
      {"1_000.000_1", "1000.0001"},
      {"-0.00", "0.00"},
      {kMax, kMax},
      {"-7.9228162514264337593543950335", "-7.9228162514264337593543950335"},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
      // Beyond 28 places: rounded half to even at 28.
      {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
      {"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
      {"0.000000000000000000000000000250001", "0.0000000000000000000000000003"},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000123",
       "0.0000000000000000000000000000"},
      // More digits than 96 bits hold: fewer places, half to even.
      {"9.9999999999999999999999999999", "10.000000000000000000000000000"},
      {"79228162514264337593543950335.4", kMax},
      // The integer part does not fit.
      {"79228162514264337593543950336", "none"},
      {"79228162514264337593543950335.5", "none"},
      {"123456789012345678901234567890", "none"},
  };
  // kMax followed by .4 rounds down and fits. With .5 the tie goes to the even neighbour, which is
  // 2^96 and no longer fits.
  for (const auto& c : cases) {
    EXPECT_EQ(show(decimal_parse_plain(c.input)), c.expected) << c.input;
  }
  EXPECT_EQ(dec("12.50").scale, 2);
  EXPECT_EQ(dec("1.").scale, 0);
}

// An underscore is refused at either end of a run of digits, though a double one inside a run is
// accepted by the test above. Exponents belong to the scientific form.
TEST(DecimalParse, PlainFormRejectsOtherSpellings) {
  const std::vector<std::string_view> rejected = {
      "",    "-",   "+",    ".",    "abc",  " 1",  "1 ",   "1\t", "1..2", "1.2.3", "_1",    "1_",
      "1_.5", "1._5", "--1", "+-1", "1,000", "0x10", "0X1F", "inf", "-inf", "nan",   "1e3",   "١٢",
  };
  for (const auto text : rejected) {
    EXPECT_FALSE(decimal_parse_plain(text).has_value()) << "[" << text << "]";
  }
}

// The exponent is taken off the scale: 1.50e1 has scale 2 - 1 = 1 and reads 15.0. Where that would
// go below zero, zeros are appended instead, so 1.5e3 becomes 1500 with scale 0.
TEST(DecimalParse, ScientificFormMovesThePoint) {
  const std::vector<TextCase> cases = {
      {"1e3", "1000"},
      {"1.5e3", "1500"},
      {"1.50e1", "15.0"},
      {"1E-2", "0.01"},
      {"-2.5e+2", "-250"},
      {"1.e2", "100"},
      {"1_000e-3", "1.000"},
      {"123456789012345678901234567890e-5", "1234567890123456789012345.6789"},
      {"1e28", "10000000000000000000000000000"},
      {"0e999", "0"},
      {"0.000e2", "0.0"},
      {"1.5e-28", "0.0000000000000000000000000002"},
      {"2.5e-28", "0.0000000000000000000000000002"},
      {"1e-29", "0.0000000000000000000000000000"},
      {"1e-99999999999999999999", "0.0000000000000000000000000000"},
      {"1e29", "none"},
      {"1e99999999999999999999", "none"},
  };
  // An exponent too large for 64 bits is still well formed: the negative one rounds to zero at 28
  // places, the positive one overflows to "none". A zero mantissa does not overflow, even at e999.
  for (const auto& c : cases) {
    EXPECT_EQ(show(decimal_parse_scientific(c.input)), c.expected) << c.input;
  }
  EXPECT_EQ(dec("1.50e1").scale, 1);
}

// The exponent is mandatory here, so "12" is refused, which is why the combined parser has to try
// both forms.
TEST(DecimalParse, ScientificFormRejectsBrokenExponents) {
  const std::vector<std::string_view> rejected = {
      "12", "e3", "1e", "1e+", "1e-", "1.5e3.1", "1e3x", "1_e3", "1e_3", ".e1", "1e 3", "1 e3", "0x1p3", "1e3 ",
  };
  for (const auto text : rejected) {
    EXPECT_FALSE(decimal_parse_scientific(text).has_value()) << "[" << text << "]";
  }
}

TEST(DecimalParse, ParseTriesPlainThenScientific) {
  EXPECT_EQ(show(decimal_parse("12.50")), "12.50");
  EXPECT_EQ(show(decimal_parse("1e3")), "1000");
  EXPECT_EQ(show(decimal_parse("abc")), "none");
  EXPECT_EQ(show(decimal_parse("")), "none");
}

TEST(DecimalText, WritesExactlyScaleDigits) {
  // Built by a shift because an integer literal cannot be this wide.
  const unsigned __int128 max96 = (static_cast<unsigned __int128>(1) << 96) - 1;
  struct Case {
    unsigned __int128 magnitude;
    std::uint8_t scale;
    bool negative;
    std::string_view expected;
  };
  // The magnitude is padded with leading zeros up to the scale, so 5 at scale 2 reads 0.05. The
  // last row is 2^64, the first magnitude that needs more than one 64-bit word.
  const std::vector<Case> cases = {
      {0, 0, false, "0"},
      {0, 3, true, "0.000"},
      {5, 2, true, "-0.05"},
      {1234, 0, false, "1234"},
      {1, 28, false, "0.0000000000000000000000000001"},
      {max96, 0, false, kMax},
      {max96, 28, true, "-7.9228162514264337593543950335"},
      {static_cast<unsigned __int128>(std::numeric_limits<std::uint64_t>::max()) + 1, 10, false,
       "1844674407.3709551616"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimal_to_text(decimal_from_parts(c.magnitude, c.scale, c.negative)), c.expected);
  }
}

TEST(DecimalText, EveryDigitCountReadsBackAndFitsTheCharBound) {
  const std::string digits = "71098765432109876543210987654";  // 29 digits, below 2^96
  // Prefixes of 1 to 29 digits cover every length a 96-bit magnitude can have.
  for (std::size_t count = 1; count <= digits.size(); ++count) {
    // The third text has exactly 28 places: count 3 gives 25 zeros and then 710. The cap matters
    // at count 29, where the unsigned 28 - 29 would wrap to a huge length.
    for (const std::string& text : {digits.substr(0, count), "-" + digits.substr(0, count),
                                   "0." + std::string(28 - std::min<std::size_t>(count, 28), '0') +
                                       digits.substr(0, std::min<std::size_t>(count, 28))}) {
      const Decimal d = dec(text);
      char buf[kDecimalTextMax];
      // The end of the text comes from the return value, not from a terminating NUL.
      const std::string written(buf, decimal_to_chars(d, buf));
      EXPECT_EQ(written, text);
      EXPECT_EQ(decimal_to_text(d), text);
    }
  }
}

// The minimum has no positive counterpart in 64 bits, so its magnitude cannot be had by negating
// the signed value.
TEST(DecimalText, FromIntCoversTheWholeRange) {
  EXPECT_EQ(decimal_to_text(decimal_from_int(0)), "0");
  EXPECT_EQ(decimal_to_text(decimal_from_int(-42)), "-42");
  EXPECT_EQ(decimal_to_text(decimal_from_int(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(decimal_to_text(decimal_from_int(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
}

TEST(DecimalCompare, IgnoresScaleAndTheSignOfZero) {
  struct Case {
    std::string_view a, b;
    int expected;
  };
  // Bringing kMax to scale 28 would take 57 digits, more than 128 bits hold, so the row that pairs
  // it with a 28-place number cannot be decided by simply scaling up in that width.
  const std::vector<Case> cases = {
      {"1.0", "1.00", 0},
      {"1", "1.0000000000000000000000000000", 0},
      {"-0", "0.000", 0},
      {"0.1", "0.09", 1},
      {"-1", "-2", 1},
      {"-1", "1", -1},
      {"-1.5", "-1.50", 0},
      {kMax, "7.9228162514264337593543950335", 1},
      {"0.0000000000000000000000000001", "0", 1},
      {"-0.0000000000000000000000000001", "0", -1},
      {"79228162514264337593543950334", kMax, -1},
  };
  for (const auto& c : cases) {
    const auto order = decimal_compare(dec(c.a), dec(c.b));
    // The order is reduced to -1, 0 or 1 so that it can be compared with the table.
    const int got = order < 0 ? -1 : (order > 0 ? 1 : 0);
    EXPECT_EQ(got, c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(decimal_equal(dec(c.a), dec(c.b)), c.expected == 0) << c.a << " vs " << c.b;
  }
}

// Parsing keeps the minus of a zero and the conversion to double passes it on, but text and
// equality ignore it.
TEST(DecimalText, NegativeZeroIsZero) {
  const Decimal z = dec("-0.00");
  EXPECT_TRUE(z.negative);
  EXPECT_TRUE(decimal_is_zero(z));
  EXPECT_EQ(decimal_to_text(z), "0.00");
  EXPECT_TRUE(decimal_equal(z, decimal_from_int(0)));
  EXPECT_TRUE(std::signbit(decimal_to_double(z)));
  EXPECT_EQ(decimal_to_text(decimal_negate(decimal_from_int(0))), "0");
  // Arithmetic never produces a signed zero.
  EXPECT_FALSE(decimal_add(dec("-1.5"), dec("1.5"))->negative);
  EXPECT_FALSE(decimal_mul(dec("-3"), dec("0"))->negative);
  EXPECT_FALSE(decimal_rem(dec("-4"), dec("2"))->negative);
}

// The name table in check is indexed by these values, so both must keep the same order.
enum class Op { Add, Sub, Mul, Div, Rem };

struct ArithCase {
  Op op;
  std::string_view a, b;
  std::string_view expected;  // text of the result, or "none"
};

// There is no default label, so a compiler can warn about an operation that is not handled.
std::optional<Decimal> apply(Op op, const Decimal& a, const Decimal& b) {
  switch (op) {
    case Op::Add: return decimal_add(a, b);
    case Op::Sub: return decimal_sub(a, b);
    case Op::Mul: return decimal_mul(a, b);
    case Op::Div: return decimal_div(a, b);
    case Op::Rem: return decimal_rem(a, b);
  }
  return std::nullopt;
}

// Operands are given as text so that their scale is part of the input: 3.00 and 3 are different
// cases.
void check(const std::vector<ArithCase>& cases) {
  static constexpr const char* kNames[] = {"+", "-", "*", "/", "%"};
  for (const auto& c : cases) {
    EXPECT_EQ(show(apply(c.op, dec(c.a), dec(c.b))), c.expected)
        << c.a << " " << kNames[static_cast<int>(c.op)] << " " << c.b;
  }
}

// The operand with fewer places is raised to the other's scale, so 1 + 0.10 reads 1.10 and 0.1 +
// -0.1 keeps one place as 0.0.
TEST(DecimalArithmetic, SumTakesTheLargerScale) {
  // Near the limit the fraction is rounded away, half to even: a value ending in 334 plus 0.5
  // stays at 334, and one ending in 333 plus 0.5 rises to 334.
  check({
      {Op::Add, "1.1", "2.25", "3.35"},
      {Op::Add, "1", "0.10", "1.10"},
      {Op::Add, "0.1", "-0.1", "0.0"},
      {Op::Add, "-1.25", "-1.25", "-2.50"},
      {Op::Sub, "5", "7.5", "-2.5"},
      {Op::Sub, "-1", "-1", "0"},
      {Op::Sub, "1", "0.0000000000000000000000000001", "0.9999999999999999999999999999"},
      // 96 bits at 28 places is too long: one place fewer, half to even.
      {Op::Add, "7.9228162514264337593543950335", "0.0000000000000000000000000001", "7.922816251426433759354395034"},
      {Op::Add, kMax, "0.4", kMax},
      {Op::Add, "79228162514264337593543950334", "0.5", "79228162514264337593543950334"},
      {Op::Add, "79228162514264337593543950333", "0.5", "79228162514264337593543950334"},
  });
}

// Scales add up, so 1.5 times 2 has scale 1 + 0 and reads 3.0. Two 96-bit magnitudes can multiply
// to 192 bits, so places are dropped until the product fits both 96 bits and 28 places.
TEST(DecimalArithmetic, ProductTakesTheSumOfScalesRoundedHalfEven) {
  // 3.33...3 times 3 is 9.99...9 with 29 digits, which passes 2^96. One place is dropped and the
  // rounding carries, giving 10 with 27 places.
  check({
      {Op::Mul, "1.5", "2", "3.0"},
      {Op::Mul, "0.1", "0.1", "0.01"},
      {Op::Mul, "-2", "3.00", "-6.00"},
      {Op::Mul, "-2", "-3", "6"},
      // Halves at the 96-bit limit: ...167.5 rounds to even 168, ...166.5 to 166.
      {Op::Mul, kMax, "0.5", "39614081257132168796771975168"},
      {Op::Mul, "79228162514264337593543950334", "0.5", "39614081257132168796771975167"},
      {Op::Mul, "79228162514264337593543950333", "0.5", "39614081257132168796771975166"},
      {Op::Mul, kMax, "0.1", "7922816251426433759354395033.5"},
      // Large products keep as many places as fit.
      {Op::Mul, "1234567890123456789.123456789", "9876543210.987654321", "12193263113702179523593964322"},
      {Op::Mul, "7.9228162514264337593543950335", "7.9228162514264337593543950335", "62.771017353866807638357894230"},
      {Op::Mul, "1.0000000000000000000000000001", "1.0000000000000000000000000001", "1.0000000000000000000000000002"},
      {Op::Mul, "3.3333333333333333333333333333", "3", "10.000000000000000000000000000"},
      // Beyond 28 places.
      {Op::Mul, "0.0000000000000001", "0.0000000000000001", "0.0000000000000000000000000000"},
      {Op::Mul, "0.00000000000001", "0.000000000000015", "0.0000000000000000000000000002"},
      {Op::Mul, "0.00000000000001", "0.000000000000025", "0.0000000000000000000000000002"},
  });
}

// An exact quotient stops at the digits it needs, but keeps at least the dividend's scale minus
// the divisor's: 12.0000 / 0.02 has 4 - 2 = 2 places and reads 600.00. An inexact one is filled up
// to 28 places or 96 bits, so 100 / 3 has 27 places.
TEST(DecimalArithmetic, QuotientCarriesAsManyPlacesAsFit) {
  check({
      {Op::Div, "1", "3", "0.3333333333333333333333333333"},
      {Op::Div, "2", "3", "0.6666666666666666666666666667"},
      {Op::Div, "1", "-3", "-0.3333333333333333333333333333"},
      {Op::Div, "100", "3", "33.333333333333333333333333333"},
      {Op::Div, "10", "4", "2.5"},
      {Op::Div, "1", "32", "0.03125"},
      {Op::Div, "6", "2", "3"},
      {Op::Div, "-7", "2", "-3.5"},
      {Op::Div, "1.00", "1", "1.00"},
      {Op::Div, "12.0000", "0.02", "600.00"},
      {Op::Div, "10", "0.25", "40"},
      {Op::Div, "0.000", "5.0", "0.00"},
      {Op::Div, kMax, "3", "26409387504754779197847983445"},
      {Op::Div, kMax, "10", "7922816251426433759354395033.5"},
      {Op::Div, "7.9228162514264337593543950335", "0.0000000000000000000000000001", kMax},
      // Ties at the 28th place go to the even digit.
      {Op::Div, "0.0000000000000000000000000001", "2", "0.0000000000000000000000000000"},
      {Op::Div, "0.0000000000000000000000000003", "2", "0.0000000000000000000000000002"},
      {Op::Div, "1", kMax, "0.0000000000000000000000000000"},
  });
}

// The quotient is truncated toward zero: -7 % 2 is -7 - 2 * -3 = -1, and the divisor's sign has no
// effect. The result takes the larger scale of the two, so 4.0 % 2 reads 0.0.
TEST(DecimalArithmetic, RemainderHasTheDividendsSign) {
  // In the last row the quotient is far too large for a Decimal while the remainder fits, so the
  // remainder cannot be computed by way of decimal_div.
  check({
      {Op::Rem, "7", "2", "1"},
      {Op::Rem, "-7", "2", "-1"},
      {Op::Rem, "7", "-2", "1"},
      {Op::Rem, "-7", "-2", "-1"},
      {Op::Rem, "7.5", "2", "1.5"},
      {Op::Rem, "1", "0.3", "0.1"},
      {Op::Rem, "-0.5", "1", "-0.5"},
      {Op::Rem, "4.0", "2", "0.0"},
      {Op::Rem, "0.0000000000000000000000000007", "-0.0000000000000000000000000003",
       "0.0000000000000000000000000001"},
      {Op::Rem, kMax, "0.7", "0.0"},
      {Op::Rem, kMax, "0.0000000000000000000000000011", "0.0000000000000000000000000008"},
  });
}

// Dropping places cannot help once the rounded integer part passes kMax. Dividing kMax by a number
// just below 1 adds about 8 and is already too much. A zero divisor gives "none" whatever its
// scale or sign.
TEST(DecimalArithmetic, OverflowAndZeroDivisorGiveNone) {
  check({
      {Op::Add, kMax, "1", "none"},
      {Op::Add, kMax, "0.5", "none"},
      {Op::Sub, "-79228162514264337593543950335", "1", "none"},
      {Op::Mul, kMax, "2", "none"},
      {Op::Mul, "10000000000000000", "10000000000000000", "none"},
      {Op::Div, kMax, "0.1", "none"},
      {Op::Div, kMax, "0.9999999999999999999999999999", "none"},
      {Op::Div, "5", "0.00", "none"},
      {Op::Div, "0", "0", "none"},
      {Op::Rem, "5", "0.00", "none"},
      {Op::Rem, "5", "-0", "none"},
  });
}

// The conversion uses the shortest digits that identify the double, not its exact binary value, so
// 0.1 gives 0.1. Those digits are then rounded to 28 places, which turns 1.5e-28 into 2e-28.
TEST(DecimalDouble, FromDoubleTakesTheShortestDigits) {
  struct Case {
    double value;
    std::string_view expected;
  };
  // For 7.336503671167898e+17 the digits are padded with zeros to end in 800, although doubles of
  // that size are multiples of 128 and the stored value differs slightly.
  const std::vector<Case> cases = {
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {100.0, "100"},
      {0.30000000000000004, "0.30000000000000004"},
      {123456789.123, "123456789.123"},
      {1e22, "10000000000000000000000"},
      {7.336503671167898e+17, "733650367116789800"},
      {1e-7, "0.0000001"},
      {1.5e-28, "0.0000000000000000000000000002"},
      {1e-30, "0.0000000000000000000000000000"},
      {7.922816251426433e+28, "79228162514264330000000000000"},
      {std::numeric_limits<double>::quiet_NaN(), "none"},
      {std::numeric_limits<double>::infinity(), "none"},
      {-std::numeric_limits<double>::infinity(), "none"},
      {1e29, "none"},
      {79228162514264337593543950336.0, "none"},  // 2^96
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(decimal_from_double(c.value)), c.expected) << c.value;
  }
  // The fields are checked directly because the text of a negative zero has no sign.
  const auto neg_zero = decimal_from_double(-0.0);
  ASSERT_TRUE(neg_zero.has_value());
  EXPECT_TRUE(decimal_is_zero(*neg_zero));
  EXPECT_TRUE(neg_zero->negative);
  EXPECT_TRUE(decimal_equal(*decimal_from_double(0.1), dec("0.1")));
}

// The result is the double nearest to the decimal, with ties to even. 9007199254740993 is 2^53 +
// 1, halfway between two doubles, and goes down to ...992, while ...995 goes up to ...996.
TEST(DecimalDouble, ToDoubleRoundsCorrectly) {
  struct Case {
    std::string_view text;
    double expected;
  };
  const std::vector<Case> cases = {
      {"0.1", 0.1},
      {"1.50", 1.5},
      {"-2.5", -2.5},
      {"0.0000000000000000000000000001", 1e-28},
      {kMax, 79228162514264337593543950336.0},
      {"-7.9228162514264337593543950335", -7.9228162514264337593543950335},
      {"9007199254740993", 9007199254740992.0},  // tie: to even
      {"9007199254740995", 9007199254740996.0},
      {"123456789012345678901234567.8", 1.2345678901234568e26},
      {"0.3333333333333333333333333333", 1.0 / 3.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimal_to_double(dec(c.text)), c.expected) << c.text;
  }
}

// Shortest digits lead back to the same double as long as none are lost at 28 places. The samples
// stay within that: 4.9e-24 needs 25 places. The comparison is exact, without a tolerance.
TEST(DecimalDouble, RoundTripKeepsTheDouble) {
  const std::vector<double> values = {0.1,    -0.2,         1.0 / 3.0, 2.0 / 3.0, 1e-20, 123.456,
                                      1e25,   -9.87654321e-5, 4.9e-24, 4.35,      0.7,   7.922816251426433e+28,
                                      1.1e-13, 6.02214076e23};
  for (const double v : values) {
    const auto d = decimal_from_double(v);
    ASSERT_TRUE(d.has_value()) << v;
    EXPECT_EQ(decimal_to_double(*d), v) << v;
  }
}

// The fraction is cut before the range is checked, so 9223372036854775807.9 still fits. The range
// is not symmetric: ...808 is accepted only with a minus.
TEST(DecimalConvert, ToIntTruncatesWithin64Bits) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"2.9", 2},
      {"-2.9", -2},
      {"0.5", 0},
      {"9223372036854775807.9", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", std::nullopt},
      {kMax, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimal_to_int(dec(c.text)), c.expected) << c.text;
  }
}

// The half modes weigh all the dropped digits: 2.345 is an exact tie and goes to the even 2.34,
// while 2.3451 gives 2.35. Floor and Ceiling depend on the sign, so -2.1 floors to -3 and -2.9 has
// the ceiling -2.
TEST(DecimalConvert, RoundToPlacesInEachMode) {
  using R = DecimalRounding;
  struct Case {
    std::string_view text;
    int places;
    R mode;
    std::string_view expected;
  };
  // The number of places may lie outside the scale range: 40 leaves the value as it is, and -3 is
  // accepted as well.
  const std::vector<Case> cases = {
      {"2.345", 2, R::HalfAwayFromZero, "2.35"},
      {"-2.345", 2, R::HalfAwayFromZero, "-2.35"},
      {"2.3449", 2, R::HalfAwayFromZero, "2.34"},
      {"2.345", 2, R::HalfEven, "2.34"},
      {"2.355", 2, R::HalfEven, "2.36"},
      {"2.3451", 2, R::HalfEven, "2.35"},
      {"1.5", 3, R::HalfAwayFromZero, "1.5"},  // the scale is never raised
      {"2.7", 0, R::TowardZero, "2"},
      {"-2.7", 0, R::TowardZero, "-2"},
      {"-2.1", 0, R::Floor, "-3"},
      {"2.9", 0, R::Floor, "2"},
      {"2.1", 0, R::Ceiling, "3"},
      {"-2.9", 0, R::Ceiling, "-2"},
      {"-2.0", 0, R::Floor, "-2"},
      {"-0.004", 2, R::HalfAwayFromZero, "0.00"},
      {"7.9228162514264337593543950335", 0, R::HalfEven, "8"},
      {"0.12345", 40, R::HalfEven, "0.12345"},
      {"0.5", -3, R::HalfEven, "0"},
  };
  for (const auto& c : cases) {
    const Decimal r = decimal_round(dec(c.text), c.places, c.mode);
    EXPECT_EQ(decimal_to_text(r), c.expected) << c.text << " to " << c.places;
  }
  // The text comparison above cannot see the sign of a zero, so the flag is read here.
  EXPECT_FALSE(decimal_round(dec("-0.004"), 2, R::HalfAwayFromZero).negative);
  EXPECT_EQ(decimal_to_text(decimal_abs(dec("-1.50"))), "1.50");
}

}  // namespace
}  // namespace kx
