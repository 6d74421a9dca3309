// Untagged reading of a Value: the JSON value is held back and the variants are tried
// in order (Null, Bool, Int, Float, Decimal from a string that reads as a decimal,
// String, Json for arrays and objects). Also makes kx::Value a field kind of the
// record reader. Pure functions; safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "engine/json/record_reader.hpp"
#include "engine/values/value.hpp"

namespace kx {

// Reads one Value from `src`; fails with the JSON reader's error or with
// "data did not match any variant of untagged enum Value".
bool read_untagged_value(JsonSource& src, Value& out);

// The whole text as one Value.
std::expected<Value, std::string> read_untagged_value_text(std::string_view text);

template <>
struct JsonCodec<Value> {
  using value_type = Value;
  static bool read(JsonSource& src, Value& out) { return read_untagged_value(src, out); }
};

}  // namespace kx
