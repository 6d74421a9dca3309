// Reading configuration values that arrive in the loose forms of node settings:
// a setting that holds either a JSON value or a string with its JSON text, a map
// of texts, a JSON object kept as given.
// Pure functions; safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <unordered_map>

#include "engine/json/json.hpp"
#include "engine/json/record_reader.hpp"

namespace kx {

// A string is read as the JSON text of a T (the whole text one value, errors with
// their position); any other value is read as a T directly.
template <class T>
std::expected<T, std::string> read_setting(const Json& setting) {
  if (setting.is_string()) return read_json_text<T>(setting.get_ref<const std::string&>());
  return read_json_value<T>(setting);
}

// A JSON object whose values are all strings.
std::expected<std::unordered_map<std::string, std::string>, std::string> read_string_map(Json value);

// A JSON object, copied with its keys in order; anything else fails expecting "a map".
std::expected<Json, std::string> read_json_object(Json value);

}  // namespace kx
