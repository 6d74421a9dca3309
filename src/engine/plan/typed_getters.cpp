/*
 * Reads structured panel values into typed lists, maps and records, looking the key up with
 * get_prop and converting with read_setting. Most getters share read_or_default, which hides a
 * reading error behind the default. The sink columns take a stricter path that reports the error
 * to the caller.
 */
#include "engine/plan/typed_getters.hpp"

#include <fmt/format.h>

#include "engine/config/setting_reading.hpp"
#include "engine/json/record_reader.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx {

namespace {

// T follows from the default's type, so the caller's default also chooses what is read. The
// default is taken by value and can be returned without another copy.
template <class T>
T read_or_default(const NodeSpec& spec, std::string_view key, T default_value) {
  const Json* value = get_prop(spec, key);
  if (value == nullptr) return default_value;
  auto read = read_setting<T>(*value);
  if (!read) return default_value;
  return std::move(*read);
}

}  // namespace

std::string unreadable_setting_message(std::string_view key, std::string_view error) {
  return fmt::format("setting '{}' cannot be read: {}", key, error);
}

std::vector<std::string> get_prop_string_list(const NodeSpec& spec, std::string_view key,
                                              std::vector<std::string> default_list) {
  return read_or_default(spec, key, std::move(default_list));
}

std::vector<PivotColumn> get_prop_pivot_columns(const NodeSpec& spec, std::string_view key,
                                                std::vector<PivotColumn> default_list) {
  return read_or_default(spec, key, std::move(default_list));
}

std::unordered_map<std::string, std::string> get_prop_string_map(
    const NodeSpec& spec, std::string_view key, std::unordered_map<std::string, std::string> default_map) {
  return read_or_default(spec, key, std::move(default_map));
}

GenKeyCfg get_prop_gen_key_cfg(const NodeSpec& spec, std::string_view key, GenKeyCfg default_record) {
  return read_or_default(spec, key, std::move(default_record));
}

std::expected<std::vector<SinkColumn>, std::string> get_prop_sink_columns(const NodeSpec& spec,
                                                                          std::string_view key,
                                                                          std::vector<SinkColumn> default_list) {
  const Json* value = get_prop(spec, key);
  // Null and blank are sorted out before reading because here a failed reading is an error, and a
  // setting left empty must not become one.
  if (value == nullptr || value->is_null()) return default_list;
  if (value->is_string() && trim_unicode_white_space(value->get_ref<const std::string&>()).empty())
    return default_list;
  auto read = read_setting<std::vector<SinkColumn>>(*value);
  // The key is put into the message, so a failure under "columns" starts with "setting 'columns'
  // cannot be read: ".
  if (!read) return std::unexpected(unreadable_setting_message(key, read.error()));
  return std::move(*read);
}

}  // namespace kx
