/*
 * Maps the JSON configuration of a serializer plan onto plain records and interprets some of its
 * texts afterwards. Each json_record overload pairs member pointers with JSON keys; the read_
 * functions hand a value to read_json_value, which is typed by the record and finds the overload
 * through its Tag. Callers of the read_ functions therefore need no record-reader templates of
 * their own.
 */
#include "engine/config/ser_plan.hpp"

#include "engine/json/record_reader.hpp"

namespace kx {

const RecordDecl& json_record(Tag<SourceRef>) {
  // The quoted text is the JSON key and the member pointer says where its value goes, so renaming
  // a member leaves the accepted configuration unchanged, while editing the text does not.
  static constexpr FieldDecl fields[] = {
      defaulted<&SourceRef::handle>("handle"),
      defaulted<&SourceRef::field>("field"),
  };
  // The function returns a reference to decl, so it must be static; a local one would be gone on
  // return.
  static constexpr RecordDecl decl{"SourceRef", fields};
  return decl;
}

const RecordDecl& json_record(Tag<TreeNode>) {
  // children holds TreeNode values again, so this one declaration describes nested trees.
  static constexpr FieldDecl fields[] = {
      defaulted<&TreeNode::key>("key"),
      defaulted<&TreeNode::type>("type"),
      defaulted<&TreeNode::children>("children"),
      defaulted<&TreeNode::sourceHandle>("sourceHandle"),
      defaulted<&TreeNode::sourceField>("sourceField"),
      defaulted<&TreeNode::sources>("sources"),
      defaulted<&TreeNode::iterHandle>("iterHandle"),
      defaulted<&TreeNode::groupBy>("groupBy"),
      defaulted<&TreeNode::exprIr>("exprIr"),
      defaulted<&TreeNode::conditionIr>("conditionIr"),
  };
  static constexpr RecordDecl decl{"TreeNode", fields};
  return decl;
}

const RecordDecl& json_record(Tag<FlowField>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&FlowField::jsonKey>("jsonKey"),
      defaulted<&FlowField::sourceField>("sourceField"),
      defaulted<&FlowField::transform>("transform"),
      defaulted<&FlowField::nullable>("nullable"),
  };
  static constexpr RecordDecl decl{"FlowField", fields};
  return decl;
}

const RecordDecl& json_record(Tag<FlowMapping>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&FlowMapping::fields>("fields"),
      defaulted<&FlowMapping::dedup>("dedup"),
  };
  static constexpr RecordDecl decl{"FlowMapping", fields};
  return decl;
}

const RecordDecl& json_record(Tag<SerPlan>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&SerPlan::output_field>("output_field"),
      defaulted<&SerPlan::pretty>("pretty"),
      defaulted<&SerPlan::envelope>("envelope"),
      defaulted<&SerPlan::null_default>("null_default"),
      defaulted<&SerPlan::on_error>("on_error"),
      defaulted<&SerPlan::tree>("tree"),
      defaulted<&SerPlan::mappings>("mappings"),
      defaulted<&SerPlan::apply_types>("apply_types"),
  };
  static constexpr RecordDecl decl{"SerPlan", fields};
  return decl;
}

std::expected<SourceRef, std::string> read_source_ref(Json value) { return read_json_value<SourceRef>(value); }
std::expected<TreeNode, std::string> read_tree_node(Json value) { return read_json_value<TreeNode>(value); }
std::expected<FlowField, std::string> read_flow_field(Json value) { return read_json_value<FlowField>(value); }
std::expected<FlowMapping, std::string> read_flow_mapping(Json value) { return read_json_value<FlowMapping>(value); }
std::expected<SerPlan, std::string> read_ser_plan(Json value) { return read_json_value<SerPlan>(value); }

NullMember null_member_rule(const std::string& rule) {
  if (rule == "omit") return NullMember::Omit;
  if (rule == "empty") return NullMember::Empty;
  // Unknown texts end here as Null. The comparison is case-sensitive, so "Omit" gives Null too.
  return NullMember::Null;
}

NullMember null_member_rule(const SerPlan& plan, const FlowField* field) {
  // A present nullable replaces the plan's default even when its text is unknown: with
  // null_default "omit", a nullable of "empty" gives Empty and one of "" gives Null. A null field
  // pointer is allowed and leaves the choice to the plan.
  if (field != nullptr && field->nullable) return null_member_rule(*field->nullable);
  return null_member_rule(plan.null_default);
}

bool flow_field_usable(const FlowField& field) { return !field.jsonKey.empty() && !field.sourceField.empty(); }

}  // namespace kx
