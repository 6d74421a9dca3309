// Decimal arithmetic against exact rational arithmetic (GMP): every result is the
// exact result rounded half to even at the documented scale, none only when the
// integer part does not fit 96 bits or on division by zero; comparison, rounding,
// integer conversion and the text form agree with the exact values.
// Input: two decimals (12 bytes of magnitude, then a byte: scale modulo 29, sign in
// the top bit), a byte choosing the rounding mode and places; the rest is text for
// the parser.
#include <gmpxx.h>

#include <cstring>
#include <optional>
#include <string>

#include "engine/values/decimal.hpp"
#include "fuzz_support.hpp"

namespace kx {
namespace {

// The value goes over in two 64-bit halves, since mpz_class has no constructor for a 128-bit
// integer. The casts need an unsigned long of 64 bits; a narrower one would drop the upper bits of
// each half.
mpz_class from_u128(unsigned __int128 v) {
  mpz_class hi(static_cast<unsigned long>(static_cast<std::uint64_t>(v >> 64)));
  mpz_class lo(static_cast<unsigned long>(static_cast<std::uint64_t>(v)));
  return (hi << 64) + lo;
}

mpz_class pow10(unsigned n) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, n);
  return p;
}

// The largest magnitude a result may have, 2^96 - 1; the range and scale checks below measure
// against it.
const mpz_class kMax96 = (mpz_class(1) << 96) - 1;

mpq_class exact(const Decimal& d) {
  mpq_class q(from_u128(decimal_magnitude(d)), pow10(d.scale));
  // Building a fraction from two integers doesn't reduce it, yet GMP's comparison and is_integer
  // need lowest terms: magnitude 150 at scale 2 is 150/100 and becomes 3/2.
  q.canonicalize();
  return d.negative ? mpq_class(-q) : q;
}

// Drops the fraction toward zero for either sign, so -7/2 gives -3. The rounding helpers correct
// from there.
mpz_class trunc(const mpq_class& q) {
  mpz_class t;
  mpz_tdiv_q(t.get_mpz_t(), q.get_num_mpz_t(), q.get_den_mpz_t());
  return t;
}

// |q| * 10^places rounded half to even.
mpz_class round_half_even_abs(const mpq_class& q, unsigned places) {
  mpq_class scaled = abs(q) * mpq_class(pow10(places));
  mpz_class whole = trunc(scaled);
  mpq_class frac = scaled - mpq_class(whole);
  // An exact half moves only an odd whole: at 2 places 0.125 scales to 12.5 and stays 12, while
  // 0.135 scales to 13.5 and becomes 14.
  if (frac > mpq_class(1, 2) || (frac == mpq_class(1, 2) && mpz_odd_p(whole.get_mpz_t()))) whole += 1;
  return whole;
}

// Holds only for a reduced fraction, which GMP's own arithmetic yields from reduced operands.
bool is_integer(const mpq_class& q) { return q.get_den() == 1; }

// The result `r` of an operation whose exact value is `q`: rounded half to even,
// and rounded only when one more place would not fit.
void check_rounded(const Decimal& r, const mpq_class& q, const char* op) {
  const mpq_class d = exact(r);
  // Half a unit in the last place of r: 1/200 at scale 2. A larger error means that a closer
  // decimal existed at that scale.
  const mpq_class half_ulp(1, pow10(r.scale) * 2);
  const mpq_class err = abs(d - q);
  KX_FUZZ_CHECK(err <= half_ulp, std::string(op) + ": the result is the exact value rounded to its scale");
  if (err == half_ulp)
    KX_FUZZ_CHECK(mpz_even_p(from_u128(decimal_magnitude(r)).get_mpz_t()), std::string(op) + ": ties go to even");
  // A lossy result must have run out of room: either its scale is at the maximum, or the same
  // value rounded to one more place would exceed 96 bits.
  if (err != 0)
    KX_FUZZ_CHECK(r.scale == kDecimalMaxScale || round_half_even_abs(q, r.scale + 1u) > kMax96,
                  std::string(op) + ": an inexact result keeps every place that fits");
  if (decimal_is_zero(r)) KX_FUZZ_CHECK(!r.negative, std::string(op) + ": a zero result carries no sign");
}

// None only when the exact result is out of the 96-bit range.
void check_range(const std::optional<Decimal>& r, const mpq_class& q, const char* op) {
  // An exact value strictly between 2^96 - 1 and 2^96 passes with either outcome, because rounding
  // may bring it back into range or push it out.
  if (!r) KX_FUZZ_CHECK(abs(q) > mpq_class(kMax96), std::string(op) + ": none only beyond 96 bits");
  else KX_FUZZ_CHECK(abs(q) < mpq_class(kMax96 + 1), std::string(op) + ": a result within 96 bits");
}

// Exact at `scale` and fitting there: the result must have that scale.
void check_scale_when_exact(const Decimal& r, const mpq_class& q, unsigned scale, const char* op) {
  // A product's scale is the sum of two scales and can exceed the maximum; no exact scale can be
  // demanded then.
  if (scale > kDecimalMaxScale) return;
  const mpq_class scaled = abs(q) * mpq_class(pow10(scale));
  if (is_integer(scaled) && scaled.get_num() <= kMax96)
    KX_FUZZ_CHECK(r.scale == scale, std::string(op) + ": an exact result keeps its documented scale");
}

Decimal take_decimal(std::string_view& in) {
  unsigned __int128 mag = 0;
  // The first byte is the most significant. Of the byte that follows, 0x9E for example gives scale
  // 30 % 29 = 1 and a negative sign.
  for (int i = 0; i < 12; ++i) mag = (mag << 8) | fuzz::take_byte(in);
  const std::uint8_t s = fuzz::take_byte(in);
  return decimal_from_parts(mag, static_cast<std::uint8_t>((s & 0x7f) % 29), (s & 0x80) != 0);
}

// Compares the representation, not the value: 1.0 and 1.00 differ here. Only the sign of a zero is
// ignored.
bool same_decimal(const Decimal& a, const Decimal& b) {
  return a.lo == b.lo && a.hi == b.hi && a.scale == b.scale &&
         (a.negative == b.negative || decimal_is_zero(a));
}

mpz_class round_mode(const mpq_class& q, unsigned places, DecimalRounding mode) {
  // A signed integer: q * 10^places rounded by `mode`.
  const mpq_class scaled = q * mpq_class(pow10(places));
  mpz_class t = trunc(scaled);
  const mpq_class frac = scaled - mpq_class(t);  // sign of q
  const mpq_class half(1, 2);
  // Zero when nothing was cut off, which leaves t unchanged in every mode. Otherwise adding sign
  // steps away from zero: -2.5 has t = -2, so Floor and HalfAwayFromZero give -3, while HalfEven
  // keeps -2.
  const int sign = sgn(frac);
  switch (mode) {
    case DecimalRounding::TowardZero: break;
    case DecimalRounding::Floor: if (sign < 0) t -= 1; break;
    case DecimalRounding::Ceiling: if (sign > 0) t += 1; break;
    case DecimalRounding::HalfAwayFromZero:
      if (abs(frac) >= half) t += sign;
      break;
    case DecimalRounding::HalfEven:
      if (abs(frac) > half || (abs(frac) == half && mpz_odd_p(t.get_mpz_t()))) t += sign;
      break;
  }
  return t;
}

void check_pair(const Decimal& a, const Decimal& b) {
  const mpq_class qa = exact(a);
  const mpq_class qb = exact(b);
  const unsigned larger = std::max(a.scale, b.scale);

  const int cmp = decimal_compare(a, b) == std::strong_ordering::less ? -1
                  : decimal_compare(a, b) == std::strong_ordering::greater ? 1 : 0;
  // Equality is by value, so operands that differ only in trailing zeros must compare equal.
  KX_FUZZ_CHECK(cmp == sgn(qa - qb) && decimal_equal(a, b) == (qa == qb), "compare follows the exact values");

  struct Op {
    const char* name;
    std::optional<Decimal> (*fn)(const Decimal&, const Decimal&);
    mpq_class exact;
    unsigned scale;
  };
  // Each row pairs a function with its exact result and the scale expected when that result fits:
  // 1.50 + 2.5 must come out as 4.00.
  const Op sums[] = {{"add", decimal_add, qa + qb, larger}, {"sub", decimal_sub, qa - qb, larger},
                     {"mul", decimal_mul, qa * qb, static_cast<unsigned>(a.scale + b.scale)}};
  for (const auto& op : sums) {
    const auto r = op.fn(a, b);
    check_range(r, op.exact, op.name);
    if (!r) continue;
    check_rounded(*r, op.exact, op.name);
    check_scale_when_exact(*r, op.exact, op.scale, op.name);
  }

  const auto q = decimal_div(a, b);
  const auto m = decimal_rem(a, b);
  // Must return before qa / qb below, since GMP treats a zero divisor as a fatal error.
  if (decimal_is_zero(b)) {
    KX_FUZZ_CHECK(!q && !m, "division by zero gives none");
    return;
  }
  const mpq_class quotient = qa / qb;
  check_range(q, quotient, "div");
  if (q) {
    check_rounded(*q, quotient, "div");
    // An exact quotient starts from the difference of the scales, at least 0, and may use more
    // places only when needed: 1 / 8 must be 0.125, because 0.1250 would still be whole with one
    // place fewer.
    const unsigned preferred = a.scale > b.scale ? a.scale - b.scale : 0u;
    check_scale_when_exact(*q, quotient, preferred, "div");
    if (exact(*q) == quotient && q->scale > preferred)
      KX_FUZZ_CHECK(!is_integer(abs(quotient) * mpq_class(pow10(q->scale - 1u))), "div: the fewest exact places");
  }
  // The remainder is no larger than either operand, so at the larger scale its magnitude stays
  // within that of the operand having this scale.
  KX_FUZZ_CHECK(m.has_value(), "rem: a remainder always fits");
  // The quotient is truncated, so -7.5 rem 2 is -7.5 + 3 * 2 = -1.5.
  const mpq_class rem = qa - mpq_class(trunc(quotient)) * qb;
  KX_FUZZ_CHECK(exact(*m) == rem, "rem: the exact remainder");
  KX_FUZZ_CHECK(m->scale == larger, "rem: the larger scale");
  KX_FUZZ_CHECK(decimal_is_zero(*m) ? !m->negative : m->negative == a.negative, "rem: the sign of the dividend");
}

void check_one(const Decimal& a, std::uint8_t how) {
  const mpq_class qa = exact(a);
  const auto text = decimal_to_text(a);
  const auto back = decimal_parse(text);
  KX_FUZZ_CHECK(back && same_decimal(*back, a), "the text form reads back as the same decimal: " + text);

  const auto as_int = decimal_to_int(a);
  const mpz_class t = trunc(qa);
  // The truncated value decides, so a fraction beyond the largest integer, as in
  // 9223372036854775807.9, still fits.
  const bool fits = t >= mpz_class(std::to_string(INT64_MIN)) && t <= mpz_class(std::to_string(INT64_MAX));
  KX_FUZZ_CHECK(as_int.has_value() == fits, "to_int: some exactly when the integer part fits");
  if (as_int) KX_FUZZ_CHECK(mpz_class(std::to_string(*as_int)) == t, "to_int: truncation toward zero");

  const int places = static_cast<int>(how % 32) - 2;  // -2..29: clamped to 0..28
  // The upper three bits give 0 to 7, and the modulo folds 5 to 7 back onto the first three modes.
  const auto mode = static_cast<DecimalRounding>((how >> 5) % 5);
  // Gets the unclamped places, so that decimal_round's own clamping is tested too.
  const Decimal r = decimal_round(a, places, mode);
  const unsigned clamped = static_cast<unsigned>(std::clamp(places, 0, kDecimalMaxScale));
  // Rounding never pads: 1.5 asked for 3 places stays 1.5.
  if (a.scale <= clamped) {
    KX_FUZZ_CHECK(same_decimal(r, a), "round: no more places than asked leaves the value unchanged");
    return;
  }
  KX_FUZZ_CHECK(r.scale == clamped, "round: the asked places");
  const mpz_class want = round_mode(qa, clamped, mode);
  const mpz_class mag = from_u128(decimal_magnitude(r));
  KX_FUZZ_CHECK((r.negative ? mpz_class(-mag) : mag) == want, "round: the mode's rounding");
  // The comparison above can't see this, as a negated zero is plain zero in GMP: -0.4 rounded to 0
  // places may give no negative zero.
  if (decimal_is_zero(r)) KX_FUZZ_CHECK(!r.negative, "round: a zero result carries no sign");
}

void check_text(std::string_view text) {
  const auto d = decimal_parse(text);
  // Refused text is no failure; only what the parser accepts has to survive the round trip.
  if (!d) return;
  const auto again = decimal_parse(decimal_to_text(*d));
  KX_FUZZ_CHECK(again && same_decimal(*again, *d), "a parsed decimal's text reads back the same");
}

}  // namespace
}  // namespace kx

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = kx::fuzz::as_text(data, size);
  // The order of these reads fixes the input layout, because each one consumes bytes from the
  // front of in and the parser gets what remains.
  const kx::Decimal a = kx::take_decimal(in);
  const kx::Decimal b = kx::take_decimal(in);
  const std::uint8_t how = kx::fuzz::take_byte(in);
  kx::check_pair(a, b);
  kx::check_one(a, how);
  kx::check_text(in);
  return 0;
}
