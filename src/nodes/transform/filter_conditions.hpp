// Filter conditions: the per-row tests of the filter node. A FilterPlan's
// conditions are checked and prepared once per node run (operators resolved,
// clause values pre-read, patterns and expressions compiled); each row is then
// tested against one prepared condition at a time. Also the branch ownership of
// the ordered mode and the condition part of the filter's statistics line.
//
// A PreparedFilter caches column positions while it evaluates: it belongs to the
// one node task that prepared it and must not be evaluated by two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/filter_plan.hpp"
#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/unread_fields.hpp"
#include "engine/expr/compiled.hpp"
#include "engine/expr/date_parse.hpp"
#include "engine/rows/row.hpp"
#include "engine/values/value.hpp"

namespace re2 {
class RE2;
}

namespace kx {

// How a clause treats a missing or null field.
enum class FilterNullRule : std::uint8_t { Error, Exclude, Empty };

// "error" and "exclude" exactly; any other text treats the field as empty.
FilterNullRule filter_null_rule(std::string_view null_behavior);

enum class ClauseOp : std::uint8_t {
  Eq, Ne, Lt, Gt, Le, Ge, Contains, Starts, Ends, In, NotIn, Regex, IsNull, NotNull
};

// The operator of a clause by its exact name; none for a name the filter does not know.
std::optional<ClauseOp> clause_op_from_name(std::string_view name);

enum class FilterTemplate : std::uint8_t {
  IsNull, IsNotNull, NumLess, NumGreater, NumBetween, NumIsZero, NumIsNegative, StrContains, StrStarts,
  StrEnds, StrIsEmpty, StrRegex, DateIsToday, DateIsPast, DateIsFuture, DateIsWeekend, DateRange
};

struct PreparedClause {
  std::string field;
  ClauseOp op = ClauseOp::Eq;
  std::string value_text;             // lower-cased when comparisons ignore case
  std::optional<double> value_number;
  std::vector<std::string> in_items;  // "in" / "not_in": trimmed items, lower-cased likewise
  std::shared_ptr<const re2::RE2> regex;
  bool joins_with_or = false;         // how this clause joins the next one
  mutable std::size_t hint = 0;       // column position cache
};

struct PreparedTemplate {
  FilterTemplate kind = FilterTemplate::IsNull;
  std::optional<std::string> field;   // parameter "field"
  std::string text;                   // "text" / "prefix" / "suffix", lower-cased likewise
  std::optional<double> first;        // "threshold" or "min"
  std::optional<double> second;       // "max"
  std::optional<LocalDateTime> from;  // "from"
  std::optional<LocalDateTime> to;    // "to"
  std::shared_ptr<const re2::RE2> regex;
  mutable std::size_t hint = 0;
};

enum class ConditionMode : std::uint8_t { Visual, Template, Code };

struct PreparedCondition {
  ConditionMode mode = ConditionMode::Visual;
  std::vector<PreparedClause> clauses;
  PreparedTemplate templ;
  std::optional<CompiledExpr> code;
};

struct PreparedFilter {
  std::vector<PreparedCondition> conditions;  // in plan order
  FilterNullRule null_rule = FilterNullRule::Exclude;
  bool case_sensitive = true;
};

// Checks every condition in order and prepares it; the first faulty condition
// gives the user's message ("condition '{}': ..."), and nothing is returned.
std::expected<PreparedFilter, std::string> filter_prepare_conditions(const FilterPlan& plan);

// Adds the row fields the conditions read: a visual clause's field, a template's
// "field" parameter, the fields a code condition's expression names.
void filter_read_fields(UnreadFields& fields, const FilterPlan& plan);

// Whether `row` satisfies condition `index`. Errors: "Field '{}' is null" (a visual
// clause on a missing field when nulls are errors).
std::expected<bool, std::string> filter_condition_matches(const PreparedFilter& filter, std::size_t index,
                                                          const Row& row, const Variables* variables);

// Bool as 1 or 0; Int, Float and Decimal as a double; a String whose trimmed text
// reads whole as a floating-point number; nothing else.
std::optional<double> value_as_f64(const Value& value);

// A date-time out of trimmed text: RFC 3339 (the offset dropped), then
// "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DDTHH:MM:SS", "YYYY-MM-DD" at midnight.
std::optional<LocalDateTime> parse_filter_datetime(std::string_view text);

// For each condition, the nodes downstream of its port `id` that neither "reject"
// nor a later condition's port also reaches. Writes one diagnostic line per
// branch (the last excepted) that shares nodes with later branches or "reject".
std::vector<std::set<std::string>> filter_branch_downstream(std::string_view filter_id,
                                                            const std::vector<EdgeLink>& edges,
                                                            const std::vector<FilterCondition>& conditions);

// "{label}:{count}" per condition in list order, counts looked up by condition id (0 when absent).
std::vector<std::string> format_condition_keys(const std::vector<FilterCondition>& conditions,
                                               const std::map<std::string, std::uint64_t>& counts);

}  // namespace kx
