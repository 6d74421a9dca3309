// Value conversions of the expression language: numbers out of values, decimal
// text reading, casts, emptiness, dotted JSON paths and JSON-to-row. Every
// conversion is total: what does not convert gives none (or Null), never an error.
// Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json/json.hpp"
#include "engine/rows/row.hpp"
#include "engine/values/value.hpp"

namespace kx {

std::optional<std::int64_t> value_to_i64(const Value& v);
std::optional<double> value_to_f64(const Value& v);
std::optional<Decimal> value_to_decimal(const Value& v);

// "[+-]digits[.digits]" with "_" between digits ignored and a leading "." allowed;
// scientific notation when the plain form fails and the text holds "e" or "E".
// The written scale is kept. Error texts: "Invalid decimal: empty", and others.
std::expected<Decimal, std::string> parse_decimal_text(std::string_view text);

// Type name matched exactly: int/integer, float, decimal, text/string, bool/boolean,
// date; any other name gives the value unchanged.
Value cast_value(const Value& v, std::string_view target_type);

enum class CastTarget : std::uint8_t { Int, Float, Decimal, Text, Bool, Date, Unchanged };
// The target a type name names, as cast_value reads it.
CastTarget cast_target(std::string_view target_type);
Value cast_value(const Value& v, CastTarget target);

bool is_empty_value(const Value& v);

// Pieces cut at "."; a digit piece (optional "+") is an array index, any other a
// member name. Nullptr when nothing is found.
const Json* json_dotted_get(const Json& root, std::string_view path);

// An object gives one column per member in order; any other value the column "value".
Row json_to_row(const Json& value);

// Saturating double -> Int: NaN 0, beyond the range the nearest bound.
std::int64_t saturate_f64_to_i64(double d);
// The Int part of a double, as an Int result of a function (ceil, floor, to_int, a
// cast): NaN 0; beyond 64 bits (infinities too) Null, counted as an Int overflow
// (arith_overflow.hpp).
Value f64_to_int_value(double d);
// value_to_i64 as the Int of to_int and a cast to int, except that a Float or a
// Decimal beyond 64 bits is Null, counted as an Int overflow; no number is Null.
Value int_value_of(const Value& v);
// Optional sign and decimal digits only, within 64 bits (no trimming).
std::optional<std::int64_t> parse_i64_strict(std::string_view text);
// A double from decimal or exponent notation (also inf/infinity/nan), no trimming.
std::optional<double> parse_f64(std::string_view text);
// Dates read by the cast: "%Y-%m-%d", "%d/%m/%Y", "%m/%d/%Y", "%Y%m%d"; the
// result is written "%Y-%m-%d".
std::optional<std::string> parse_cast_date(std::string_view text);

}  // namespace kx
