// TMapPlan: the tmap node's configuration (main row name, lookups with their
// join keys, per-combination transforms, outputs with filters and fields).
// Plain records, read once before the first row; safe to share read-only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/expr_tree.hpp"
#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"

namespace kx {

enum class JoinType { Inner, Left, First };

struct TMapJoinPairPlan {
  ExprTree src_key_expr;
  std::string dst_field;
  std::optional<ExprTree> dst_key_expr;
};

struct TMapLookupPlan {
  std::string input_id;
  std::string label;
  JoinType join_type = JoinType::Inner;
  std::vector<TMapJoinPairPlan> join_pairs;
};

struct TMapOutputFieldPlan {
  std::string name;
  std::string type;
  ExprTree expr;
};

struct TMapOutputPlan {
  std::string output_id;
  std::string label;
  std::optional<ExprTree> filter_expr;
  std::vector<TMapOutputFieldPlan> fields;
};

struct TMapTransformPlan {
  std::string id;
  std::string output_name;
  std::string output_type;
  ExprTree expr;
  bool once_per_main_row = false;
};

struct TMapPlan {
  std::string main_input_id;
  std::vector<TMapLookupPlan> lookups;
  std::vector<TMapOutputPlan> outputs;
  std::vector<TMapTransformPlan> transforms;
  std::vector<std::string> lane_variables;
};

// "inner", "left" or "first"; also an object whose single key is one of them
// with a null value.
// Reading hooks (declarations of keys, kinds and defaults) for the record reader.
const RecordDecl& json_record(Tag<TMapJoinPairPlan>);
const RecordDecl& json_record(Tag<TMapLookupPlan>);
const RecordDecl& json_record(Tag<TMapOutputFieldPlan>);
const RecordDecl& json_record(Tag<TMapOutputPlan>);
const RecordDecl& json_record(Tag<TMapTransformPlan>);
const RecordDecl& json_record(Tag<TMapPlan>);
const EnumDecl& json_enum(Tag<JoinType>);

std::expected<JoinType, std::string> read_join_type(Json value);
std::expected<TMapJoinPairPlan, std::string> read_tmap_join_pair_plan(Json value);
std::expected<TMapLookupPlan, std::string> read_tmap_lookup_plan(Json value);
std::expected<TMapOutputFieldPlan, std::string> read_tmap_output_field_plan(Json value);
std::expected<TMapOutputPlan, std::string> read_tmap_output_plan(Json value);
std::expected<TMapTransformPlan, std::string> read_tmap_transform_plan(Json value);
std::expected<TMapPlan, std::string> read_tmap_plan(Json value);

// An output whose output_id is exactly "output_rejected" receives rejected main rows.
bool is_reject_output(const TMapOutputPlan& output);

}  // namespace kx
