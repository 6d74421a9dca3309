// Decimal: an exact decimal number with a 96-bit unsigned magnitude, a sign and a
// scale (digits after the point) from 0 to 28. The scale is part of the value:
// 1.50 and 1.5 are different contents that compare equal.
// A plain value type: no allocation, safe to copy and use from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

struct Decimal {
  std::uint64_t lo = 0;   // low 64 bits of the magnitude
  std::uint32_t hi = 0;   // high 32 bits of the magnitude
  std::uint8_t scale = 0; // 0..28
  bool negative = false;  // a zero may carry either sign; it still equals zero
};

inline constexpr int kDecimalMaxScale = 28;

// Construction and inspection.
Decimal decimal_from_int(std::int64_t v);
Decimal decimal_from_parts(unsigned __int128 magnitude, std::uint8_t scale, bool negative);
unsigned __int128 decimal_magnitude(const Decimal& d);
bool decimal_is_zero(const Decimal& d);

// Text. `decimal_parse_plain` reads "[-+]digits[.digits]"; `decimal_parse_scientific`
// also takes an exponent ("1.5e3"). Neither accepts blanks, hex, "inf" or "nan".
std::optional<Decimal> decimal_parse_plain(std::string_view text);
std::optional<Decimal> decimal_parse_scientific(std::string_view text);
// Plain first, then scientific.
std::optional<Decimal> decimal_parse(std::string_view text);
// "-" when negative and not zero, the digits, and "." with exactly `scale` digits.
std::string decimal_to_text(const Decimal& d);

// Floats. `decimal_from_double` refuses NaN, infinities and magnitudes beyond 96 bits.
std::optional<Decimal> decimal_from_double(double v);
double decimal_to_double(const Decimal& d);
// The integer part when it fits a signed 64-bit integer.
std::optional<std::int64_t> decimal_to_int(const Decimal& d);

// Exact comparison: scale does not matter (1.0 == 1.00).
std::strong_ordering decimal_compare(const Decimal& a, const Decimal& b);
bool decimal_equal(const Decimal& a, const Decimal& b);

// Arithmetic. None when the integer part of the result does not fit 96 bits, or on
// division (and remainder) by zero. Results that need more than 28 places, or more
// digits than 96 bits hold, are rounded half to even.
std::optional<Decimal> decimal_add(const Decimal& a, const Decimal& b);
std::optional<Decimal> decimal_sub(const Decimal& a, const Decimal& b);
std::optional<Decimal> decimal_mul(const Decimal& a, const Decimal& b);
std::optional<Decimal> decimal_div(const Decimal& a, const Decimal& b);
std::optional<Decimal> decimal_rem(const Decimal& a, const Decimal& b);
Decimal decimal_negate(const Decimal& d);

}  // namespace kx
