#include "engine/expr/numeric_totals.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/expr/operators.hpp"
#include "engine/rows/row_number_projections.hpp"

namespace kx {
namespace {

std::vector<Value> without_nulls(std::span<const Value> values) {
  std::vector<Value> rest;
  rest.reserve(values.size());
  for (const Value& v : values)
    if (!is_null(v)) rest.push_back(v);
  return rest;
}

// Sum and count of the values that have a number; none when no value has one.
struct FloatTotal {
  double sum = -0.0;
  std::size_t count = 0;
};
std::optional<FloatTotal> float_total(std::span<const Value> values) {
  FloatTotal total;
  for (const Value& v : values) {
    if (auto d = numeric_view(v)) {
      total.sum += *d;
      ++total.count;
    }
  }
  if (total.count == 0) return std::nullopt;
  return total;
}

std::optional<Decimal> decimal_total(const std::vector<Decimal>& values) {
  Decimal total = decimal_from_int(0);
  for (const Decimal& d : values) {
    auto next = decimal_add(total, d);
    if (!next) return std::nullopt;
    total = *next;
  }
  return total;
}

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

Value numeric_sum(std::span<const Value> values) {
  std::vector<Value> rest = without_nulls(values);
  if (rest.empty()) return Null{};
  if (auto decimals = values_as_decimals(rest)) {
    if (decimals->all_int) {
      std::int64_t total = 0;
      bool overflow = false;
      for (const Value& v : rest) overflow = overflow || __builtin_add_overflow(total, std::get<std::int64_t>(v), &total);
      if (!overflow) return total;
    }
    if (auto total = decimal_total(decimals->values)) return *total;
  }
  auto total = float_total(rest);
  if (!total) return Null{};
  return total->sum;
}

Value numeric_average(std::span<const Value> values) {
  std::vector<Value> rest = without_nulls(values);
  if (rest.empty()) return Null{};
  if (auto decimals = values_as_decimals(rest)) {
    int largest_scale = 0;
    for (const Decimal& d : decimals->values) largest_scale = std::max<int>(largest_scale, d.scale);
    if (auto total = decimal_total(decimals->values)) {
      if (auto mean = decimal_mean(*total, rest.size(), std::min(largest_scale + 4, kDecimalMaxScale))) return *mean;
    }
  }
  auto total = float_total(rest);
  if (!total) return Null{};
  return total->sum / static_cast<double>(total->count);
}

}  // namespace kx
