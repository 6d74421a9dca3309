/*
 * Declares how the data quality settings and results are read from JSON, and looks up the weight
 * of a dimension by its name. Each read function hands its value to the shared record reader,
 * which is driven by the key tables returned from the json_record overloads. A DqConfig holds
 * nested Weights and Thresholds, and a DQResult holds a list of DQIssue, so the inner tables serve
 * the outer records too. The tables are constant, and no state changes between calls.
 */
#include "engine/config/dq_config.hpp"

#include "engine/json/record_reader.hpp"

namespace kx {

// The table and its declaration are static, so the returned reference stays valid after the call;
// a local without static would dangle.
const RecordDecl& json_record(Tag<Weights>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&Weights::completeness>("completeness"),
      defaulted<&Weights::conformity>("conformity"),
      defaulted<&Weights::consistency>("consistency"),
      defaulted<&Weights::accuracy>("accuracy"),
  };
  static constexpr RecordDecl decl{"Weights", fields};
  return decl;
}

const RecordDecl& json_record(Tag<Thresholds>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&Thresholds::valid>("valid"),
      defaulted<&Thresholds::warning>("warning"),
  };
  static constexpr RecordDecl decl{"Thresholds", fields};
  return decl;
}

// Every key is declared as defaulted, so a config that names just its rules is accepted:
// output_field then stays "_dq" and the thresholds stay 0.8 and 0.6.
const RecordDecl& json_record(Tag<DqConfig>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&DqConfig::rules>("rules"),
      defaulted<&DqConfig::weights>("weights"),
      defaulted<&DqConfig::thresholds>("thresholds"),
      defaulted<&DqConfig::output_field>("output_field"),
      defaulted<&DqConfig::show_original>("show_original"),
      defaulted<&DqConfig::score_before_repair>("score_before_repair"),
  };
  static constexpr RecordDecl decl{"DqConfig", fields};
  return decl;
}

const RecordDecl& json_record(Tag<DQIssue>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&DQIssue::field>("field"),
      defaulted<&DQIssue::severity>("severity"),
      defaulted<&DQIssue::message>("message"),
      defaulted<&DQIssue::repaired>("repaired"),
      defaulted<&DQIssue::action>("action"),
      defaulted<&DQIssue::original>("original"),
  };
  static constexpr RecordDecl decl{"DQIssue", fields};
  return decl;
}

// These keys must match what the node writes into each row, since a result is read back through
// this table.
const RecordDecl& json_record(Tag<DQResult>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&DQResult::score>("score"),
      defaulted<&DQResult::valid>("valid"),
      defaulted<&DQResult::level>("level"),
      defaulted<&DQResult::repaired>("repaired"),
      defaulted<&DQResult::issues>("issues"),
  };
  static constexpr RecordDecl decl{"DQResult", fields};
  return decl;
}

std::expected<Weights, std::string> read_weights(Json value) { return read_json_value<Weights>(value); }
std::expected<Thresholds, std::string> read_thresholds(Json value) { return read_json_value<Thresholds>(value); }
std::expected<DqConfig, std::string> read_dq_config(Json value) { return read_json_value<DqConfig>(value); }
std::expected<DQIssue, std::string> read_dq_issue(Json value) { return read_json_value<DQIssue>(value); }
std::expected<DQResult, std::string> read_dq_result(Json value) { return read_json_value<DQResult>(value); }

// The match is exact and case-sensitive: with the default weights "accuracy" gives 0.2, while
// "Accuracy" gives none. None differs from a weight of 0, so callers must test for it before using
// the number.
std::optional<double> dimension_weight(const Weights& weights, const std::string& dimension) {
  if (dimension == "completeness") return weights.completeness;
  if (dimension == "conformity") return weights.conformity;
  if (dimension == "consistency") return weights.consistency;
  if (dimension == "accuracy") return weights.accuracy;
  return std::nullopt;
}

}  // namespace kx
