/*
 * Declares how the tmap node's JSON configuration maps onto its plan records and recognises the
 * reject output. The plan nests lookups, outputs and transforms, which in turn hold join pairs and
 * fields, and each level has its own json_record overload. Unlike a configuration with defaults
 * throughout, nearly all keys here are declared required, so an incomplete plan is refused at
 * reading time rather than when rows arrive.
 */
#include "engine/config/tmap_plan.hpp"

#include "engine/json/record_reader.hpp"

namespace kx {

const EnumDecl& json_enum(Tag<JoinType>) {
  // Each entry ties a configuration text to an enumerator's integer value: "inner" is 0, "left" 1
  // and "first" 2. The casts keep the table right if JoinType is reordered, but a new enumerator
  // needs an entry here before configuration can name it.
  static constexpr EnumVariant variants[] = {
      {"inner", static_cast<int>(JoinType::Inner)},
      {"left", static_cast<int>(JoinType::Left)},
      {"first", static_cast<int>(JoinType::First)},
  };
  static constexpr EnumDecl decl{variants};
  return decl;
}

// A lookup's join pair and an output keep their optional expression in the
// positional form: an array must reach it (null stands for none).
const RecordDecl& json_record(Tag<TMapJoinPairPlan>) {
  // dst_field stays required even when dst_key_expr is given, so a join pair that was read always
  // had the field key.
  static constexpr FieldDecl fields[] = {
      required<&TMapJoinPairPlan::src_key_expr>("src_key_expr"),
      required<&TMapJoinPairPlan::dst_field>("dst_field"),
      optional<&TMapJoinPairPlan::dst_key_expr>("dst_key_expr"),
  };
  static constexpr RecordDecl decl{"TMapJoinPairPlan", fields};
  return decl;
}

const RecordDecl& json_record(Tag<TMapLookupPlan>) {
  // join_type is required although the struct initialises it to Inner, so that initialiser does
  // not stand in for a missing key.
  static constexpr FieldDecl fields[] = {
      required<&TMapLookupPlan::input_id>("input_id"),
      required<&TMapLookupPlan::label>("label"),
      required<&TMapLookupPlan::join_type>("join_type"),
      required<&TMapLookupPlan::join_pairs>("join_pairs"),
  };
  static constexpr RecordDecl decl{"TMapLookupPlan", fields};
  return decl;
}

const RecordDecl& json_record(Tag<TMapOutputFieldPlan>) {
  static constexpr FieldDecl fields[] = {
      required<&TMapOutputFieldPlan::name>("name"),
      required<&TMapOutputFieldPlan::type>("type"),
      required<&TMapOutputFieldPlan::expr>("expr"),
  };
  static constexpr RecordDecl decl{"TMapOutputFieldPlan", fields};
  return decl;
}

const RecordDecl& json_record(Tag<TMapOutputPlan>) {
  // filter_expr is the only key not declared required; its std::optional member lets later code
  // tell an output without a filter from one that has one.
  static constexpr FieldDecl fields[] = {
      required<&TMapOutputPlan::output_id>("output_id"),
      required<&TMapOutputPlan::label>("label"),
      optional<&TMapOutputPlan::filter_expr>("filter_expr"),
      required<&TMapOutputPlan::fields>("fields"),
  };
  static constexpr RecordDecl decl{"TMapOutputPlan", fields};
  return decl;
}

const RecordDecl& json_record(Tag<TMapTransformPlan>) {
  // once_per_main_row is the only defaulted key, and its initialiser is false, so a transform has
  // to ask for it explicitly.
  static constexpr FieldDecl fields[] = {
      required<&TMapTransformPlan::id>("id"),
      required<&TMapTransformPlan::output_name>("output_name"),
      required<&TMapTransformPlan::output_type>("output_type"),
      required<&TMapTransformPlan::expr>("expr"),
      defaulted<&TMapTransformPlan::once_per_main_row>("once_per_main_row"),
  };
  static constexpr RecordDecl decl{"TMapTransformPlan", fields};
  return decl;
}

const RecordDecl& json_record(Tag<TMapPlan>) {
  // The lists are required just like the main input, so a plan without lookups has to say so with
  // an empty array.
  static constexpr FieldDecl fields[] = {
      required<&TMapPlan::main_input_id>("main_input_id"),
      required<&TMapPlan::lookups>("lookups"),
      required<&TMapPlan::outputs>("outputs"),
      required<&TMapPlan::transforms>("transforms"),
      required<&TMapPlan::lane_variables>("lane_variables"),
  };
  static constexpr RecordDecl decl{"TMapPlan", fields};
  return decl;
}

std::expected<JoinType, std::string> read_join_type(Json value) { return read_json_value<JoinType>(value); }
std::expected<TMapJoinPairPlan, std::string> read_tmap_join_pair_plan(Json value) {
  return read_json_value<TMapJoinPairPlan>(value);
}
std::expected<TMapLookupPlan, std::string> read_tmap_lookup_plan(Json value) {
  return read_json_value<TMapLookupPlan>(value);
}
std::expected<TMapOutputFieldPlan, std::string> read_tmap_output_field_plan(Json value) {
  return read_json_value<TMapOutputFieldPlan>(value);
}
std::expected<TMapOutputPlan, std::string> read_tmap_output_plan(Json value) {
  return read_json_value<TMapOutputPlan>(value);
}
std::expected<TMapTransformPlan, std::string> read_tmap_transform_plan(Json value) {
  return read_json_value<TMapTransformPlan>(value);
}
std::expected<TMapPlan, std::string> read_tmap_plan(Json value) { return read_json_value<TMapPlan>(value); }

// The id alone decides, by exact comparison: a label of "output_rejected" does not count, nor does
// an id of "Output_Rejected".
bool is_reject_output(const TMapOutputPlan& output) { return output.output_id == "output_rejected"; }

}  // namespace kx
