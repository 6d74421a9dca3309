// Conversions between Value and the JSON value model, and the deep copy of a Value.
// None of them fails. Pure functions; safe from any thread.
#pragma once

#include <string_view>

#include "engine/json/json.hpp"
#include "engine/values/value.hpp"

namespace kx {

// The key of the one-member object that carries an exact decimal as text.
inline constexpr std::string_view kDecimalMarker = "$kx_decimal";

// An equal, independent value of the same variant (texts and JSON trees copied,
// member order kept).
Value clone_value(const Value& v);

// Integers up to 2^63-1 and every negative integer become Int, larger unsigned
// integers the nearest Float; strings stay String; arrays and objects are moved into
// Json. Pass an rvalue to avoid copying a tree.
Value json_to_value(Json json);

// Non-negative Int in the unsigned form; NaN and infinities as null; Decimal as the
// nearest float; String, Date and DateTime as strings; Json as a copy.
Json value_to_json(const Value& v);

// As value_to_json, except that a Decimal becomes {"$kx_decimal": "<exact text>"}.
Json value_to_json_tagged(const Value& v);

// One of the two above, for a writer of rows that serves both forms.
using ValueToJson = Json (*)(const Value&);

// As json_to_value, except that {"$kx_decimal": "<text>"} whose text is a decimal in plain
// notation becomes that Decimal, with the scale written: value_to_json_tagged read back.
Value json_to_value_tagged(Json json);

// Each member of an object converted by json_to_value; empty for a non-object.
Variables variables_from_json(Json object);

}  // namespace kx
