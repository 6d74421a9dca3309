/*
 * Every projection reads its field through field_number, which joins the name lookup with
 * numeric_view. They differ only in what they do with a missing number: two put 0 in its place,
 * the third keeps it as none. Either way the result has one entry per row, so indexes match those
 * of `rows`.
 */
#include "engine/rows/row_number_projections.hpp"

#include <cmath>

#include "engine/rows/float_literal.hpp"

namespace kx {

namespace {

std::optional<double> field_number(const Row& row, std::string_view name) {
  const Value* v = row_get(row, name);
  if (!v) return std::nullopt;
  return numeric_view(*v);
}

}  // namespace

std::optional<double> numeric_view(const Value& v) {
  switch (value_kind(v)) {
    // Beyond 2^53 in magnitude an Int may be rounded: 9007199254740993 becomes 9007199254740992.
    case ValueKind::Int: return static_cast<double>(std::get<std::int64_t>(v));
    case ValueKind::Float: return std::get<double>(v);
    case ValueKind::Decimal: return decimal_to_double(std::get<Decimal>(v));
    case ValueKind::String: return read_float_literal(std::get<std::string>(v));
    default: return std::nullopt;
  }
}

std::vector<double> row_numbers(std::span<const Row> rows, std::string_view name) {
  std::vector<double> out;
  out.reserve(rows.size());
  // Only a missing number becomes 0; a NaN held in a Float passes through.
  for (const Row& row : rows) out.push_back(field_number(row, name).value_or(0.0));
  return out;
}

std::vector<double> row_abs_numbers(std::span<const Row> rows, std::string_view name) {
  std::vector<double> out;
  out.reserve(rows.size());
  for (const Row& row : rows) out.push_back(std::fabs(field_number(row, name).value_or(0.0)));
  return out;
}

std::vector<std::optional<double>> row_optional_numbers(std::span<const Row> rows, std::string_view name) {
  std::vector<std::optional<double>> out;
  out.reserve(rows.size());
  for (const Row& row : rows) out.push_back(field_number(row, name));
  return out;
}

}  // namespace kx
