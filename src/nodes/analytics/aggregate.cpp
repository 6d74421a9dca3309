#include "nodes/analytics/aggregate.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/exec/ordered_batch_workers.hpp"
#include "engine/rows/spent_rows.hpp"
#include "nodes/analytics/aggregate_functions.hpp"
#include "nodes/analytics/compiled_condition.hpp"
#include "nodes/analytics/source_rows.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/rows/int_key_map.hpp"
#include "engine/rows/key_text_table.hpp"
#include "engine/rows/row_key.hpp"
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
  // With `parts` above 1 only the groups whose key hash falls on `part` are kept.
  Grouping(const AggregateSettings& s, std::span<const PreparedFunction> functions, const Variables& variables,
           std::size_t part = 0, std::size_t parts = 1)
      : s_(s), functions_(functions), variables_(variables), exclude_nulls_(s.null_groups == "exclude"), part_(part),
        parts_(parts) {}

  // `first_index` is the input position of rows[0].
  void add(std::span<const Row> rows, std::uint64_t first_index) {
    constexpr std::size_t kAhead = 6;  // rows built on other cores: their key value is fetched ahead
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i + kAhead < rows.size()) prefetch_key(rows[i + kAhead]);
      add(rows[i], first_index + i);
    }
  }

  std::size_t size() const { return keys_.size(); }
  // The input position of the group's first row.
  std::uint64_t first_row(std::size_t group) const { return first_rows_[group]; }

  // The group's row: its fields, then each function's alias with its result.
  Row result(std::size_t group) const {
    Row out = row_new();
    for (std::size_t f = 0; f < s_.group_by.size(); ++f)
      row_set(out, s_.group_by[f], firsts_[group * s_.group_by.size() + f]);
    const std::size_t n = functions_.size();
    for (std::size_t f = 0; f < n; ++f) row_set(out, functions_[f].def->alias, agg_result(states_[group * n + f]));
    return out;
  }

private:
  static constexpr std::uint32_t kOtherPart = ~std::uint32_t{0};

  void prefetch_key(const Row& row) const {
    if (row.schema != positions_.schema || positions_.group.size() != 1) return;
    if (const Value* v = row_value_at(row, positions_.group[0])) __builtin_prefetch(v);
  }

  void add(const Row& row, std::uint64_t index) {
    if (row.schema != positions_.schema) locate(row.schema);
    // A single Int key is looked up by its number once its text has placed it.
    std::uint32_t* known = nullptr;
    if (positions_.group.size() == 1) {
      if (const Value* v = row_value_at(row, positions_.group[0]); v && value_kind(*v) == ValueKind::Int) {
        bool fresh = false;
        known = &ints_.find_or_add(static_cast<std::uint64_t>(std::get<std::int64_t>(*v)), fresh);
        if (!fresh) {
          if (*known != kOtherPart) gather(row, *known);
          return;
        }
      }
    }
    key_.clear();
    bool has_null = false;
    for (const auto& position : positions_.group) {
      const Value* v = row_value_at(row, position);
      has_null = has_null || v == nullptr || is_null(*v);
      row_key_add_part(key_, v);
    }
    if (exclude_nulls_ && has_null) return;
    if (parts_ > 1 && std::hash<std::string_view>{}(key_) % parts_ != part_) {
      if (known) *known = kOtherPart;
      return;
    }
    bool added = false;
    const std::uint32_t group = keys_.find_or_add(key_, added);
    if (added) {
      open_group(row);
      first_rows_.push_back(index);
    }
    if (known) *known = group;
    gather(row, group);
  }

  void gather(const Row& row, std::uint32_t group) {
    AggState* states = &states_[group * functions_.size()];
    for (std::size_t f = 0; f < functions_.size(); ++f) {
      const PreparedFunction& fn = functions_[f];
      if (fn.filter && !holds_on_row(*fn.filter, row, variables_)) continue;
      if (fn.counts_rows) ++std::get<std::int64_t>(states[f].data);
      else if (const Value* v = row_value_at(row, positions_.field[f])) agg_add(states[f], *v);
    }
  }

  void open_group(const Row& row) {
    for (const auto& position : positions_.group) {
      const Value* v = row_value_at(row, position);
      firsts_.push_back(v ? *v : Value(Null{}));
    }
    for (const PreparedFunction& fn : functions_)
      states_.push_back(agg_state_new(fn.counts_rows ? AggFn::Count : fn.fn, fn.def->separator));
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
  const std::size_t part_;
  const std::size_t parts_;
  LayoutPositions positions_;
  std::vector<std::uint64_t> first_rows_;
  KeyTextTable keys_;
  // Single Int keys seen: the group by the number, or kOtherPart for another worker's.
  IntKeyMap ints_;
  std::string key_;
  std::vector<Value> firsts_;     // group-major: one value per group field
  std::vector<AggState> states_;  // group-major: one state per function
};

// One batch of input read by every partition worker; the last one done with it
// gives flow rows back for reuse.
struct SharedBatch {
  std::vector<Row> rows;
  std::span<const Row> view;
  Dataset dataset;  // keeps a dataset's rows
  std::uint64_t first_index = 0;
  std::atomic<std::size_t> readers{0};
};

// Groups spread over workers by the hash of their key. Every worker reads every
// batch in input order and gathers the rows of its own groups, so each group
// gathers its rows in input order exactly as on one thread; the groups are then
// put in the order of their first row.
class PartitionedGrouping {
public:
  PartitionedGrouping(const AggregateSettings& s, std::vector<std::vector<PreparedFunction>> functions,
                      const Variables& variables)
      : functions_(std::move(functions)), lanes_(functions_.size()) {
    const std::size_t parts = lanes_.size();
    for (std::size_t w = 0; w < parts; ++w) {
      lanes_[w].grouping = std::make_unique<Grouping>(s, functions_[w], variables, w, parts);
      lanes_[w].thread = std::jthread([this, w] { run_lane(lanes_[w]); });
    }
  }
  PartitionedGrouping(const PartitionedGrouping&) = delete;
  PartitionedGrouping& operator=(const PartitionedGrouping&) = delete;
  ~PartitionedGrouping() { finish(); }

  // Hands the batch to every worker; waits while a worker is kLaneBacklog batches behind.
  void add(SourceBatch batch, std::uint64_t first_index) {
    auto shared = std::make_shared<SharedBatch>();
    if (batch.owned) {
      shared->rows = std::move(*batch.owned);
      batch.owned->clear();
      shared->view = shared->rows;
    } else {
      shared->view = batch.rows;
      shared->dataset = std::move(batch.dataset);
    }
    shared->first_index = first_index;
    shared->readers = lanes_.size();
    for (Lane& lane : lanes_) {
      std::unique_lock lock(lane.mutex);
      lane.to_feeder.wait(lock, [&] { return lane.queue.size() < kLaneBacklog; });
      lane.queue.push_back(shared);
      lock.unlock();
      lane.to_worker.notify_one();
    }
  }

  // Waits until every worker has gathered every batch.
  void finish() {
    for (Lane& lane : lanes_) {
      {
        std::lock_guard lock(lane.mutex);
        lane.finished = true;
      }
      lane.to_worker.notify_one();
    }
    for (Lane& lane : lanes_)
      if (lane.thread.joinable()) lane.thread.join();
  }

  // The group rows in the order of their first row; after finish.
  std::vector<Row> results() const {
    struct Ref {
      std::uint64_t first;
      std::size_t lane;
      std::size_t group;
    };
    std::vector<Ref> refs;
    for (std::size_t w = 0; w < lanes_.size(); ++w) {
      const Grouping& g = *lanes_[w].grouping;
      for (std::size_t i = 0; i < g.size(); ++i) refs.push_back(Ref{g.first_row(i), w, i});
    }
    std::ranges::sort(refs, {}, &Ref::first);
    std::vector<Row> rows;
    rows.reserve(refs.size());
    for (const Ref& r : refs) rows.push_back(lanes_[r.lane].grouping->result(r.group));
    return rows;
  }

private:
  static constexpr std::size_t kLaneBacklog = 8;

  struct Lane {
    std::unique_ptr<Grouping> grouping;
    std::mutex mutex;
    std::condition_variable to_worker;  // a batch queued, or the input finished
    std::condition_variable to_feeder;  // a batch taken
    std::deque<std::shared_ptr<SharedBatch>> queue;
    bool finished = false;
    std::jthread thread;
  };

  static void run_lane(Lane& lane) {
    while (true) {
      std::shared_ptr<SharedBatch> batch;
      {
        std::unique_lock lock(lane.mutex);
        lane.to_worker.wait(lock, [&] { return !lane.queue.empty() || lane.finished; });
        if (lane.queue.empty()) return;
        batch = std::move(lane.queue.front());
        lane.queue.pop_front();
      }
      lane.to_feeder.notify_one();
      lane.grouping->add(batch->view, batch->first_index);
      if (batch->readers.fetch_sub(1, std::memory_order_acq_rel) == 1) give_back_rows(batch->rows);
    }
  }

  std::vector<std::vector<PreparedFunction>> functions_;  // one list per worker: filters are not shared
  std::vector<Lane> lanes_;
};

constexpr std::size_t kAggregateMaxWorkers = 4;

}  // namespace

NodeOutcome run_aggregate(const NodeContext& ctx, std::optional<RowReceiver> input, RowSender output) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("aggregate {}: {}", id, spec.error()));
  auto settings = aggregate_config(*spec);
  if (!settings) return std::unexpected(fmt::format("aggregate {}: {}", id, settings.error()));
  report_unused_props(*spec, "aggregate", id);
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

  const auto start = ArmClock::now();
  const Variables variables = ctx.variables;
  std::vector<Row> groups;
  std::expected<std::uint64_t, std::string> rows_in;
  // Lanes block on their feeder often: twice the usual workers, so two cores gather on two.
  if (const std::size_t workers = std::min(2 * overlapping_worker_count(kAggregateMaxWorkers), kAggregateMaxWorkers);
      workers > 1) {
    std::vector<std::vector<PreparedFunction>> lists;
    lists.push_back(std::move(*functions));
    while (lists.size() < workers) lists.push_back(*prepare());
    PartitionedGrouping grouping(s, std::move(lists), variables);
    std::uint64_t next_index = 0;
    rows_in = stream_source_rows(ctx, "aggregate", input, s.data_source, s.materialize_name,
                                 [&](SourceBatch batch) {
                                   const std::size_t n = batch.rows.size();
                                   grouping.add(std::move(batch), next_index);
                                   next_index += n;
                                 });
    grouping.finish();
    groups = grouping.results();
  } else {
    Grouping grouping(s, *functions, variables);
    std::uint64_t next_index = 0;
    rows_in = stream_source_rows(ctx, "aggregate", input, s.data_source, s.materialize_name,
                                 [&](SourceBatch batch) {
                                   grouping.add(batch.rows, next_index);
                                   next_index += batch.rows.size();
                                 });
    for (std::size_t g = 0; g < grouping.size(); ++g) groups.push_back(grouping.result(g));
  }
  if (!rows_in) return std::unexpected(std::move(rows_in.error()));

  std::vector<Row> results;
  results.reserve(groups.size());
  for (Row& out : groups) {
    if (*having && !holds_on_row(**having, out, variables)) continue;
    results.push_back(std::move(out));
  }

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
