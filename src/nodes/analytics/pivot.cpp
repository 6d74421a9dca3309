#include "nodes/analytics/pivot.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "nodes/analytics/pivot_rotation.hpp"
#include "nodes/analytics/source_rows.hpp"
#include "nodes/arm_clock.hpp"

namespace kx {

NodeOutcome run_pivot(const NodeContext& ctx, std::optional<RowReceiver> input, RowSender output) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("pivot {}: {}", id, spec.error()));
  const PivotSettings s = read_pivot_config(*spec);
  report_unused_props(*spec, "pivot", id);
  if (s.pivot_mode == "unpivot" && s.unpivot_columns.empty())
    return std::unexpected(fmt::format("pivot {}: in unpivot mode, select at least one column to rotate.", id));
  if (s.pivot_mode == "pivot") {
    if (s.pivot_field.empty() || s.value_field.empty())
      return std::unexpected(fmt::format("pivot {}: in pivot mode, pivot field and value field are required.", id));
    if (!is_pivot_aggregation(s.agg_fn))
      return std::unexpected(fmt::format("pivot {}: unknown aggregation '{}'", id, s.agg_fn));
  }

  const auto start = ArmClock::now();
  std::vector<Row> result;
  std::uint64_t rows_in = 0;
  if (s.pivot_mode == "pivot") {
    PivotGathering gathering(s);
    auto streamed = stream_source_rows(ctx, "pivot", input, s.data_source, s.materialize_name,
                                       [&gathering](SourceBatch batch) { gathering.add(batch.rows); });
    if (!streamed) return std::unexpected(std::move(streamed.error()));
    rows_in = *streamed;
    result = gathering.result();
  } else {
    auto source = gather_source_rows(ctx, "pivot", input, s.data_source, s.materialize_name);
    if (!source) return std::unexpected(std::move(source.error()));
    const std::span<const Row> rows = source->rows();
    rows_in = rows.size();
    if (s.pivot_mode != "unpivot") return std::unexpected(fmt::format("pivot {}: unknown mode '{}'", id, s.pivot_mode));
    result = unpivot_rows(rows, s);
  }

  const std::uint64_t sent = send_result_rows(output, result, ctx.cancel);
  if (ctx.cancel.stop_requested()) return std::unexpected(std::string());
  NodeStats stats{rows_in, sent, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
