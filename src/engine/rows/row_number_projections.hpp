// Projections of a list of rows over one field name, one number per row in row
// order: Int, Float and Decimal by their float value, String when its whole text
// reads as a float (read_float_literal). Pure functions.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/rows/row.hpp"
#include "engine/values/value.hpp"

namespace kx {

// The number a value stands for in statistics over rows: Int, Float and Decimal by
// their float value, a String when its whole text reads as a float; none for any
// other variant.
std::optional<double> numeric_view(const Value& v);

// 0 for texts that are not numbers, other variants and missing fields.
std::vector<double> row_numbers(std::span<const Row> rows, std::string_view name);

// As row_numbers, absolute values.
std::vector<double> row_abs_numbers(std::span<const Row> rows, std::string_view name);

// None where row_numbers would give 0 for want of a number.
std::vector<std::optional<double>> row_optional_numbers(std::span<const Row> rows, std::string_view name);

}  // namespace kx
