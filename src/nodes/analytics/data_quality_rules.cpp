/*
 * Holds the checks, repairs and scoring for single rows. prepare_dq_rule does the costly work once
 * per rule: it compiles the regex and the expressions and splits the list. dq_check_value then
 * tests a value, dq_repair_value proposes a replacement without judging it, and dq_row_score and
 * dq_annotate_row turn the issues into a score and a result object. Nothing is kept between calls;
 * the previous row and the reference datasets are passed in by the caller.
 */
#include "nodes/analytics/data_quality_rules.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <re2/re2.h>

#include "engine/expr/date_parse.hpp"
#include "engine/expr/regex_translate.hpp"
#include "nodes/analytics/compiled_condition.hpp"
#include "nodes/analytics/typed_setting_text.hpp"
#include "engine/rows/float_literal.hpp"
#include "engine/rows/row_json.hpp"
#include "engine/rows/row_number_projections.hpp"
#include "engine/text/char_count.hpp"
#include "engine/text/split_trimmed_list.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// A name added here also needs a branch in dq_check_value, whose last line lets every value pass.
constexpr std::string_view kCheckTypes[] = {
    "not_null", "not_empty", "range",   "is_numeric", "min_length",  "max_length",     "pattern", "is_email",
    "is_url",   "is_date",   "in_list", "not_in_list", "referential", "compare_fields", "custom"};

// The order here is the order in which dimensions are scored, and a rule whose dimension is not
// listed takes no part in the score.
constexpr std::string_view kDimensions[] = {"completeness", "conformity", "consistency", "accuracy"};

// "+"? digits, untrimmed; none for anything else.
std::optional<std::size_t> parse_length(std::string_view text) {
  // Drops one sign only: "+12" gives 12, while "+" and "++1" give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before the multiplication, so that n * 10 + 9 still fits in size_t and the number
    // cannot wrap round to a small length.
    if (n > (static_cast<std::size_t>(-1) - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// A blank bound gives none, which leaves that side of the range open.
std::optional<double> parse_bound(std::string_view text) {
  text = trim_unicode_white_space(text);
  if (text.empty()) return std::nullopt;
  return read_float_literal(text);
}

bool is_email(std::string_view text) {
  const auto at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = text.substr(at + 1);
  if (domain.empty() || domain.front() == '.' || domain.find('.') == std::string_view::npos) return false;
  return text.back() != '.';
}

// An unknown name and a name stored with a null dataset both give nullptr, so callers have one
// case to handle.
const KeyedRows* reference(const ReferenceSets& references, const std::string& name) {
  auto it = references.find(name);
  return it == references.end() || !it->second ? nullptr : it->second.get();
}

// The first dataset row, in row order, whose `field` text equals `key`; rows
// lacking the field are passed over. The dataset's key index serves when it is on
// that field.
const Row* first_row_with(const KeyedRows& set, const std::string& field, std::string_view key) {
  if (set.index && set.key_field && *set.key_field == field) {
    // The field test keeps the indexed path to the same rule as the scan below, which never
    // returns a row without the field.
    for (const Row* row : dq_reference_values(set, key))
      if (row_get(*row, field)) return row;
    return nullptr;
  }
  for (const Row& row : set.rows) {
    const Value* v = row_get(row, field);
    if (v && value_to_text(*v) == key) return &row;
  }
  return nullptr;
}

// A NaN makes the ordering unordered, so only "!=" holds then. An operator not listed here holds
// for every pair.
bool compare_with(const std::string& op, std::partial_ordering c) {
  if (op == ">=") return c == std::partial_ordering::greater || c == std::partial_ordering::equivalent;
  if (op == "<=") return c == std::partial_ordering::less || c == std::partial_ordering::equivalent;
  if (op == "==") return c == std::partial_ordering::equivalent;
  if (op == "!=") return c != std::partial_ordering::equivalent;
  if (op == "<") return c == std::partial_ordering::less;
  if (op == ">") return c == std::partial_ordering::greater;
  return true;
}

}  // namespace

bool is_dq_check_type(const std::string& check_type) {
  return std::ranges::find(kCheckTypes, check_type) != std::end(kCheckTypes);
}

// Keeps a pointer to `rule`, which must outlive the result and not move. A bad expression is an
// error, but a bad regex leaves `pattern` empty and its message in pattern_error for the caller to
// report.
std::expected<PreparedRule, std::string> prepare_dq_rule(const Rule& rule) {
  PreparedRule prepared;
  prepared.rule = &rule;
  if (rule.check_type == "pattern") {
    re2::RE2::Options options;
    // Stops RE2 from writing its own log line, since the message is handed on instead.
    options.set_log_errors(false);
    auto re = std::make_shared<const re2::RE2>(translate_unicode_pattern(rule.pattern), options);
    if (re->ok()) prepared.pattern = std::move(re);
    else prepared.pattern_error = re->error();
  }
  if (rule.check_type == "in_list" || rule.check_type == "not_in_list") {
    // Items are trimmed once here, but the value's text is looked up untrimmed: the list "a, b"
    // holds "a" and "b", and the text " b" is not in it.
    for (std::string& item : split_trimmed_list(rule.list)) prepared.list.insert(std::move(item));
  }
  auto expression = compile_setting_expr(rule.expression);
  if (!expression) return std::unexpected(std::move(expression.error()));
  prepared.expression = std::move(*expression);
  auto repair = compile_setting_expr(rule.repair_expression);
  if (!repair) return std::unexpected(std::move(repair.error()));
  prepared.repair_expression = std::move(*repair);
  return prepared;
}

bool dq_check_value(const PreparedRule& prepared, const Value& value, const Row& row, const Variables& variables,
                    const ReferenceSets& references) {
  const Rule& rule = *prepared.rule;
  const std::string& type = rule.check_type;
  // Custom and compare_fields come before the Null test because they judge a Null themselves. A
  // custom rule without an expression passes.
  if (type == "custom") return !prepared.expression || holds_on_row(*prepared.expression, row, variables);
  if (type == "compare_fields") {
    const Value* other = row_get(row, rule.compare_field);
    // With no other field there is nothing to compare, so the check passes. This differs from a
    // field that is present but Null, which is compared.
    if (!other) return true;
    const auto a = numeric_view(value), b = numeric_view(*other);
    if (a && b) return compare_with(rule.compare_op, *a <=> *b);
    // Unless both sides are numeric, their texts are compared: "abc" against "abd" is less, so "<"
    // and "!=" hold.
    return compare_with(rule.compare_op, value_to_text(value) <=> value_to_text(*other));
  }
  // A Null fails only the two presence checks. The format, range and list checks below let it
  // pass, so a mandatory field needs a not_null or not_empty rule as well.
  if (is_null(value)) return type != "not_null" && type != "not_empty";
  if (type == "not_null") return true;

  const std::string text = value_to_text(value);
  if (type == "not_empty") return !trim_unicode_white_space(text).empty();
  if (type == "range") {
    const auto x = numeric_view(value);
    // A value that is not a number fails even when neither bound is set.
    if (!x) return false;
    const auto low = parse_bound(rule.min), high = parse_bound(rule.max);
    // Bounds are inclusive. With min "1" and no max, 1 and 500 pass and 0 fails.
    return (!low || *x >= *low) && (!high || *x <= *high);
  }
  if (type == "is_numeric") return numeric_view(value).has_value();
  if (type == "min_length") {
    const auto n = parse_length(rule.min);
    // A length setting that is blank or cannot be read turns the check off. Lengths count
    // characters, not bytes.
    return !n || char_count_at_least(text, *n);
  }
  if (type == "max_length") {
    const auto n = parse_length(rule.max);
    return !n || char_count_at_most(text, *n);
  }
  // The match may lie anywhere in the text: the pattern "12" passes "a123" unless it is anchored
  // with ^ and $.
  if (type == "pattern") return prepared.pattern && re2::RE2::PartialMatch(text, *prepared.pattern);
  if (type == "is_email") return is_email(text);
  if (type == "is_url") return text.starts_with("http://") || text.starts_with("https://");
  if (type == "is_date") return parse_datetime_lenient(text).has_value();
  if (type == "in_list") return prepared.list.contains(text);
  if (type == "not_in_list") return !prepared.list.contains(text);
  if (type == "referential") {
    const KeyedRows* set = reference(references, rule.mat_name);
    // A missing dataset fails the check, so every value that is not Null is then an issue.
    return set && first_row_with(*set, rule.ref_field, text);
  }
  return true;
}

// None means that there is nothing to repair with, while a Null inside the optional is a proposed
// value. The caller checks the proposal before using it.
std::optional<Value> dq_repair_value(const PreparedRule& prepared, const Row& row, const Row* previous,
                                     const Variables& variables, const ReferenceSets& references) {
  const Rule& rule = *prepared.rule;
  const std::string& repair = rule.repair;
  if (repair == "set_null") return Value(Null{});
  if (repair == "set_empty_string") return Value(std::string());
  if (repair == "set_default") {
    // A blank default gives an empty string and the word null gives a Null; any other text is read
    // as a typed value, without its outer spaces.
    const std::string_view text = trim_unicode_white_space(rule.repair_default);
    if (text.empty()) return Value(std::string());
    if (text == "null") return Value(Null{});
    return typed_setting_text(text);
  }
  if (repair == "expression") {
    if (!prepared.repair_expression) return std::nullopt;
    return eval_on_row(*prepared.repair_expression, row, variables);
  }
  if (repair == "copy_from_field") {
    const Value* v = row_get(row, rule.repair_field);
    return v ? std::optional<Value>(*v) : std::nullopt;
  }
  if (repair == "copy_from_previous") {
    // There is no previous row for the first one, so nothing is repaired there.
    const Value* v = previous ? row_get(*previous, rule.field) : nullptr;
    return v ? std::optional<Value>(*v) : std::nullopt;
  }
  if (repair == "concat_fields") {
    std::string joined;
    bool any = false;
    for (const std::string& name : split_trimmed_list(rule.repair_fields)) {
      const Value* v = row_get(row, name);
      // Skipped fields leave no separator behind: "x", Null and "z" joined with "-" give "x-z". If
      // every field is missing or Null, there is no repair.
      if (!v || is_null(*v)) continue;
      if (any) joined += rule.repair_separator;
      joined += value_to_text(*v);
      any = true;
    }
    return any ? std::optional<Value>(std::move(joined)) : std::nullopt;
  }
  if (repair == "lookup_from_materialize") {
    const KeyedRows* set = reference(references, rule.mat_name);
    const Value* key = row_get(row, rule.repair_field);
    if (!set || !key) return std::nullopt;
    // repair_field names the key on both sides, the field read from this row and the one searched
    // in the dataset.
    const Row* found = first_row_with(*set, rule.repair_field, value_to_text(*key));
    if (!found) return std::nullopt;
    // The value comes from lookup_field, or from ref_field when that is empty.
    const Value* v = row_get(*found, rule.lookup_field.empty() ? rule.ref_field : rule.lookup_field);
    return v ? std::optional<Value>(*v) : std::nullopt;
  }
  return std::nullopt;
}

// Goes through the fixed list and not the rules, so each dimension appears once and in the same
// order whatever the order of the rules.
std::vector<std::string> dq_dimensions_in_use(const std::vector<PreparedRule>& rules) {
  std::vector<std::string> used;
  for (std::string_view d : kDimensions) {
    if (std::ranges::any_of(rules, [&](const PreparedRule& r) { return r.rule->dimension == d; }))
      used.emplace_back(d);
  }
  return used;
}

DqScore dq_row_score(const std::vector<DqRowIssue>& issues, const std::vector<PreparedRule>& rules,
                     const Weights& weights, const std::vector<std::string>& dimensions, bool skip_repaired) {
  DqScore result;
  double weighted = 0, weight_sum = 0;
  for (const std::string& d : dimensions) {
    const auto n = std::ranges::count_if(rules, [&](const PreparedRule& r) { return r.rule->dimension == d; });
    if (n == 0) continue;
    const auto failed = std::ranges::count_if(
        issues, [&](const DqRowIssue& i) { return i.dimension == d && !(skip_repaired && i.repaired); });
    // A rule gives at most one issue per row, so failed never exceeds n and the score stays
    // between 0 and 1.
    const double score = static_cast<double>(n - failed) / static_cast<double>(n);
    result.dimensions.emplace_back(d, score);
    // A dimension without a weight is still listed with its own score but does not move the total.
    const double weight = dimension_weight(weights, d).value_or(0);
    weighted += score * weight;
    weight_sum += weight;
  }
  // With one of three accuracy rules failed, completeness clean and both weights 1, this is (2/3 +
  // 1) / 2 = 0.8333, rounded to 0.833. The test avoids a division by zero and leaves the default
  // score when nothing has weight.
  if (!result.dimensions.empty() && weight_sum > 0) result.score = std::round(weighted / weight_sum * 1000) / 1000;
  return result;
}

Json dq_annotate_row(const DqScore& score, std::optional<double> score_before_repair, const DqConfig& config,
                     const std::string& level, const std::vector<DqRowIssue>& issues, const Row* original,
                     bool show_original) {
  Json out = Json::object();
  out["score"] = score.score;
  if (score_before_repair) out["score_original"] = *score_before_repair;
  // Depends on the score alone, whereas the level also looks at severity, so a row can be valid
  // and still have level "error".
  out["valid"] = score.score >= config.thresholds.valid;
  out["level"] = level;
  out["repaired"] = std::ranges::any_of(issues, [](const DqRowIssue& i) { return i.repaired; });
  Json dimensions = Json::object();
  for (const auto& [name, value] : score.dimensions) dimensions[name] = value;
  out["dimensions"] = std::move(dimensions);
  Json list = Json::array();
  for (Json& issue : dq_issue_rows(issues)) list.push_back(std::move(issue));
  out["issues"] = std::move(list);
  // The original may have been kept only because a score before repair was asked for, so its
  // presence alone is not enough to write it.
  if (show_original && original) out["original_row"] = row_to_json_in_order(*original);
  return out;
}

}  // namespace kx
