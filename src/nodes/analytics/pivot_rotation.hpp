// The pivot node's settings and its two rotations: pivot (values of one field
// become columns holding an aggregate of another field, one row per identity
// group) and unpivot (chosen columns become rows of key and value).
// Pure functions; safe from any thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/pivot_column.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/row.hpp"
#include "engine/values/value.hpp"

namespace kx {

struct PivotSettings {
  std::vector<PivotColumn> pivot_columns;
  std::vector<std::string> unpivot_columns;
  std::string pivot_mode;
  std::string data_source;
  std::string materialize_name;
  std::vector<std::string> identity_fields;
  std::string pivot_field;
  std::string value_field;
  std::string agg_fn;
  std::string pivot_type;
  std::string pivot_sort;
  Value null_value;  // typed once from the `nullValue` text
  bool add_row_total = false;
  std::string unpivot_key_field;
  std::string unpivot_value_field;
  std::string unpivot_null_mode;
  std::string unpivot_order;
};

// Reads the props in their documented order; never fails.
PivotSettings read_pivot_config(const NodeSpec& spec);

// True for the cell aggregations pivot_rows computes ("sum", "avg", "min", "max",
// "count", "first", "last").
bool is_pivot_aggregation(std::string_view fn);

// One row per identity group, in first-appearance order. Fails with
// "pivot: pivot field and value field are required" when either is empty.
std::expected<std::vector<Row>, std::string> pivot_rows(std::span<const Row> rows, const PivotSettings& s);

// One row per listed column of each source row; without listed columns, copies of
// the source rows.
std::vector<Row> unpivot_rows(std::span<const Row> rows, const PivotSettings& s);

}  // namespace kx
