/*
 * Declares the JSON keys of the error rules and report columns and reads a list of either from
 * text. Each reader names a vector type, and the record reader finds the element's table by its
 * tag, going on from ColumnConfig to CellRule through the rules member.
 */
#include "engine/plan/settings_records.hpp"

#include "engine/json/record_reader.hpp"

namespace kx {

// Every key is defaulted, so "[{}]" reads as one rule with three empty texts; whoever uses the
// rules must cope with empty fields.
const RecordDecl& json_record(Tag<ErrorRule>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&ErrorRule::matchType>("matchType"),
      defaulted<&ErrorRule::matchValue>("matchValue"),
      defaulted<&ErrorRule::action>("action"),
  };
  static constexpr RecordDecl decl{"ErrorRule", fields};
  return decl;
}

// The two colours are optional members, so an absent colour can be told from an empty one; for the
// other texts both look the same.
const RecordDecl& json_record(Tag<CellRule>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&CellRule::condition>("condition"), defaulted<&CellRule::value>("value"),
      defaulted<&CellRule::target>("target"),       defaulted<&CellRule::style>("style"),
      defaulted<&CellRule::bgColor>("bgColor"),     defaulted<&CellRule::textColor>("textColor"),
      defaulted<&CellRule::icon>("icon"),
  };
  static constexpr RecordDecl decl{"CellRule", fields};
  return decl;
}

const RecordDecl& json_record(Tag<ColumnConfig>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&ColumnConfig::field>("field"), defaulted<&ColumnConfig::label>("label"),
      defaulted<&ColumnConfig::type>("type"),   defaulted<&ColumnConfig::total>("total"),
      defaulted<&ColumnConfig::rules>("rules"),
  };
  static constexpr RecordDecl decl{"ColumnConfig", fields};
  return decl;
}

std::expected<std::vector<ErrorRule>, std::string> read_error_rules(std::string_view text) {
  return read_json_text<std::vector<ErrorRule>>(text);
}

std::expected<std::vector<ColumnConfig>, std::string> read_column_configs(std::string_view text) {
  return read_json_text<std::vector<ColumnConfig>>(text);
}

}  // namespace kx
