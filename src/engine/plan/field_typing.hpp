// Field typing: the declared type names ("string", "integer", "decimal",
// "number", "float", "boolean", "date", "datetime", "object"; anything else is
// the open type) and transform names of field mappings, with the conversions
// they imply. Pure functions, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/values/value.hpp"

namespace kx {

struct MappedValue {
  Value value;
  std::optional<std::string> failed_type;  // the conversion type when the value did not convert
};

// The type a value is converted to: the conversion transform's type, else the declared type.
std::string transform_output_type(std::string_view type, std::string_view transform);
bool value_has_type(const Value& value, std::string_view type);
bool is_text_transform(std::string_view transform);
// The text after a text transform; none when "nullify_empty" meets a blank text.
std::optional<std::string> mapping_text_transform(std::string_view text, std::string_view transform);
// The trimmed text read as the type; none when it does not read. A blank text is Null.
std::optional<Value> parse_typed_value(std::string_view text, std::string_view type);
MappedValue convert_mapped_value(Value value, std::string_view type, std::string_view transform);
// Whether convert_mapped_value hands every value back as it came.
bool mapping_keeps_values(std::string_view type, std::string_view transform);

}  // namespace kx
