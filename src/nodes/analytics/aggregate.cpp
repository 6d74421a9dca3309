#include "nodes/analytics/aggregate.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "engine/exec/unread_fields.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/exec/ordered_batch_workers.hpp"
#include "engine/exec/overflow_warning.hpp"
#include "engine/expr/arith_overflow.hpp"
#include "nodes/analytics/aggregate_functions.hpp"
#include "nodes/analytics/compiled_condition.hpp"
#include "nodes/analytics/fixed_aggregate.hpp"
#include "nodes/analytics/routed_lanes.hpp"
#include "nodes/analytics/source_rows.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/rows/int_key_map.hpp"
#include "engine/rows/key_text_table.hpp"
#include "engine/rows/row_key.hpp"
#include "engine/rows/row_prefetch.hpp"
#include "engine/rows/row_sort.hpp"
#include "engine/rows/sort_key.hpp"

namespace kx {
namespace {

struct PreparedFunction {
  const AggFunction* def;
  AggFn fn;
  bool counts_rows;  // "count" without a field: the rows that pass the filter
  std::optional<CompiledExpr> filter;
};

// Positions of the group fields and the functions' fields in one row layout. The
// layout is held, so that its address cannot pass to another layout meanwhile.
struct LayoutPositions {
  SchemaRef schema;
  std::vector<std::optional<std::size_t>> group;
  std::vector<std::optional<std::size_t>> field;
};

// The groups in the order of their first row, gathered as rows arrive: per group
// the group fields' values of its first row and one state per function.
class Grouping {
public:
  Grouping(const AggregateSettings& s, std::span<const PreparedFunction> functions, const Variables& variables)
      : s_(s),
        functions_(functions),
        variables_(variables),
        exclude_nulls_(s.null_groups == "exclude"),
        filtered_(std::ranges::any_of(functions, [](const PreparedFunction& fn) { return fn.filter.has_value(); })) {}

  // `first_index` is the input position of rows[0].
  void add(std::span<const Row> rows, std::uint64_t first_index) {
    constexpr std::size_t kPart = 4096;  // a dataset comes in one batch
    for (std::size_t from = 0; from < rows.size(); from += kPart) {
      const std::span<const Row> part = rows.subspan(from, std::min(kPart, rows.size() - from));
      add(part, part.size(), [](std::size_t i) { return RoutedRow{static_cast<std::uint32_t>(i)}; },
          first_index + from);
    }
  }

  void add(const LaneRows& lane) {
    add(lane.rows, lane.routed.size(), [&lane](std::size_t i) { return lane.routed[i]; }, lane.first_index);
  }

  // Per group, the input position of its first row.
  std::span<const std::uint64_t> first_rows() const { return first_rows_; }
  // The rows whose function filters met an arithmetic overflow.
  std::uint64_t overflow_rows() const { return overflow_.rows; }

  // The group's row: its fields, then each function's alias with its result.
  Row result(std::size_t group) const {
    Row out = row_new();
    for (std::size_t f = 0; f < s_.group_by.size(); ++f)
      row_set(out, s_.group_by[f], firsts_[group * s_.group_by.size() + f]);
    const std::size_t n = functions_.size();
    for (std::size_t f = 0; f < n; ++f)
      row_set(out, functions_[f].def->alias, fixed_agg_result(states_[group * n + f], general_));
    return out;
  }

private:
  static constexpr std::uint32_t kNoGroup = ~std::uint32_t{0};  // a Null key left out
  // Rows built on other cores and states beyond the caches are fetched this many rows ahead.
  static constexpr std::size_t kKeyAhead = 16;
  static constexpr std::size_t kAhead = 4;

  // Two passes over rows[routed(i).position], each in row order: the group of each
  // row, its key value asked for some rows ahead; then each row's values added to
  // its group's states, values and states asked for some rows ahead. So the cache
  // misses of neighbouring rows overlap.
  template <class Routed>
  void add(std::span<const Row> rows, std::size_t count, Routed routed, std::uint64_t first_index) {
    const auto at = [&routed](std::size_t i) { return std::size_t{routed(i).position}; };
    row_groups_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kKeyAhead < count && !routed(i + kKeyAhead).int_key) prefetch(rows[at(i + kKeyAhead)], positions_.group);
      row_groups_[i] = group_of(rows[at(i)], first_index + at(i), routed(i));
    }
    const std::size_t width = functions_.size() * sizeof(FixedAgg);
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kAhead < count) {
        prefetch(rows[at(i + kAhead)], positions_.field);
        if (const std::uint32_t ahead = row_groups_[i + kAhead]; ahead != kNoGroup) {
          const auto* bytes = reinterpret_cast<const char*>(&states_[ahead * functions_.size()]);
          for (std::size_t b = 0; b < width; b += 64) prefetch_to_write(bytes + b);
        }
      }
      if (row_groups_[i] == kNoGroup) continue;
      const Row& row = rows[at(i)];
      if (row.schema != positions_.schema) locate(row.schema);
      gather(row, row_groups_[i]);
    }
  }

  void prefetch(const Row& row, std::span<const std::optional<std::size_t>> positions) const {
    if (row.schema != positions_.schema) return;
    for (const auto& at : positions)
      if (const Value* v = row_value_at(row, at)) prefetch_to_read(v);
  }

  // The row's group, or kNoGroup; `routed` may give its single Int key.
  std::uint32_t group_of(const Row& row, std::uint64_t index, const RoutedRow& routed) {
    // A single Int key is looked up by its number once its text has placed it.
    if (!routed.int_key && row.schema != positions_.schema) locate(row.schema);
    const std::optional<std::int64_t> int_key = single_int_key(row, routed, positions_.group);
    std::uint32_t* known = nullptr;
    if (int_key) {
      bool fresh = false;
      known = &ints_.find_or_add(static_cast<std::uint64_t>(*int_key), fresh);
      if (!fresh) return *known;
    }
    if (row.schema != positions_.schema) locate(row.schema);
    key_.clear();
    bool has_null = false;
    for (const auto& position : positions_.group) {
      const Value* v = row_value_at(row, position);
      has_null = has_null || v == nullptr || is_null(*v);
      row_key_add_part(key_, v);
    }
    if (exclude_nulls_ && has_null) return kNoGroup;
    bool added = false;
    // The router built this key text too and hands on its hash.
    const std::uint32_t group = routed.key_hashed
                                    ? keys_.find_or_add(key_, static_cast<std::uint64_t>(routed.key), added)
                                    : keys_.find_or_add(key_, added);
    if (added) {
      open_group(row);
      first_rows_.push_back(index);
    }
    if (known) *known = group;
    return group;
  }

  void gather(const Row& row, std::uint32_t group) {
    FixedAgg* states = &states_[group * functions_.size()];
    if (filtered_) overflow_.row_begins();
    for (std::size_t f = 0; f < functions_.size(); ++f) {
      const PreparedFunction& fn = functions_[f];
      if (fn.filter && !holds_on_row(*fn.filter, row, variables_)) continue;
      if (fn.counts_rows) ++states[f].num.count;
      else if (const Value* v = row_value_at(row, positions_.field[f])) fixed_agg_add(states[f], *v, general_);
    }
    if (filtered_) overflow_.row_ends();
  }

  void open_group(const Row& row) {
    for (const auto& position : positions_.group) {
      const Value* v = row_value_at(row, position);
      firsts_.push_back(v ? *v : Value(Null{}));
    }
    for (const PreparedFunction& fn : functions_)
      states_.push_back(fixed_agg_new(fn.counts_rows ? AggFn::Count : fn.fn, fn.def->separator, general_));
  }

  void locate(const SchemaRef& layout) {
    positions_.schema = layout;
    const RowSchema& schema = *layout;
    positions_.group.clear();
    for (const std::string& field : s_.group_by) positions_.group.push_back(schema_position(schema, field));
    positions_.field.clear();
    for (const PreparedFunction& fn : functions_) positions_.field.push_back(schema_position(schema, fn.def->field));
  }

  const AggregateSettings& s_;
  std::span<const PreparedFunction> functions_;
  const Variables& variables_;
  const bool exclude_nulls_;
  const bool filtered_;  // some function has a filter, whose overflows are counted per row
  LayoutPositions positions_;
  std::vector<std::uint64_t> first_rows_;
  KeyTextTable keys_;
  IntKeyMap ints_;  // single Int keys seen: their group by the number
  std::string key_;
  std::vector<std::uint32_t> row_groups_;  // per row of the rows being added
  std::vector<Value> firsts_;     // group-major: one value per group field
  std::vector<FixedAgg> states_;  // group-major: one state per function
  std::vector<AggState> general_;  // the states that are not fixed, in no order
  OverflowRows overflow_;
};

// The groups of every lane in the order of their first row.
std::vector<Row> groups_in_input_order(std::span<const Grouping> lanes) {
  std::vector<std::span<const std::uint64_t>> first_rows;
  for (const Grouping& lane : lanes) first_rows.push_back(lane.first_rows());
  std::vector<Row> rows;
  for (const LaneGroup& g : groups_by_first_row(first_rows)) rows.push_back(lanes[g.lane].result(g.group));
  return rows;
}

constexpr std::size_t kAggregateMaxWorkers = 4;

}  // namespace

NodeOutcome run_aggregate(const NodeContext& ctx, std::optional<RowReceiver> input, RowSender output) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("aggregate {}: {}", id, spec.error()));
  auto settings = aggregate_config(*spec);
  if (!settings) return std::unexpected(fmt::format("aggregate {}: {}", id, settings.error()));
  const AggregateSettings& s = *settings;
  if (s.functions.empty()) {
    return std::unexpected(
        fmt::format("aggregate {}: no aggregation function. Open the Mapping tab and add at least one.", id));
  }
  // The functions with their filters compiled, one list per thread that gathers.
  auto prepare = [&]() -> std::expected<std::vector<PreparedFunction>, std::string> {
    std::vector<PreparedFunction> functions;
    functions.reserve(s.functions.size());
    for (const AggFunction& f : s.functions) {
      if (!is_aggregate_function(f.fn))
        return std::unexpected(fmt::format("aggregate {}: unknown aggregation function '{}'", id, f.fn));
      auto filter = compile_setting_expr(f.filter);
      if (!filter)
        return std::unexpected(
            fmt::format("aggregate {}: invalid structured config (functions/having): {}", id, filter.error()));
      functions.push_back(
          PreparedFunction{&f, agg_fn_of(f.fn), f.fn == "count" && f.field.empty(), std::move(*filter)});
    }
    return functions;
  };
  auto functions = prepare();
  if (!functions) return std::unexpected(std::move(functions.error()));
  auto having = compile_setting_expr(s.having);
  if (!having)
    return std::unexpected(fmt::format("aggregate {}: invalid structured config (functions/having): {}", id, having.error()));
  if (auto refusal = source_settings_refusal("aggregate", id, s.data_source, s.materialize_name))
    return std::unexpected(std::move(*refusal));
  if (auto end = settings_read(ctx, *spec, "aggregate")) return *end;

  const auto start = ArmClock::now();
  const Variables variables = ctx.variables;
  // The function filters read the input rows, HAVING the groups.
  UnreadFields unread, unread_by_having;
  for (const AggFunction& f : s.functions)
    if (f.filter) unread_fields_add_tree(unread, f.filter->json);
  if (s.having) unread_fields_add_tree(unread_by_having, s.having->json);
  std::vector<Row> groups;
  std::uint64_t overflow_rows = 0;  // input rows by the filters, then groups by HAVING
  std::expected<std::uint64_t, std::string> rows_in;
  // Each row goes only to the lane of its key: every group gathers on one lane. Twice
  // the usual workers (at most four), so that two cores gather on two lanes.
  if (const std::size_t workers = std::min(2 * overlapping_worker_count(kAggregateMaxWorkers), kAggregateMaxWorkers);
      workers > 1) {
    std::vector<std::vector<PreparedFunction>> lists;  // one per lane: filters are not shared
    lists.push_back(std::move(*functions));
    while (lists.size() < workers) lists.push_back(*prepare());
    std::vector<Grouping> lanes;
    lanes.reserve(workers);
    for (const auto& list : lists) lanes.emplace_back(s, list, variables);
    {
      RoutedLanes routed(
          workers, s.group_by, [&lanes](std::size_t lane, const LaneRows& rows) { lanes[lane].add(rows); },
          KeyNulls::Apart);
      std::uint64_t next_index = 0;
      rows_in = stream_source_rows(ctx, "aggregate", input, s.data_source, s.materialize_name,
                                   [&](SourceBatch batch) {
                                     for (const Row& row : batch.rows) unread_fields_observe(unread, row);
                                     const std::size_t n = batch.rows.size();
                                     routed.add(std::move(batch), next_index);
                                     next_index += n;
                                   });
      routed.finish();
    }
    groups = groups_in_input_order(lanes);
    for (const Grouping& lane : lanes) overflow_rows += lane.overflow_rows();
  } else {
    Grouping grouping(s, *functions, variables);
    std::uint64_t next_index = 0;
    rows_in = stream_source_rows(ctx, "aggregate", input, s.data_source, s.materialize_name,
                                 [&](SourceBatch batch) {
                                   for (const Row& row : batch.rows) unread_fields_observe(unread, row);
                                   grouping.add(batch.rows, next_index);
                                   next_index += batch.rows.size();
                                 });
    groups = groups_in_input_order(std::span<const Grouping>(&grouping, 1));
    overflow_rows = grouping.overflow_rows();
  }
  if (!rows_in) return std::unexpected(std::move(rows_in.error()));

  std::vector<Row> results;
  results.reserve(groups.size());
  OverflowRows having_overflow;
  for (Row& out : groups) {
    unread_fields_observe(unread_by_having, out);
    having_overflow.row_begins();
    const bool kept = !*having || holds_on_row(**having, out, variables);
    having_overflow.row_ends();
    if (kept) results.push_back(std::move(out));
  }
  overflow_rows += having_overflow.rows;

  unread_fields_report(unread, ctx.node);
  unread_fields_report(unread_by_having, ctx.node);
  report_overflow_rows(ctx.node, overflow_rows);
  const std::vector<SortKey> keys = parse_order_by(s.order_by, s.order_dir);
  if (!results.empty() && !keys.empty()) {
    const std::string missing = sort_fields_missing(results.front(), keys);
    if (!missing.empty()) {
      emit_node_log(ctx.node, ctx.node.label, "warn", 0,
                    fmt::format("Order by: field(s) not in the result: {} \u2014 they do not affect the order (use "
                                "the group-by fields or the aliases)",
                                missing),
                    "panel");
    }
  }
  sort_rows(results, keys);
  if (s.limit > 0 && results.size() > s.limit) results.resize(s.limit);
  diag_line(fmt::format("[aggregate] {}: {} rows \u2192 {} groups\n", id, *rows_in, results.size()));

  const std::uint64_t sent = send_result_rows(output, results, ctx.cancel);
  if (ctx.cancel.stop_requested()) return std::unexpected(std::string());
  NodeStats stats{*rows_in, sent, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
