// SerPlan: the json_serializer node's configuration (document tree, per-handle
// member lists and de-duplication, output and envelope settings).
// Plain records, read once before the first row; safe to share read-only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/config/expr_tree.hpp"
#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct SourceRef {
  std::string handle;
  std::string field;
};

struct TreeNode {
  std::string key;
  std::string type;
  std::vector<TreeNode> children;
  std::optional<std::string> sourceHandle;
  std::optional<std::string> sourceField;
  std::optional<std::vector<SourceRef>> sources;
  std::optional<std::string> iterHandle;
  std::optional<std::string> groupBy;
  std::optional<ExprTree> exprIr;
  std::optional<ExprTree> conditionIr;
};

struct FlowField {
  std::string jsonKey;
  std::string sourceField;
  std::string transform;
  std::optional<std::string> nullable;
};

struct FlowMapping {
  std::vector<FlowField> fields;
  bool dedup = false;
};

struct SerPlan {
  std::string output_field = "content";
  bool pretty = false;
  std::string envelope;
  std::string null_default = "null";
  std::string on_error = "reject";
  std::vector<TreeNode> tree;
  std::unordered_map<std::string, FlowMapping> mappings;
  bool apply_types = false;
};

// Reading hooks (declarations of keys, kinds and defaults) for the record reader.
const RecordDecl& json_record(Tag<SourceRef>);
const RecordDecl& json_record(Tag<TreeNode>);
const RecordDecl& json_record(Tag<FlowField>);
const RecordDecl& json_record(Tag<FlowMapping>);
const RecordDecl& json_record(Tag<SerPlan>);

std::expected<SourceRef, std::string> read_source_ref(Json value);
std::expected<TreeNode, std::string> read_tree_node(Json value);
std::expected<FlowField, std::string> read_flow_field(Json value);
std::expected<FlowMapping, std::string> read_flow_mapping(Json value);
std::expected<SerPlan, std::string> read_ser_plan(Json value);

// What a null member becomes: "omit", "empty" or null, decided by the field's
// `nullable` when present, else by the plan's `null_default`.
enum class NullMember { Omit, Empty, Null };
NullMember null_member_rule(const std::string& rule);
NullMember null_member_rule(const SerPlan& plan, const FlowField* field);

// A FlowField contributes a member only with a non-empty jsonKey and sourceField.
bool flow_field_usable(const FlowField& field);

}  // namespace kx
