/*
 * Reads the filter node's plan and the condition copies carried by a database source, and checks
 * that a condition can run. Reading is permissive, because every key in the tables is defaulted;
 * an empty mode or a missing expression gets through it. check_filter_condition is the step that
 * catches those gaps, so it has to run after reading and before the first row. It uses
 * is_filter_template to test template names.
 */
#include "engine/config/filter_plan.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "engine/json/record_reader.hpp"

namespace kx {

namespace {

// The full set of names that template mode accepts, compared exactly. A template missing from this
// list is refused by check_filter_condition, so a new one must be added here as well as where it
// is evaluated.
constexpr std::string_view kTemplates[] = {
    "is_null",      "is_not_null",  "num_less",       "num_greater",    "num_between",
    "num_is_zero",  "num_is_negative", "str_contains", "str_starts",    "str_ends",
    "str_is_empty", "str_regex",    "date_is_today",  "date_is_past",   "date_is_future",
    "date_is_weekend", "date_range"};

}  // namespace

// The member is called op because operator is a reserved word in C++; the JSON key remains
// "operator".
const RecordDecl& json_record(Tag<VisualClause>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&VisualClause::field>("field"),
      defaulted<&VisualClause::op>("operator"),
      defaulted<&VisualClause::value>("value"),
      defaulted<&VisualClause::logic>("logic"),
  };
  static constexpr RecordDecl decl{"VisualClause", fields};
  return decl;
}

const RecordDecl& json_record(Tag<FilterCondition>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&FilterCondition::id>("id"),
      defaulted<&FilterCondition::label>("label"),
      defaulted<&FilterCondition::mode>("mode"),
      defaulted<&FilterCondition::clauses>("clauses"),
      defaulted<&FilterCondition::templateId>("templateId"),
      defaulted<&FilterCondition::templateParams>("templateParams"),
      defaulted<&FilterCondition::expr>("expr"),
  };
  static constexpr RecordDecl decl{"FilterCondition", fields};
  return decl;
}

const RecordDecl& json_record(Tag<FilterPlan>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&FilterPlan::conditions>("conditions"),
      defaulted<&FilterPlan::null_behavior>("null_behavior"),
      defaulted<&FilterPlan::case_sensitive>("case_sensitive"),
      defaulted<&FilterPlan::exec_mode>("exec_mode"),
  };
  static constexpr RecordDecl decl{"FilterPlan", fields};
  return decl;
}

// Same keys as VisualClause, but bound to a separate type, so a key added to one must be added to
// the other if both are to carry it.
const RecordDecl& json_record(Tag<Clausola>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&Clausola::field>("field"),
      defaulted<&Clausola::op>("operator"),
      defaulted<&Clausola::value>("value"),
      defaulted<&Clausola::logic>("logic"),
  };
  static constexpr RecordDecl decl{"Clausola", fields};
  return decl;
}

// Carries just the mode, clauses and expression: a template-mode condition read into this type has
// no template name or parameters, and no label for messages.
const RecordDecl& json_record(Tag<Condizione>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&Condizione::mode>("mode"),
      defaulted<&Condizione::clauses>("clauses"),
      defaulted<&Condizione::expr>("expr"),
  };
  static constexpr RecordDecl decl{"Condizione", fields};
  return decl;
}

std::expected<VisualClause, std::string> read_visual_clause(Json value) {
  return read_json_value<VisualClause>(value);
}
std::expected<FilterCondition, std::string> read_filter_condition(Json value) {
  return read_json_value<FilterCondition>(value);
}
std::expected<FilterPlan, std::string> read_filter_plan(Json value) { return read_json_value<FilterPlan>(value); }
std::expected<Clausola, std::string> read_clausola(Json value) { return read_json_value<Clausola>(value); }
std::expected<Condizione, std::string> read_condizione(Json value) { return read_json_value<Condizione>(value); }

// The comparison is exact, so "or", an empty text and "AND" all give false.
bool clause_joins_with_or(const std::string& logic) { return logic == "OR"; }

bool is_filter_template(const std::string& template_id) {
  return std::ranges::find(kTemplates, template_id) != std::end(kTemplates);
}

// Modes are tried in turn and each known one returns from its own branch, so the last line is
// reached just for an unknown mode. As mode defaults to empty, a condition labelled "Big" without
// one gives "condition 'Big': unknown mode ''".
std::expected<void, std::string> check_filter_condition(const FilterCondition& condition) {
  const std::string& label = condition.label;
  // Visual conditions pass without a look at their clauses, so code that evaluates them must cope
  // with an empty list.
  if (condition.mode == "visual") return {};
  if (condition.mode == "code") {
    // Tests presence alone. The expression's outer shape was checked when it was read, but its
    // contents were not.
    if (!condition.expr) {
      return std::unexpected(fmt::format(
          "condition '{}' is in code mode but carries no compiled KXEL expression \u2014 run the "
          "pipeline again from the studio",
          label));
    }
    return {};
  }
  if (condition.mode == "template") {
    // Tested ahead of the name lookup, which would also refuse an empty name but with the less
    // helpful "unknown template ''".
    if (condition.templateId.empty()) {
      return std::unexpected(fmt::format("condition '{}': no template selected", label));
    }
    // The name is checked but templateParams is not, so missing or malformed parameters are still
    // possible after a successful check.
    if (!is_filter_template(condition.templateId)) {
      return std::unexpected(
          fmt::format("condition '{}': unknown template '{}'", label, condition.templateId));
    }
    return {};
  }
  return std::unexpected(fmt::format("condition '{}': unknown mode '{}'", label, condition.mode));
}

}  // namespace kx
