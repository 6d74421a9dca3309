/*
 * Reads one data quality rule from JSON and derives two things from it: the message of its issues
 * and the items of its comma-separated texts. The key table drives the record reader, while the
 * two helpers work on a rule or text already read and keep no state.
 */
#include "engine/config/dq_rule.hpp"

#include <string_view>

#include <fmt/format.h>

#include "engine/json/record_reader.hpp"
#include "engine/text/split_trimmed_list.hpp"

namespace kx {

const RecordDecl& json_record(Tag<Rule>) {
  // Just id, field, dimension and check_type are required. The table does not tie a check or
  // repair to the settings it uses, and min and max are read as text, so reading does not prove
  // that they hold numbers.
  static constexpr FieldDecl fields[] = {
      required<&Rule::id>("id"),
      required<&Rule::field>("field"),
      defaulted<&Rule::label>("label"),
      required<&Rule::dimension>("dimension"),
      defaulted<&Rule::severity>("severity"),
      defaulted<&Rule::enabled>("enabled"),
      required<&Rule::check_type>("check_type"),
      defaulted<&Rule::pattern>("pattern"),
      defaulted<&Rule::min>("min"),
      defaulted<&Rule::max>("max"),
      defaulted<&Rule::list>("list"),
      defaulted<&Rule::mat_name>("mat_name"),
      defaulted<&Rule::ref_field>("ref_field"),
      defaulted<&Rule::compare_field>("compare_field"),
      defaulted<&Rule::compare_op>("compare_op"),
      defaulted<&Rule::expression>("expression"),
      defaulted<&Rule::repair>("repair"),
      defaulted<&Rule::repair_default>("repair_default"),
      defaulted<&Rule::repair_field>("repair_field"),
      defaulted<&Rule::repair_fields>("repair_fields"),
      defaulted<&Rule::repair_separator>("repair_separator"),
      defaulted<&Rule::repair_expression>("repair_expression"),
      defaulted<&Rule::lookup_field>("lookup_field"),
  };
  static constexpr RecordDecl decl{"Rule", fields};
  return decl;
}

std::expected<Rule, std::string> read_rule(Json value) { return read_json_value<Rule>(value); }

std::string rule_message(const Rule& rule) {
  // A label replaces the whole message, field name included. Without one, field "age" and
  // check_type "range" give "age: check 'range' failed".
  if (!rule.label.empty()) return rule.label;
  return fmt::format("{}: check '{}' failed", rule.field, rule.check_type);
}

std::vector<std::string> rule_list_items(const std::string& text) { return split_trimmed_list(text); }

}  // namespace kx
