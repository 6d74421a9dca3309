/*
 * Runs one pivot or unpivot node from settings to completion event. Settings are refused before
 * any row is read, each with a message naming the node. Pivot mode streams the source into one
 * PivotGathering per lane and merges them at the end, while unpivot mode first gathers all rows
 * and rotates them together. Either way the result is held in memory and nothing is sent until the
 * source has been read to its end.
 */
#include "nodes/analytics/pivot.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/ordered_batch_workers.hpp"
#include "nodes/analytics/pivot_rotation.hpp"
#include "nodes/analytics/routed_lanes.hpp"
#include "nodes/analytics/source_rows.hpp"
#include "nodes/arm_clock.hpp"

namespace kx {
namespace {

constexpr std::size_t kPivotMaxWorkers = 4;

}  // namespace

NodeOutcome run_pivot(const NodeContext& ctx, std::optional<RowReceiver> input, RowSender output) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("pivot {}: {}", id, spec.error()));
  const PivotSettings s = read_pivot_config(*spec);
  if (s.pivot_mode == "unpivot" && s.unpivot_columns.empty())
    return std::unexpected(fmt::format("pivot {}: in unpivot mode, select at least one column to rotate.", id));
  if (s.pivot_mode == "pivot") {
    if (s.pivot_field.empty() || s.value_field.empty())
      return std::unexpected(fmt::format("pivot {}: in pivot mode, pivot field and value field are required.", id));
    if (!is_pivot_aggregation(s.agg_fn))
      return std::unexpected(fmt::format("pivot {}: unknown aggregation '{}'", id, s.agg_fn));
  }
  // With other modes refused here, the plain else further down can only mean unpivot.
  if (s.pivot_mode != "pivot" && s.pivot_mode != "unpivot")
    return std::unexpected(fmt::format("pivot {}: unknown mode '{}'", id, s.pivot_mode));
  if (auto refusal = source_settings_refusal("pivot", id, s.data_source, s.materialize_name))
    return std::unexpected(std::move(*refusal));
  // An outcome given here ends the run before the clock starts or a row is read. It stands after
  // the checks so that a bad setting is reported first.
  if (auto end = settings_read(ctx, *spec, "pivot")) return *end;

  const auto start = ArmClock::now();
  std::vector<Row> result;
  std::uint64_t rows_in = 0;
  if (s.pivot_mode == "pivot") {
    // Each row goes only to the lane of its identity group: every group gathers on one
    // lane. Twice the usual workers (at most four); below four cores the node's thread
    // gathers alone (lanes were measured no faster there).
    const std::size_t workers = std::min(2 * ordered_worker_count(kPivotMaxWorkers), kPivotMaxWorkers);
    // A worker count of 0 still needs one gathering for the node's own thread. An
    // ordered_worker_count of 1 gives 2 lanes, 2 gives 4, and 3 gives min(6, 4) = 4.
    const std::size_t lane_count = std::max<std::size_t>(workers, 1);
    std::vector<PivotGathering> lanes;
    lanes.reserve(lane_count);
    while (lanes.size() < lane_count) lanes.emplace_back(s);
    // Input position of the next batch's first row: after batches of 100 and 50 rows it is 150. It
    // keeps positions comparable between lanes.
    std::uint64_t next_index = 0;
    std::expected<std::uint64_t, std::string> streamed;
    if (workers > 1) {
      // The callback holds `lanes` by reference and touches only its own lane's gathering. The
      // vector is filled beforehand and must not grow while rows are routed.
      RoutedLanes routed(workers, s.identity_fields,
                         [&lanes](std::size_t lane, const LaneRows& rows) { lanes[lane].add(rows); });
      streamed = stream_source_rows(ctx, "pivot", input, s.data_source, s.materialize_name, [&](SourceBatch batch) {
        // Taken before the batch is moved away, after which its size can no longer be relied on.
        const std::size_t n = batch.rows.size();
        routed.add(std::move(batch), next_index);
        next_index += n;
      });
      // Must come before pivot_result reads the gatherings. It also runs when streaming failed,
      // ahead of the error return.
      routed.finish();
    } else {
      streamed = stream_source_rows(ctx, "pivot", input, s.data_source, s.materialize_name, [&](SourceBatch batch) {
        lanes.front().add(batch.rows, next_index);
        next_index += batch.rows.size();
      });
    }
    if (!streamed) return std::unexpected(std::move(streamed.error()));
    rows_in = *streamed;
    result = pivot_result(lanes);
  } else {
    auto source = gather_source_rows(ctx, "pivot", input, s.data_source, s.materialize_name);
    if (!source) return std::unexpected(std::move(source.error()));
    // A view into `source`, which therefore has to live until unpivot_rows returns.
    const std::span<const Row> rows = source->rows();
    rows_in = rows.size();
    result = unpivot_rows(rows, s);
  }

  const std::uint64_t sent = send_result_rows(output, result, ctx.cancel);
  // A stopped run ends with an empty message and emits no completion, even if some rows were
  // already sent.
  if (ctx.cancel.stop_requested()) return std::unexpected(std::string());
  NodeStats stats{rows_in, sent, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
