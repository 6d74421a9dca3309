#include "nodes/analytics/pivot_rotation.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/expr/numeric_totals.hpp"
#include "engine/expr/operators.hpp"
#include "nodes/analytics/partition_key.hpp"
#include "nodes/analytics/typed_setting_text.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/plan/typed_getters.hpp"
#include "engine/text/split_trimmed_list.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

constexpr std::string_view kAggregations[] = {"sum", "avg", "min", "max", "count", "first", "last"};

struct PivotOutputColumn {
  std::string value;
  std::string name;
};

std::vector<PivotOutputColumn> output_columns(std::span<const Row> rows, const PivotSettings& s) {
  std::vector<PivotOutputColumn> columns;
  if (s.pivot_type != "dynamic") {
    for (const PivotColumn& c : s.pivot_columns) columns.push_back({c.value, pivot_column_name(c)});
    return columns;
  }
  std::vector<std::string> texts;
  std::unordered_set<std::string> seen;
  for (const Row& row : rows) {
    const Value* v = row_get(row, s.pivot_field);
    if (!v || is_null(*v)) continue;
    std::string text = value_to_text(*v);
    if (seen.insert(text).second) texts.push_back(std::move(text));
  }
  if (s.pivot_sort == "desc") std::ranges::sort(texts, std::greater<>());
  else if (s.pivot_sort != "natural") std::ranges::sort(texts);
  for (std::string& t : texts) columns.push_back({t, t});
  return columns;
}

// The cells' inputs of one group: per pivot text, whether some row matched and the
// non-Null values in source order.
struct CellInputs {
  bool matched = false;
  std::vector<Value> values;
};

Value cell_value(const CellInputs* in, const PivotSettings& s) {
  if (!in || !in->matched) return s.null_value;
  const std::vector<Value>& values = in->values;
  const std::string& fn = s.agg_fn;
  if (fn == "sum") return numeric_sum(values);
  if (fn == "avg") return numeric_average(values);
  if (fn == "min" || fn == "max") return numeric_extreme(values, fn == "max");
  if (fn == "count") return static_cast<std::int64_t>(values.size());
  if (fn == "first") return values.empty() ? Value(Null{}) : values.front();
  if (fn == "last") return values.empty() ? Value(Null{}) : values.back();
  return Null{};
}

}  // namespace

PivotSettings read_pivot_config(const NodeSpec& spec) {
  PivotSettings s;
  s.pivot_columns = get_prop_pivot_columns(spec, "pivotColumns", {});
  s.unpivot_columns = get_prop_string_list(spec, "unpivotColumns", {});
  s.pivot_mode = get_prop_str(spec, "pivotMode", "pivot");
  s.data_source = get_prop_str(spec, "dataSource", "flow");
  s.materialize_name = get_prop_str(spec, "materializeName", "");
  s.identity_fields = split_trimmed_list(get_prop_str(spec, "identityField", ""));
  s.pivot_field = get_prop_str(spec, "pivotField", "");
  s.value_field = get_prop_str(spec, "valueField", "");
  s.agg_fn = get_prop_str(spec, "aggFn", "sum");
  s.pivot_type = get_prop_str(spec, "pivotType", "static");
  s.pivot_sort = get_prop_str(spec, "pivotSort", "asc");
  const std::string null_text = get_prop_str(spec, "nullValue", "");
  s.null_value = null_text.empty() ? Value(Null{}) : typed_setting_text(null_text);
  s.add_row_total = get_prop_bool(spec, "addRowTotal", false);
  s.unpivot_key_field = get_prop_str(spec, "unpivotKeyField", "key");
  s.unpivot_value_field = get_prop_str(spec, "unpivotValueField", "value");
  s.unpivot_null_mode = get_prop_str(spec, "unpivotNullMode", "include");
  s.unpivot_order = get_prop_str(spec, "unpivotOrder", "identity_first");
  return s;
}

bool is_pivot_aggregation(std::string_view fn) {
  return std::ranges::find(kAggregations, fn) != std::end(kAggregations);
}

std::expected<std::vector<Row>, std::string> pivot_rows(std::span<const Row> rows, const PivotSettings& s) {
  if (s.pivot_field.empty() || s.value_field.empty())
    return std::unexpected(std::string("pivot: pivot field and value field are required"));
  const std::vector<PivotOutputColumn> columns = output_columns(rows, s);

  const std::vector<std::vector<std::size_t>> groups = text_partitions(rows, s.identity_fields);

  std::vector<Row> out;
  out.reserve(groups.size());
  std::unordered_map<std::string, CellInputs> cells;
  std::vector<Value> totals;
  for (const std::vector<std::size_t>& members : groups) {
    cells.clear();
    for (std::size_t i : members) {
      const Value* pivot = row_get(rows[i], s.pivot_field);
      const Value* value = row_get(rows[i], s.value_field);
      if (!pivot || !value) continue;
      CellInputs& cell = cells[value_to_text(*pivot)];
      cell.matched = true;
      if (!is_null(*value)) cell.values.push_back(*value);
    }
    const Row& first = rows[members.front()];
    Row row = row_new();
    for (const std::string& field : s.identity_fields) {
      const Value* v = row_get(first, field);
      row_set(row, field, v ? *v : Value(Null{}));
    }
    totals.clear();
    for (const PivotOutputColumn& c : columns) {
      auto it = cells.find(c.value);
      Value v = cell_value(it == cells.end() ? nullptr : &it->second, s);
      if (s.add_row_total && !is_null(v)) totals.push_back(v);
      row_set(row, c.name, std::move(v));
    }
    if (s.add_row_total) row_set(row, "_total", numeric_sum(totals));
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<Row> unpivot_rows(std::span<const Row> rows, const PivotSettings& s) {
  std::vector<Row> out;
  if (s.unpivot_columns.empty()) return std::vector<Row>(rows.begin(), rows.end());
  const std::unordered_set<std::string> rotated(s.unpivot_columns.begin(), s.unpivot_columns.end());
  const bool key_first = s.unpivot_order == "key_first";
  for (const Row& source : rows) {
    for (const std::string& column : s.unpivot_columns) {
      const Value* v = row_get(source, column);
      Value value;
      if (v && !is_null(*v)) value = *v;
      else if (s.unpivot_null_mode == "zero") value = std::int64_t{0};
      else if (s.unpivot_null_mode == "exclude") continue;
      Row row = row_new();
      auto identity = [&] {
        for (std::size_t c = 0; c < source.values.size(); ++c) {
          const std::string& name = source.schema->columns[c];
          if (!rotated.contains(name)) row_set(row, name, source.values[c]);
        }
      };
      if (!key_first) identity();
      row_set(row, s.unpivot_key_field, Value(column));
      row_set(row, s.unpivot_value_field, std::move(value));
      if (key_first) identity();
      out.push_back(std::move(row));
    }
  }
  return out;
}

}  // namespace kx
