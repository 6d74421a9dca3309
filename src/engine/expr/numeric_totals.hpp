// Sum and mean of a list of values, as the aggregate and pivot nodes compute them:
// exact while every value is an exact number (Int, Decimal, or a text that reads
// as a decimal), in floating point otherwise. Integer totals never wrap.
// Pure functions, callable from any thread.
#pragma once

#include <span>

#include "engine/values/value.hpp"

namespace kx {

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
