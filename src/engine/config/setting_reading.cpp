/*
 * Reads string maps through the record reader and passes JSON objects on as they are, answering
 * other kinds with an error text.
 */
#include "engine/config/setting_reading.hpp"

namespace kx {

std::expected<std::unordered_map<std::string, std::string>, std::string> read_string_map(Json value) {
  return read_json_value<std::unordered_map<std::string, std::string>>(value);
}

std::expected<Json, std::string> read_json_object(Json value) {
  if (!value.is_object()) return std::unexpected(msg_invalid_type(describe_json(value), "a map"));
  return value;
}

}  // namespace kx
