// Sum and mean of a list of values, as the aggregate and pivot nodes compute them:
// exact while every value is an exact number (Int, Decimal, or a text that reads
// as a decimal), in floating point otherwise. Integer totals never wrap.
// Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "engine/values/value.hpp"

namespace kx {

// The running state of numeric_sum and numeric_average over values added one at
// a time, in order: their results over the values added so far. A few words per
// total, whatever the number of values.
struct NumericTotal {
  std::uint64_t count = 0;  // non-Null values
  bool exact = true;        // every value an Int, a Decimal or a decimal text
  bool all_int = true;
  bool int_overflow = false;
  bool decimal_overflow = false;
  std::int64_t int_total = 0;
  Decimal decimal_total{};  // kept from the first value that is not an Int (or an Int overflow) on
  int largest_scale = 0;
  double float_sum = -0.0;
  std::uint64_t float_count = 0;
};

void numeric_total_add(NumericTotal& total, const Value& value);
// As numeric_sum and numeric_average of the values added.
Value numeric_total_sum(const NumericTotal& total);
Value numeric_total_average(const NumericTotal& total);

// Nulls are left out; nothing left gives Null. All exact: Int while every value is
// an Int and the total fits 64 bits, else the exact Decimal total; a total beyond
// the Decimal range, or any value that is not exact, gives the Float sum (from
// -0.0, in order) of the values that have a number, or Null when none has one.
Value numeric_sum(std::span<const Value> values);

// Nulls are left out; nothing left gives Null. All exact: the Decimal mean rounded
// half to even to the largest scale of the values plus 4 places (at most 28),
// trailing zeros removed; beyond the Decimal range, or with any value that is not
// exact, the Float mean of the values that have a number, or Null when none has one.
Value numeric_average(std::span<const Value> values);

}  // namespace kx
