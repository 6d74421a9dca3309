// The aggregate node's settings and its aggregation functions: one function over
// the values of one group. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/agg_config.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/values/value.hpp"

namespace kx {

struct AggregateSettings {
  std::vector<AggFunction> functions;
  std::optional<ExprTree> having;
  std::string data_source;
  std::string materialize_name;
  std::vector<std::string> group_by;
  std::string order_by;
  std::string order_dir;
  std::uint64_t limit = 0;
  std::string null_groups;
};

// `config` read as AggConfigStruct ("invalid structured config (functions/having): {}"
// when it cannot be), then the props dataSource, materializeName, group_by,
// orderBy, orderDir, limit and nullGroups.
std::expected<AggregateSettings, std::string> aggregate_config(const NodeSpec& spec);

// ", ": the separator of string_agg when none is set.
std::string_view agg_default_separator();

// True for the names aggregate_values computes.
bool is_aggregate_function(std::string_view fn);

// One aggregation over the values of a group, in row order; Nulls are left out.
// An unknown name gives Null. Never fails.
Value aggregate_values(std::span<const Value* const> values, std::string_view fn, std::string_view separator);

}  // namespace kx
