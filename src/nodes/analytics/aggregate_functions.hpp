// The aggregate node's settings and its aggregation functions: one function over
// the values of one group. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "engine/config/agg_config.hpp"
#include "engine/expr/numeric_totals.hpp"
#include "engine/expr/operators.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/values/value.hpp"

namespace kx {

struct AggregateSettings {
  std::vector<AggFunction> functions;
  std::optional<ExprTree> having;
  std::string data_source;
  std::string materialize_name;
  std::vector<std::string> group_by;
  std::string order_by;
  std::string order_dir;
  std::uint64_t limit = 0;
  std::string null_groups;
};

// `config` read as AggConfigStruct ("invalid structured config (functions/having): {}"
// when it cannot be), then the props dataSource, materializeName, group_by,
// orderBy, orderDir, limit and nullGroups.
std::expected<AggregateSettings, std::string> aggregate_config(const NodeSpec& spec);

// ", ": the separator of string_agg when none is set.
std::string_view agg_default_separator();

// True for the names aggregate_values computes.
bool is_aggregate_function(std::string_view fn);

// One aggregation over the values of a group, in row order; Nulls are left out.
// An unknown name gives Null. Never fails. min and max over values that are all
// Strings, all Dates or all DateTimes give the extreme by compare_values.
Value aggregate_values(std::span<const Value* const> values, std::string_view fn, std::string_view separator);

// The running state of one aggregation over one group: what its function needs
// of the values added so far (a count, a total, an extreme, the numbers of a
// median, the list or text being built), never the values themselves unless the
// function returns them all. agg_result over the values added in row order equals
// aggregate_values over the same values.
struct AggState;
enum class AggFn : std::uint8_t;

// The function named `fn` (Unknown for a name aggregate_values does not know).
AggFn agg_fn_of(std::string_view fn);
// `separator` (string_agg) must outlive the state.
AggState agg_state_new(AggFn fn, std::string_view separator = {});
// Adds one value (a Null is left out).
void agg_add(AggState& state, const Value& value);
Value agg_result(const AggState& state);

enum class AggFn : std::uint8_t {
  Count, First, Last, Sum, Avg, Min, Max, Median, Variance, StdDev, JsonAgg, StringAgg, CountDistinct, Unknown
};

struct StringAggState {
  std::string text;
  std::string_view separator;
  bool any = false;
};

struct AggState {
  AggFn fn = AggFn::Unknown;
  std::variant<std::int64_t, Value, NumericTotal, NumericExtreme, std::vector<double>, Json, StringAggState,
               std::unordered_set<std::string>>
      data;
};

}  // namespace kx
