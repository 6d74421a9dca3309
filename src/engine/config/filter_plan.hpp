// FilterPlan: the filter node's configuration (branches of visual, code or
// template conditions), and Condizione / Clausola, the copies of a filter's
// conditions that a database source carries for pushdown.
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

struct VisualClause {
  std::string field;
  std::string op;  // key "operator"
  std::string value;
  std::string logic = "AND";
};

struct FilterCondition {
  std::string id;
  std::string label;
  std::string mode;
  std::vector<VisualClause> clauses;
  std::string templateId;
  std::unordered_map<std::string, std::string> templateParams;
  std::optional<ExprTree> expr;
};

struct FilterPlan {
  std::vector<FilterCondition> conditions;
  std::string null_behavior = "exclude";
  bool case_sensitive = true;
  std::string exec_mode = "parallel";
};

struct Clausola {
  std::string field;
  std::string op;  // key "operator"
  std::string value;
  std::string logic = "AND";
};

struct Condizione {
  std::string mode;
  std::vector<Clausola> clauses;
  std::optional<ExprTree> expr;
};

// Reading hooks (declarations of keys, kinds and defaults) for the record reader.
const RecordDecl& json_record(Tag<VisualClause>);
const RecordDecl& json_record(Tag<FilterCondition>);
const RecordDecl& json_record(Tag<FilterPlan>);
const RecordDecl& json_record(Tag<Clausola>);
const RecordDecl& json_record(Tag<Condizione>);

std::expected<VisualClause, std::string> read_visual_clause(Json value);
std::expected<FilterCondition, std::string> read_filter_condition(Json value);
std::expected<FilterPlan, std::string> read_filter_plan(Json value);
std::expected<Clausola, std::string> read_clausola(Json value);
std::expected<Condizione, std::string> read_condizione(Json value);

// True when `logic` joins the next clause with OR (only the exact text "OR").
bool clause_joins_with_or(const std::string& logic);

// True for the template names a template-mode condition may select.
bool is_filter_template(const std::string& template_id);

// The checks a condition must pass before the first row (mode, template name,
// presence of the code-mode expression); the error is the user's message.
std::expected<void, std::string> check_filter_condition(const FilterCondition& condition);

}  // namespace kx
