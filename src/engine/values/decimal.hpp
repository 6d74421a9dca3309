// Decimal: an exact decimal number with a 96-bit unsigned magnitude, a sign and a
// scale (digits after the point) from 0 to 28. The scale is part of the value:
// 1.50 and 1.5 are different contents that compare equal.
// A plain value type: no allocation, safe to copy and use from any thread.
#pragma once

#include <compare>
#include <cstddef>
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

// Construction and inspection. `decimal_from_parts` expects a magnitude below 2^96
// and a scale of at most 28.
Decimal decimal_from_int(std::int64_t v);
Decimal decimal_from_parts(unsigned __int128 magnitude, std::uint8_t scale, bool negative);
unsigned __int128 decimal_magnitude(const Decimal& d);
bool decimal_is_zero(const Decimal& d);

// Text. `decimal_parse_plain` reads "[-+]digits[.digits]": a leading or trailing "."
// is allowed, "_" is ignored between two digits ("1_000"). `decimal_parse_scientific`
// reads that form followed by "e" or "E" and a signed exponent ("1.5e3", "2E-02").
// Neither accepts blanks, hex, "inf" or "nan". The scale written is kept ("1.50" has
// scale 2); digits beyond 28 places, or more digits than 96 bits hold, are rounded
// half to even ("0.00000000000000000000000000015" gives 28 places ending in 2).
// None when the integer part does not fit 96 bits.
std::optional<Decimal> decimal_parse_plain(std::string_view text);
std::optional<Decimal> decimal_parse_scientific(std::string_view text);
// Plain first, then scientific.
std::optional<Decimal> decimal_parse(std::string_view text);
// "-" when negative and not zero, the digits, and "." with exactly `scale` digits.
std::string decimal_to_text(const Decimal& d);
// The same text written at `out`, which has room for kDecimalTextMax bytes; returns
// the end of what was written. No allocation.
inline constexpr std::size_t kDecimalTextMax = 32;
char* decimal_to_chars(const Decimal& d, char* out);

// Floats. `decimal_from_double` takes the shortest digits that read back as `v`
// (0.1 gives 0.1 exactly, 100.0 gives 100) and refuses NaN, infinities and
// magnitudes beyond 96 bits; below 28 places it rounds half to even (1e-30 gives 0).
// `decimal_to_double` gives the nearest double; a negative zero gives -0.0.
std::optional<Decimal> decimal_from_double(double v);
double decimal_to_double(const Decimal& d);
// The integer part (truncated toward zero) when it fits a signed 64-bit integer.
std::optional<std::int64_t> decimal_to_int(const Decimal& d);

// Exact comparison: scale and the sign of zero do not matter (1.0 == 1.00, -0 == 0).
std::strong_ordering decimal_compare(const Decimal& a, const Decimal& b);
bool decimal_equal(const Decimal& a, const Decimal& b);

// Arithmetic. None when the integer part of the result does not fit 96 bits, or on
// division (and remainder) by zero. Results that need more than 28 places, or more
// digits than 96 bits hold, are rounded half to even. A sum takes the larger scale,
// a product the sum of the scales. A quotient keeps the scale a.scale - b.scale (at
// least 0) when that is exact (6 / 2 = 3, 1.00 / 1 = 1.00), takes the fewest places
// that are exact (1 / 4 = 0.25), and otherwise as many places as fit, at most 28
// (1 / 3 = 0.3333333333333333333333333333). The remainder is exact, with the sign of
// the dividend and the larger scale. A zero result carries no sign.
std::optional<Decimal> decimal_add(const Decimal& a, const Decimal& b);
std::optional<Decimal> decimal_sub(const Decimal& a, const Decimal& b);
std::optional<Decimal> decimal_mul(const Decimal& a, const Decimal& b);
std::optional<Decimal> decimal_div(const Decimal& a, const Decimal& b);
std::optional<Decimal> decimal_rem(const Decimal& a, const Decimal& b);
Decimal decimal_negate(const Decimal& d);
Decimal decimal_abs(const Decimal& d);

enum class DecimalRounding : std::uint8_t {
  HalfEven,          // ties to the even digit
  HalfAwayFromZero,  // ties away from zero (2.345 -> 2.35, -2.345 -> -2.35)
  TowardZero,        // truncation
  Floor,             // toward negative infinity
  Ceiling,           // toward positive infinity
};

// `d` with at most `places` (clamped to 0..28) digits after the point. A value that
// already has no more places is returned unchanged: the scale is never raised.
// A result that rounds to zero carries no sign.
Decimal decimal_round(const Decimal& d, int places, DecimalRounding mode);

}  // namespace kx
