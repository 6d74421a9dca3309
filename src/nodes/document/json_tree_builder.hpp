// The JSON serializer's document building: one output-tree node as a JSON value
// (objects, arrays over a handle's rows or groups, leaves valued by fields or
// expressions under conditions, with optional type conversion), and the
// document of per-handle field mappings when there is no tree. Pure over its
// inputs except the conversion tally, which it updates.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/config/ser_plan.hpp"
#include "engine/json/json.hpp"
#include "nodes/document/json_extract.hpp"
#include "nodes/document/serializer_rows.hpp"

namespace kx {

struct JsonBuildContext {
  const HandleRowRefs* collected = nullptr;
  CurrentRowRefs current;
  const SerPlan* plan = nullptr;  // mappings, null_default, tree, apply_types
  const Variables* variables = nullptr;
  TreeExprs* exprs = nullptr;
  FailureTally* warnings = nullptr;  // by node key: count and first type
};

// The node's value, or none when its member is left out.
std::optional<Json> build_json_tree_node(const TreeNode& node, const JsonBuildContext& context);

// One array per mapped handle in byte order ("input" written as "data").
Json build_json_flow_mapping(const SerPlan& plan, const HandleRowRefs& collected);

// Empty for null, a string's contents, else the compact JSON text.
std::string json_value_text(const Json& value);

Json flow_row_object(const Row& row, const std::vector<FlowField>& fields, const std::string& null_default);

}  // namespace kx
