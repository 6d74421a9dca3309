/*
 * Computes one aggregation over one group, with values added one at a time or taken from a span.
 * agg_fn_of turns a name into a code, agg_state_new puts the alternative for that code into the
 * state's variant, agg_add folds values in, and agg_result reads the answer without changing the
 * state. Code and alternative must agree, because std::get throws on a mismatch, so a new function
 * needs a matching case in all three. aggregate_values runs the same path. The node's settings are
 * read here too.
 */
#include "nodes/analytics/aggregate_functions.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "engine/expr/numeric_totals.hpp"
#include "engine/expr/operators.hpp"
#include "nodes/analytics/sample_variance.hpp"
#include "engine/plan/node_config_entry.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/rows/row_number_projections.hpp"
#include "engine/text/split_trimmed_list.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// Tries the view first, so that a temporary string is built only for values that have none. The
// buffer is declared outside the if because the view may point into it until the append is done.
void append_value_text(std::string& out, const Value& v) {
  ValueTextBuffer buffer;
  if (auto view = value_text_view(v, buffer)) out += *view;
  else out += value_to_text(v);
}

}  // namespace

std::string_view agg_default_separator() { return ", "; }

// Asks the same table that the computation uses, so a name accepted here has a code there.
bool is_aggregate_function(std::string_view fn) {
  return agg_fn_of(fn) != AggFn::Unknown;
}

// Only the structured config can make this fail. A prop that is not set takes the default given
// beside it, so the settings are complete on success.
std::expected<AggregateSettings, std::string> aggregate_config(const NodeSpec& spec) {
  auto config = read_config_record<AggConfigStruct>(spec);
  if (!config) return std::unexpected(fmt::format("invalid structured config (functions/having): {}", config.error()));
  AggregateSettings s;
  s.functions = std::move(config->functions);
  s.having = std::move(config->having);
  s.data_source = get_prop_str(spec, "dataSource", "flow");
  s.materialize_name = get_prop_str(spec, "materializeName", "");
  s.group_by = split_trimmed_list(get_prop_str(spec, "group_by", ""));
  s.order_by = get_prop_str(spec, "orderBy", "");
  s.order_dir = get_prop_str(spec, "orderDir", "asc");
  s.limit = get_prop_u64(spec, "limit", 0);
  s.null_groups = get_prop_str(spec, "nullGroups", "include");
  return s;
}

AggFn agg_fn_of(std::string_view fn) {
  // Names match exactly, case included. json_agg and array_agg share one code and so behave alike.
  static constexpr std::pair<std::string_view, AggFn> kByName[] = {
      {"count", AggFn::Count},       {"first", AggFn::First},         {"last", AggFn::Last},
      {"sum", AggFn::Sum},           {"avg", AggFn::Avg},             {"min", AggFn::Min},
      {"max", AggFn::Max},           {"median", AggFn::Median},       {"variance", AggFn::Variance},
      {"std_dev", AggFn::StdDev},    {"json_agg", AggFn::JsonAgg},    {"array_agg", AggFn::JsonAgg},
      {"string_agg", AggFn::StringAgg}, {"count_distinct", AggFn::CountDistinct}};
  for (const auto& [name, code] : kByName)
    if (name == fn) return code;
  return AggFn::Unknown;
}

AggState agg_state_new(AggFn fn, std::string_view separator) {
  AggState state;
  state.fn = fn;
  switch (fn) {
    case AggFn::First:
    // The empty Value is Null, which agg_add reads as "no value yet" and agg_result returns for a
    // group without values.
    case AggFn::Last: state.data.emplace<Value>(); break;
    case AggFn::Sum:
    case AggFn::Avg: state.data.emplace<NumericTotal>(); break;
    case AggFn::Min:
    case AggFn::Max: {
      NumericExtreme extreme;
      extreme.want_max = fn == AggFn::Max;
      // Must be set before the first value is added, since the extreme is built up under it.
      extreme.value_order = true;
      state.data.emplace<NumericExtreme>(std::move(extreme));
      break;
    }
    case AggFn::Median:
    case AggFn::Variance:
    case AggFn::StdDev: state.data.emplace<std::vector<double>>(); break;
    // Starts as an empty array, so a group with only Nulls gives [] and not Null.
    case AggFn::JsonAgg: state.data.emplace<Json>(Json::array()); break;
    case AggFn::StringAgg: state.data.emplace<StringAggState>(StringAggState{{}, separator, false}); break;
    case AggFn::CountDistinct: state.data.emplace<std::unordered_set<std::string>>(); break;
    // Nothing to place: a fresh variant holds its first alternative, an int64 of 0, which is where
    // the count starts. Reordering the variant's alternatives would break this.
    case AggFn::Count:
    case AggFn::Unknown: break;
  }
  return state;
}

void agg_add(AggState& state, const Value& v) {
  // Holds for every function, count included: the values 5, Null, 7 count as 2.
  if (is_null(v)) return;
  switch (state.fn) {
    case AggFn::Count: ++std::get<std::int64_t>(state.data); break;
    case AggFn::First: {
      Value& first = std::get<Value>(state.data);
      // Nulls never get this far, so a Null here means that no value has been stored, and later
      // values leave the first one alone.
      if (is_null(first)) first = v;
      break;
    }
    case AggFn::Last: std::get<Value>(state.data) = v; break;
    case AggFn::Sum:
    case AggFn::Avg: numeric_total_add(std::get<NumericTotal>(state.data), v); break;
    case AggFn::Min:
    case AggFn::Max: numeric_extreme_add(std::get<NumericExtreme>(state.data), v); break;
    case AggFn::Median:
    case AggFn::Variance:
    case AggFn::StdDev:
      // A value without a numeric view is passed over, not taken as 0, so it does not shift the
      // median or the variance.
      if (auto d = numeric_view(v)) std::get<std::vector<double>>(state.data).push_back(*d);
      break;
    case AggFn::JsonAgg: std::get<Json>(state.data).push_back(value_to_json(v)); break;
    case AggFn::StringAgg: {
      auto& agg = std::get<StringAggState>(state.data);
      // The flag, not an empty text, tells whether a value came before. With separator ", " the
      // values "" and "a" give ", a".
      if (agg.any) agg.text += agg.separator;
      agg.any = true;
      append_value_text(agg.text, v);
      break;
    }
    // Distinct means distinct by text: two values of different types with the same text count
    // once.
    case AggFn::CountDistinct: std::get<std::unordered_set<std::string>>(state.data).insert(value_to_text(v)); break;
    case AggFn::Unknown: break;
  }
}


Value agg_result(const AggState& state) {
  switch (state.fn) {
    case AggFn::Count: return std::get<std::int64_t>(state.data);
    case AggFn::First:
    case AggFn::Last: return std::get<Value>(state.data);
    case AggFn::Sum: return numeric_total_sum(std::get<NumericTotal>(state.data));
    case AggFn::Avg: return numeric_total_average(std::get<NumericTotal>(state.data));
    case AggFn::Min:
    case AggFn::Max: return numeric_extreme_result(std::get<NumericExtreme>(state.data));
    case AggFn::Median: {
      // Sorts a copy, because the state is const and may still take more values.
      std::vector<double> numbers = std::get<std::vector<double>>(state.data);
      if (numbers.empty()) return Null{};
      // NaN last, so that the order is total.
      std::ranges::sort(numbers, [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
      const std::size_t k = numbers.size();
      // For 4, 1, 3, 2 the sorted numbers are 1, 2, 3, 4 and k is 4, so the result is (numbers[1]
      // + numbers[2]) / 2 = 2.5. For 1, 2, 9 it is numbers[1] = 2.
      return k % 2 == 1 ? numbers[k / 2] : (numbers[k / 2 - 1] + numbers[k / 2]) / 2.0;
    }
    case AggFn::Variance:
    case AggFn::StdDev: {
      auto variance = sample_variance(std::get<std::vector<double>>(state.data));
      // No variance, as opposed to a variance of 0, gives Null for both functions.
      if (!variance) return Null{};
      return state.fn == AggFn::Variance ? *variance : std::sqrt(*variance);
    }
    case AggFn::JsonAgg: return Value(std::in_place_type<Json>, std::get<Json>(state.data));
    case AggFn::StringAgg: return std::get<StringAggState>(state.data).text;
    case AggFn::CountDistinct:
      return static_cast<std::int64_t>(std::get<std::unordered_set<std::string>>(state.data).size());
    case AggFn::Unknown: break;
  }
  return Null{};
}

// The pointers are dereferenced unchecked, so none may be null; a missing value is passed as a
// pointer to a Null.
Value aggregate_values(std::span<const Value* const> values, std::string_view fn, std::string_view separator) {
  AggState state = agg_state_new(agg_fn_of(fn), separator);
  for (const Value* v : values) agg_add(state, *v);
  return agg_result(state);
}

}  // namespace kx
