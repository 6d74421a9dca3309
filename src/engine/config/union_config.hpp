// UnionConfig: how the union node merges its input flows and maps each flow's
// columns onto the output columns.
// Plain records, read once before the first row; safe to share read-only.
#pragma once

#include <expected>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct UnionField {
  std::string name;
  std::unordered_map<std::string, std::string> from;  // input handle -> source column
};

struct UnionConfig {
  std::string mode = "concat";
  std::vector<UnionField> fields;
  std::string missing_field = "null";
  bool add_source_field = false;
  std::string source_field_name = "_union_source";
  std::string zip_mismatch = "truncate";
  std::unordered_map<std::string, std::string> handle_labels;
};

// Reading hooks (declarations of keys, kinds and defaults) for the record reader.
const RecordDecl& json_record(Tag<UnionField>);
const RecordDecl& json_record(Tag<UnionConfig>);

std::expected<UnionField, std::string> read_union_field(Json value);
std::expected<UnionConfig, std::string> read_union_config(Json value);

// The flow label of an input handle: its handle_labels entry, else the handle.
std::string union_flow_label(const UnionConfig& config, const std::string& handle);

// The mode checks made before any row moves; `node_id` names the node in the message.
std::expected<void, std::string> check_union_mode(const UnionConfig& config, const std::string& node_id);

// With missing_field "error": fails when a mapped column has no source for one of
// the connected input handles, naming every gap in field order, then handle order.
std::expected<void, std::string> check_union_missing_fields(const UnionConfig& config,
                                                            const std::vector<std::string>& handles,
                                                            const std::string& node_id);

}  // namespace kx
