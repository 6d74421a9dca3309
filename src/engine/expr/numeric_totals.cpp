/*
 * Keeps up to three running totals side by side: an Int one until it overflows or another kind
 * arrives, a Decimal one that continues from it, and a floating-point one for values that have a
 * number. numeric_total_add updates them; the sum and average functions then pick the most exact
 * one still valid. The list functions feed one such state, so both ways give the same results.
 */
#include "engine/expr/numeric_totals.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/expr/operators.hpp"
#include "engine/rows/row_number_projections.hpp"

namespace kx {
namespace {

constexpr unsigned __int128 kDecimalLimit = static_cast<unsigned __int128>(1) << 96;

// total / count rounded half to even to `places`, trailing zeros removed; none
// when the result does not fit the Decimal range.
std::optional<Decimal> decimal_mean(const Decimal& total, std::uint64_t count, int places) {
  unsigned __int128 magnitude = decimal_magnitude(total);
  int scale = total.scale;
  while (scale < places) {
    if (magnitude > (~static_cast<unsigned __int128>(0)) / 10) return std::nullopt;
    magnitude *= 10;
    ++scale;
  }
  // The magnitude carries no sign, so negative totals round like positive ones. The caller must
  // rule out a zero count. Example: total 1, count 32, places 4 gives 10000 / 32 = 312 remainder
  // 16, a tie, and the even 312 stays: 0.0312.
  unsigned __int128 quotient = magnitude / count;
  unsigned __int128 remainder = magnitude % count;
  unsigned __int128 twice = remainder * 2;
  if (twice > count || (twice == count && (quotient & 1) != 0)) ++quotient;
  while (scale > 0 && quotient % 10 == 0) {
    quotient /= 10;
    --scale;
  }
  if (quotient >= kDecimalLimit) return std::nullopt;
  return decimal_from_parts(quotient, static_cast<std::uint8_t>(scale), total.negative && quotient != 0);
}

}  // namespace

void numeric_total_add(NumericTotal& t, const Value& v) {
  if (is_null(v)) return;
  ++t.count;
  if (auto d = numeric_view(v)) {
    t.float_sum += *d;
    ++t.float_count;
  }
  if (!t.exact) return;
  const ValueKind kind = value_kind(v);
  if (kind == ValueKind::Int && t.all_int && !t.int_overflow) {
    // The built-in add stores the wrapped sum even on overflow, so the old total is saved first.
    // 9223372036854775807 plus 1 restarts from the saved total and reaches Decimal
    // 9223372036854775808 below.
    const std::int64_t before = t.int_total;
    if (!__builtin_add_overflow(before, std::get<std::int64_t>(v), &t.int_total)) return;
    // From here on the Int total is gone; the Decimal total carries on from it.
    t.int_overflow = true;
    t.decimal_total = decimal_from_int(before);
  }
  const std::optional<Decimal> d = exact_decimal(v);
  if (!d) {
    t.exact = false;
    return;
  }
  if (t.all_int && kind != ValueKind::Int) {
    // First value of another kind: 2, 3, then Decimal 1.5 moves the Int total 5 over, and the add
    // below gives 6.5. After an Int overflow the Decimal total is already the live one.
    t.all_int = false;
    if (!t.int_overflow) t.decimal_total = decimal_from_int(t.int_total);
  }
  t.largest_scale = std::max<int>(t.largest_scale, d->scale);
  if (t.decimal_overflow) return;
  if (auto next = decimal_add(t.decimal_total, *d)) t.decimal_total = *next;
  else t.decimal_overflow = true;
}

Value numeric_total_sum(const NumericTotal& t) {
  if (t.count == 0) return Null{};
  if (t.exact) {
    if (t.all_int && !t.int_overflow) return t.int_total;
    if (!t.decimal_overflow) return t.decimal_total;
  }
  if (t.float_count == 0) return Null{};
  return t.float_sum;
}

Value numeric_total_average(const NumericTotal& t) {
  if (t.count == 0) return Null{};
  if (t.exact) {
    const Decimal total = t.all_int && !t.int_overflow ? decimal_from_int(t.int_total) : t.decimal_total;
    if (!t.decimal_overflow) {
      if (auto mean = decimal_mean(total, t.count, std::min(t.largest_scale + 4, kDecimalMaxScale))) return *mean;
    }
  }
  if (t.float_count == 0) return Null{};
  return t.float_sum / static_cast<double>(t.float_count);
}

Value numeric_sum(std::span<const Value> values) {
  NumericTotal total;
  for (const Value& v : values) numeric_total_add(total, v);
  return numeric_total_sum(total);
}

Value numeric_average(std::span<const Value> values) {
  NumericTotal total;
  for (const Value& v : values) numeric_total_add(total, v);
  return numeric_total_average(total);
}

}  // namespace kx
