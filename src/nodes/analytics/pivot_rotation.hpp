// The pivot node's settings and its two rotations: pivot (values of one field
// become columns holding an aggregate of another field, one row per identity
// group) and unpivot (chosen columns become rows of key and value).
// Pure functions; safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/pivot_column.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/int_key_map.hpp"
#include "engine/rows/key_text_table.hpp"
#include "engine/rows/row.hpp"
#include "nodes/analytics/aggregate_functions.hpp"
#include "nodes/analytics/fixed_aggregate.hpp"
#include "nodes/analytics/partition_key.hpp"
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

// The pivot gathered as rows arrive: per identity group the identity values of
// its first row and one running aggregate per (group, pivot text) cell; the
// pivot texts with the input position where each first came. Rows are read, not
// kept.
class PivotGathering {
public:
  // `s` must outlive the gathering; its pivot and value fields are not empty.
  explicit PivotGathering(const PivotSettings& s);
  // Rows that follow every row added before; `first_index` is the input position of rows[0].
  void add(std::span<const Row> rows, std::uint64_t first_index);
  void add(const LaneRows& rows);

private:
  friend std::vector<Row> pivot_result(std::span<const PivotGathering> parts);

  struct Positions {
    SchemaRef schema;
    std::vector<std::optional<std::size_t>> identity;
    std::optional<std::size_t> pivot;
    std::optional<std::size_t> value;
  };
  // rows[routed(i).position] for i below count, input position first_index + position.
  template <class Routed>
  void add(std::span<const Row> rows, std::size_t count, Routed routed, std::uint64_t first_index);
  // The row's group and pivot text; a row with the value field goes to pending_.
  void add(const Row& row, const RoutedRow& routed, std::uint64_t index);

  struct PendingValue {
    std::uint64_t key;  // cell_key(group, pivot text)
    const Value* value;
    std::uint32_t cell;
  };

  const PivotSettings& s_;
  Positions positions_;
  TextPartitioner groups_;
  std::vector<Value> firsts_;               // group-major: one value per identity field
  std::vector<std::uint64_t> group_first_;  // per group: the input position of its first row
  KeyTextTable pivot_texts_;                // the texts of the pivot values, Null as the empty text
  std::vector<std::uint64_t> text_first_;   // per pivot text: the input position of its first row
  std::vector<bool> shown_;                 // per pivot text: some non-Null value had it
  IntKeyMap cell_numbers_;                  // by cell_key(group, pivot text)
  std::vector<std::uint64_t> cell_keys_;    // per cell number: its cell_key
  // The cells: fixed states for count, sum and avg, whose results equal the general
  // states'; general states for the others (their extremes keep the numeric order).
  bool fixed_cells_ = false;
  std::vector<FixedAgg> fixed_;
  std::vector<AggState> cells_;  // the general cells, and the fixed ones that gave way
  std::vector<PendingValue> pending_;  // the values of the batch being added
};

// One row per identity group, in first-appearance order, from gatherings that
// each gathered every row of their own groups (or one gathering of all rows).
// Each gathering's rows are built on a thread of their own.
std::vector<Row> pivot_result(std::span<const PivotGathering> parts);

// One row per listed column of each source row; without listed columns, copies of
// the source rows.
std::vector<Row> unpivot_rows(std::span<const Row> rows, const PivotSettings& s);

}  // namespace kx
