// Rule: one check of the data_quality node, with its optional repair.
// Plain records, read once before the first row and never changed; safe to
// share read-only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/expr_tree.hpp"
#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct Rule {
  std::string id;
  std::string field;
  std::string label;
  std::string dimension;
  std::string severity = "error";
  bool enabled = true;
  std::string check_type;
  std::string pattern;
  std::string min;
  std::string max;
  std::string list;
  std::string mat_name;
  std::string ref_field;
  std::string compare_field;
  std::string compare_op;
  std::optional<ExprTree> expression;
  std::string repair = "none";
  std::string repair_default;
  std::string repair_field;
  std::string repair_fields;
  std::string repair_separator = " ";
  std::optional<ExprTree> repair_expression;
  std::string lookup_field;
};

// Reading hooks (declarations of keys, kinds and defaults) for the record reader.
const RecordDecl& json_record(Tag<Rule>);

std::expected<Rule, std::string> read_rule(Json value);

// The message of the rule's issues: `label`, or "{field}: check '{check_type}' failed".
std::string rule_message(const Rule& rule);

// Items of a comma-separated text (`list`, `repair_fields`): split at every
// comma, each item trimmed of white space, empty items dropped.
std::vector<std::string> rule_list_items(const std::string& text);

}  // namespace kx
