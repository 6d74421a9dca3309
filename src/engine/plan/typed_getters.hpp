// Typed getters of a node's panel values: lists, maps and records given either
// as the JSON value itself or as a JSON string holding its text. Like the other
// getters they record the key and may be called from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/config/db_config.hpp"
#include "engine/config/pivot_column.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

// A setting that cannot be read gives the default, silently.
std::vector<std::string> get_prop_string_list(const NodeSpec& spec, std::string_view key,
                                              std::vector<std::string> default_list);
std::vector<PivotColumn> get_prop_pivot_columns(const NodeSpec& spec, std::string_view key,
                                                std::vector<PivotColumn> default_list);
std::unordered_map<std::string, std::string> get_prop_string_map(
    const NodeSpec& spec, std::string_view key, std::unordered_map<std::string, std::string> default_map);
GenKeyCfg get_prop_gen_key_cfg(const NodeSpec& spec, std::string_view key, GenKeyCfg default_record);

// The sink's column list carries its keys: a setting that is present but cannot be
// read fails with "setting '{}' cannot be read: {}" instead of losing them. Absent,
// null or blank gives the default.
std::expected<std::vector<SinkColumn>, std::string> get_prop_sink_columns(const NodeSpec& spec,
                                                                          std::string_view key,
                                                                          std::vector<SinkColumn> default_list);

// The message of a structured setting that is present but unreadable.
std::string unreadable_setting_message(std::string_view key, std::string_view error);

}  // namespace kx
