// The data-quality node's rule checks, repairs, row score and result value.
// Rules are prepared once before the first row (patterns compiled, lists split,
// expressions compiled); a prepared rule is then used by the node's one thread.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/config/dq_config.hpp"
#include "engine/exec/lane_datasets.hpp"
#include "engine/expr/compiled.hpp"
#include "engine/rows/dq_issue_rows.hpp"
#include "engine/rows/row.hpp"

namespace re2 {
class RE2;
}

namespace kx {

// Reference datasets by name, loaded before the first row.
using ReferenceSets = std::map<std::string, Dataset, std::less<>>;

struct PreparedRule {
  const Rule* rule = nullptr;
  std::shared_ptr<const re2::RE2> pattern;  // "pattern": null when it does not compile
  std::string pattern_error;                // why it does not
  std::unordered_set<std::string> list;     // "in_list", "not_in_list"
  std::optional<CompiledExpr> expression;
  std::optional<CompiledExpr> repair_expression;
};

// True for the check types dq_check_value knows.
bool is_dq_check_type(const std::string& check_type);

// Prepares an enabled rule; fails with the expression reader's message. An
// invalid pattern is kept as such (the check then fails) with its error text.
std::expected<PreparedRule, std::string> prepare_dq_rule(const Rule& rule);

// Whether `value` (the row's value of the rule's field, Null when missing) passes.
bool dq_check_value(const PreparedRule& rule, const Value& value, const Row& row, const Variables& variables,
                    const ReferenceSets& references);

// The repaired value, or none when the rule's repair gives nothing.
std::optional<Value> dq_repair_value(const PreparedRule& rule, const Row& row, const Row* previous,
                                     const Variables& variables, const ReferenceSets& references);

struct DqScore {
  double score = 1.0;
  std::vector<std::pair<std::string, double>> dimensions;  // in use, fixed order, unrounded
};

// The scored dimensions named by the active rules, in the fixed order
// completeness, conformity, consistency, accuracy.
std::vector<std::string> dq_dimensions_in_use(const std::vector<PreparedRule>& rules);

DqScore dq_row_score(const std::vector<DqRowIssue>& issues, const std::vector<PreparedRule>& rules,
                     const Weights& weights, const std::vector<std::string>& dimensions, bool skip_repaired);

// The row's result object: "score", "score_original" (with a score before repair),
// "valid", "level", "repaired", "dimensions", "issues", "original_row" (when shown).
Json dq_annotate_row(const DqScore& score, std::optional<double> score_before_repair, const DqConfig& config,
                     const std::string& level, const std::vector<DqRowIssue>& issues, const Row* original,
                     bool show_original);

}  // namespace kx
