// Node advanced settings (retries, time limit, catch port, criticality, error-log
// exclusion) read from a node's "advanced" object, and the error rows that describe
// a node failure or a stop. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"
#include "engine/rows/row.hpp"

namespace kx {

struct NodeAdvanced {
  bool retry_enabled = false;
  std::uint32_t retry_count = 0;
  std::uint64_t retry_delay_sec = 0;
  std::uint64_t max_run_sec = 0;  // 0: no limit
  bool catch_errors = false;
  friend bool operator==(const NodeAdvanced&, const NodeAdvanced&) = default;
};

// The advanced object: spec.config.advanced when spec.config has one, else
// config.advanced; none when neither exists.
const Json* find_advanced(const Json& config, const Json& spec);

NodeAdvanced node_advanced(const Json& config, const Json& spec);
// The keys of the advanced object that the functions here read.
const std::vector<std::string_view>& advanced_setting_keys();
bool node_is_critical(const Json& config, const Json& spec);
bool node_excluded_from_error_log(const Json& config, const Json& spec);
// False exactly when "onError" is the text "catch" or "retry_catch" (untrimmed).
bool node_on_error(const Json& config, const Json& spec);

struct ErrorRowFlags {
  bool critical = false;
  bool excluded = false;
};

// Error rows hold texts, in this order: _error_message, _error_node_id, _error_node_type,
// _error_lane_id, _error_at (epoch milliseconds), _error_source ("node" or "stop"),
// _error_critical and _error_excluded ("true" or "false").
Row node_error_row(std::string_view node_id, std::string_view node_type, std::string_view message, ErrorRowFlags flags,
                   std::string_view lane_id);
Row stop_error_row(std::string_view node_id, std::string_view message, std::string_view lane_id);

}  // namespace kx
