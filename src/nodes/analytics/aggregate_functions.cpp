#include "nodes/analytics/aggregate_functions.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "engine/expr/numeric_totals.hpp"
#include "engine/expr/operators.hpp"
#include "nodes/analytics/sample_variance.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/rows/row_number_projections.hpp"
#include "engine/text/split_trimmed_list.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

constexpr std::string_view kFunctions[] = {"count", "first",    "last",     "sum",      "avg",
                                           "min",   "max",      "median",   "variance", "std_dev",
                                           "json_agg", "array_agg", "string_agg", "count_distinct"};

std::vector<double> numbers_of(std::span<const Value* const> values) {
  std::vector<double> numbers;
  numbers.reserve(values.size());
  for (const Value* v : values)
    if (auto d = numeric_view(*v)) numbers.push_back(*d);
  return numbers;
}

std::vector<Value> copies_of(std::span<const Value* const> values) {
  std::vector<Value> out;
  out.reserve(values.size());
  for (const Value* v : values) out.push_back(*v);
  return out;
}

}  // namespace

std::string_view agg_default_separator() { return ", "; }

bool is_aggregate_function(std::string_view fn) {
  return std::ranges::find(kFunctions, fn) != std::end(kFunctions);
}

std::expected<AggregateSettings, std::string> aggregate_config(const NodeSpec& spec) {
  auto config = read_agg_config_struct(spec.config);
  if (!config) return std::unexpected(fmt::format("invalid structured config (functions/having): {}", config.error()));
  AggregateSettings s;
  s.functions = std::move(config->functions);
  s.having = std::move(config->having);
  s.data_source = get_prop_str(spec, "dataSource", "flow");
  s.materialize_name = get_prop_str(spec, "materializeName", "");
  s.group_by = split_trimmed_list(get_prop_str(spec, "group_by", ""));
  s.order_by = get_prop_str(spec, "orderBy", "");
  s.order_dir = get_prop_str(spec, "orderDir", "asc");
  const Json* limit = get_prop(spec, "limit");
  s.limit = limit ? parse_lenient_u64(*limit).value_or(0) : 0;
  s.null_groups = get_prop_str(spec, "nullGroups", "include");
  return s;
}

Value aggregate_values(std::span<const Value* const> all, std::string_view fn, std::string_view separator) {
  std::vector<const Value*> values;
  values.reserve(all.size());
  for (const Value* v : all)
    if (!is_null(*v)) values.push_back(v);

  if (fn == "count") return static_cast<std::int64_t>(values.size());
  if (fn == "first") return values.empty() ? Value(Null{}) : *values.front();
  if (fn == "last") return values.empty() ? Value(Null{}) : *values.back();
  if (fn == "sum") return numeric_sum(copies_of(values));
  if (fn == "avg") return numeric_average(copies_of(values));
  if (fn == "min" || fn == "max") return numeric_extreme(copies_of(values), fn == "max");
  if (fn == "median") {
    std::vector<double> numbers = numbers_of(values);
    if (numbers.empty()) return Null{};
    // NaN last, so that the order is total.
    std::ranges::sort(numbers, [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    const std::size_t k = numbers.size();
    return k % 2 == 1 ? numbers[k / 2] : (numbers[k / 2 - 1] + numbers[k / 2]) / 2.0;
  }
  if (fn == "variance" || fn == "std_dev") {
    auto variance = sample_variance(numbers_of(values));
    if (!variance) return Null{};
    return fn == "variance" ? *variance : std::sqrt(*variance);
  }
  if (fn == "json_agg" || fn == "array_agg") {
    Json list = Json::array();
    for (const Value* v : values) list.push_back(value_to_json(*v));
    return Value(std::in_place_type<Json>, std::move(list));
  }
  if (fn == "string_agg") {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) text += separator;
      text += value_to_text(*values[i]);
    }
    return text;
  }
  if (fn == "count_distinct") {
    std::unordered_set<std::string> texts;
    for (const Value* v : values) texts.insert(value_to_text(*v));
    return static_cast<std::int64_t>(texts.size());
  }
  return Null{};
}

}  // namespace kx
