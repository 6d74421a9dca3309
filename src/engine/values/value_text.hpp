// The one text form of a Value, used wherever a value must become text (SQL
// parameters, file writers, keys, logs). Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/values/value.hpp"

namespace kx {

// Null: empty. Bool: "true"/"false". Int: decimal digits. Float: see float_to_text.
// Decimal: plain notation with exactly `scale` places. String, Date, DateTime: the
// text itself. Json: compact JSON text (a JSON string keeps its quotes).
std::string value_to_text(const Value& v);

// The shortest digits that read back as the same float, in plain notation only (never
// an exponent): 2.5, 3, 0.0000001, "-0", "NaN", "inf", "-inf".
std::string float_to_text(double d);

// Room for the text of any value but Json: a double in plain notation needs at most
// 1 + 309 integer digits, or "-0." plus 323 zeros and 17 digits for the smallest
// subnormals.
struct ValueTextBuffer {
  char bytes[400];
};

// The text value_to_text gives, without allocating: numbers and booleans are
// written into `buffer`, texts are viewed where they are (valid while `v` and
// `buffer` live). None for Json.
std::optional<std::string_view> value_text_view(const Value& v, ValueTextBuffer& buffer);

}  // namespace kx
