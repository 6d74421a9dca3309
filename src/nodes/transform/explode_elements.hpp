// Pieces of the explode node: its settings, the element rows of one collection
// value, the joining of an element row with its parent row, and the report of the
// mapping's conversion failures. Pure functions apart from the report, which
// publishes run events; safe from any thread for distinct arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/node_context.hpp"
#include "engine/plan/field_mapping.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

struct ExplodeConfig {
  std::string explode_source = "materialize";
  std::string materialize_name;
  std::string flow_field;
  std::string structure_type = "array";
  bool include_parent = false;
  std::string on_empty = "skip";
  std::string on_primitive = "wrap";
  std::uint64_t limit = 0;  // 0: no limit
  FieldMapping mapping;
};

// Fails only with "invalid field mapping: {}" for a bad "explodeMapping".
std::expected<ExplodeConfig, std::string> explode_config(const NodeSpec& spec);

// The element rows of `value` by structure type ("array", "object_values",
// "object_entries"); a String is read as JSON text first. A value that is not a
// collection follows `on_primitive`: "skip" none, "error" an error, else one row
// {value}. Errors: "explode: unknown structure type '{}'",
// "explode: the field is not a collection (value: {})".
std::expected<std::vector<Row>, std::string> explode_elements(const Value& value, std::string_view structure_type,
                                                              std::string_view on_primitive);

// Without include_parent the element itself; with it, the parent's fields but
// `flow_field`, then the element's fields set by name.
Row explode_merge_parent(const Row& parent, const ExplodeConfig& config, Row element);

// One "[explode] {node}: {line}" on standard error and one panel warning per
// mapping warning line.
void explode_log_warnings(const NodeContext& ctx, const FieldMapping& mapping);

}  // namespace kx
