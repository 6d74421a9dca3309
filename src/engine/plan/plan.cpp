/*
 * Turns plan JSON text into records through static tables that pair a JSON key with a member and
 * mark it required or defaulted. parse_plan starts from the Plan table, and the reader reaches the
 * lane, node, edge and bridge tables through the member types. Lane variables take their own path:
 * the codec sends texts through lane_variable_from_json, so that codes stay texts, and hands other
 * values to the untagged reader. The tables are constant statics, so the returned references
 * outlive the call.
 */
#include "engine/plan/plan.hpp"

#include "engine/json/record_reader.hpp"
#include "engine/values/value_untagged.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {

namespace {

// Texts that read as numbers but are codes: "007", "-0012", "1_000".
bool keeps_text_form(std::string_view text) {
  std::string_view body = text;
  // One sign is dropped, for the leading-zero test alone: "-0012" becomes "0012" and is kept as
  // text, while "0" and "0.5" have no digit after the zero and pass on.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (body.size() >= 2 && body[0] == '0' && is_ascii_digit(body[1])) return true;
  // Both neighbours of i must exist, hence the start at 1 and the stop before the last byte; i + 1
  // < size also holds for an empty text, where size - 1 would wrap. "1_000" matches at i = 1, "1_"
  // does not match.
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '_' && is_ascii_digit(text[i - 1]) && is_ascii_digit(text[i + 1])) return true;
  }
  return false;
}

// A lane variable: read by trial, except for the texts that must stay texts.
struct LaneVariableCodec {
  using value_type = Value;
  static bool read(JsonSource& src, Value& out) {
    JsonType type{};
    if (!src.peek(type)) return false;
    if (type != JsonType::String) return read_untagged_value(src, out);
    std::string text;
    if (!src.take_string(text)) return false;
    // Goes through the public function so that a text in a plan and a text passed in by another
    // caller follow the same rule.
    out = lane_variable_from_json(Json(std::move(text)));
    return true;
  }
};

using VariablesCodec = MapCodec<Variables, LaneVariableCodec>;

}  // namespace

Value lane_variable_from_json(const Json& value) {
  if (value.is_string() && keeps_text_form(value.get_ref<const std::string&>()))
    return Value{value.get<std::string>()};
  auto read = read_json_value<Value>(value);
  if (read) return std::move(*read);
  // Every JSON value reads as some variant; kept as JSON should that ever change.
  return Value{value};
}

// The numbers must equal the enumerators' values, Run = 0 and Session = 1; reordering CounterReset
// without this table would swap the two meanings.
const EnumDecl& json_enum(Tag<CounterReset>) {
  static constexpr EnumVariant variants[] = {{"run", 0}, {"session", 1}};
  static constexpr EnumDecl decl{variants};
  return decl;
}

const RecordDecl& json_record(Tag<NodePlan>) {
  static constexpr FieldDecl fields[] = {
      required<&NodePlan::node_id>("node_id"),
      required<&NodePlan::node_type>("node_type"),
      required<&NodePlan::label>("label"),
      required<&NodePlan::config>("config"),
      defaulted<&NodePlan::spec>("spec"),
  };
  static constexpr RecordDecl decl{"NodePlan", fields};
  return decl;
}

const RecordDecl& json_record(Tag<EdgePlan>) {
  static constexpr FieldDecl fields[] = {
      required<&EdgePlan::edge_id>("edge_id"),
      required<&EdgePlan::source_node>("source_node"),
      required<&EdgePlan::source_handle>("source_handle"),
      required<&EdgePlan::target_node>("target_node"),
      required<&EdgePlan::target_handle>("target_handle"),
  };
  static constexpr RecordDecl decl{"EdgePlan", fields};
  return decl;
}

const RecordDecl& json_record(Tag<BridgePlan>) {
  static constexpr FieldDecl fields[] = {
      required<&BridgePlan::bridge_id>("bridge_id"),
      required<&BridgePlan::source_lane>("source_lane"),
      required<&BridgePlan::source_node>("source_node"),
      required<&BridgePlan::target_lane>("target_lane"),
      required<&BridgePlan::target_node>("target_node"),
  };
  static constexpr RecordDecl decl{"BridgePlan", fields};
  return decl;
}

// mode is read as free text, so an unknown mode does not fail here.
const RecordDecl& json_record(Tag<TransactionPlan>) {
  static constexpr FieldDecl fields[] = {
      required<&TransactionPlan::id>("id"),
      required<&TransactionPlan::name>("name"),
      required<&TransactionPlan::mode>("mode"),
      defaulted<&TransactionPlan::timeout>("timeout"),
      defaulted<&TransactionPlan::on_error>("on_error"),
  };
  static constexpr RecordDecl decl{"TransactionPlan", fields};
  return decl;
}

const RecordDecl& json_record(Tag<DatasetPlan>) {
  static constexpr FieldDecl fields[] = {
      required<&DatasetPlan::name>("name"),
      required<&DatasetPlan::node_id>("node_id"),
  };
  static constexpr RecordDecl decl{"DatasetPlan", fields};
  return decl;
}

// With only a name given, the counter steps by 1 and resets per run, as the struct's initializers
// say.
const RecordDecl& json_record(Tag<CounterPlan>) {
  static constexpr FieldDecl fields[] = {
      required<&CounterPlan::name>("name"),
      defaulted<&CounterPlan::step>("step"),
      defaulted<&CounterPlan::reset>("reset"),
  };
  static constexpr RecordDecl decl{"CounterPlan", fields};
  return decl;
}

// variables names its codec explicitly; with the member type's usual reading the text-keeping rule
// would not be applied.
const RecordDecl& json_record(Tag<LanePlan>) {
  static constexpr FieldDecl fields[] = {
      required<&LanePlan::lane_id>("lane_id"),
      required<&LanePlan::label>("label"),
      required<&LanePlan::nodes>("nodes"),
      required<&LanePlan::edges>("edges"),
      required<&LanePlan::variables, VariablesCodec>("variables"),
      defaulted<&LanePlan::transactions>("transactions"),
      defaulted<&LanePlan::datasets>("datasets"),
      defaulted<&LanePlan::counters>("counters"),
  };
  static constexpr RecordDecl decl{"LanePlan", fields};
  return decl;
}

const RecordDecl& json_record(Tag<Plan>) {
  static constexpr FieldDecl fields[] = {
      required<&Plan::run_id>("run_id"),
      required<&Plan::lanes>("lanes"),
      required<&Plan::bridges>("bridges"),
  };
  static constexpr RecordDecl decl{"Plan", fields};
  return decl;
}

std::expected<Plan, std::string> parse_plan(std::string_view text) { return read_json_text<Plan>(text); }

}  // namespace kx
