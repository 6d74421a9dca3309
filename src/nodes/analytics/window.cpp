#include "nodes/analytics/window.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "nodes/analytics/partition_key.hpp"
#include "nodes/analytics/source_rows.hpp"
#include "nodes/analytics/window_functions.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/rows/row_sort.hpp"
#include "engine/rows/sort_key.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kWindowProgressEvery = 1000;
constexpr auto kWindowProgressInterval = std::chrono::milliseconds(500);

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
  return out + "]";
}

}  // namespace

NodeOutcome run_window(const NodeContext& ctx, std::optional<RowReceiver> input, RowSender output) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("window {}: {}", id, spec.error()));
  auto settings = window_config(*spec);
  if (!settings) return std::unexpected(fmt::format("window {}: {}", id, settings.error()));
  report_unused_props(*spec, "window", id);
  const WindowSettings& s = *settings;
  if (s.windows.empty()) {
    return std::unexpected(fmt::format(
        "window {}: no function configured. Open the Mapping tab and add at least one window function.", id));
  }
  const auto start = ArmClock::now();
  auto source = gather_source_rows(ctx, "window", input, s.data_source, s.materialize_name, " as source");
  if (!source) return std::unexpected(std::move(source.error()));
  const std::span<const Row> rows = source->rows();
  if (!source->from_dataset && !rows.empty()) {
    diag_line(fmt::format("[window] {}: {} rows loaded from the flow ({} partitions by {})\n", id, rows.size(),
                          s.partition_by.empty() ? "1" : "n", quoted_list(s.partition_by)));
  }

  // Partitions in the order of their first row, each holding its rows' positions.
  std::vector<std::vector<std::size_t>> partitions = text_partitions(rows, s.partition_by);

  const Variables variables = ctx.variables;
  const std::vector<SortKey> keys = parse_order_by(s.order_by, s.order_dir);
  std::uint64_t sent = 0;
  auto last_progress = ArmClock::now();
  bool downstream_gone = false;
  for (std::size_t p = 0; p < partitions.size() && !downstream_gone; ++p) {
    std::vector<Row> part;
    part.reserve(partitions[p].size());
    // Flow rows are moved over; a dataset's shared rows are copied.
    for (std::size_t i : partitions[p]) part.push_back(source->from_dataset ? rows[i] : std::move(source->owned[i]));
    partitions[p] = {};
    if (p == 0 && !keys.empty()) {
      const std::string missing = sort_fields_missing(part.front(), keys);
      if (!missing.empty()) {
        emit_node_log(ctx.node, ctx.node.label, "warn", 0,
                      fmt::format("Order by: field(s) not found in the rows: {} \u2014 they do not affect the order",
                                  missing),
                      "panel");
      }
    }
    sort_rows(part, keys);
    auto computed = window_run(std::move(part), s.windows, variables);
    if (!computed) return std::unexpected(std::move(computed.error()));
    for (Row& row : *computed) {
      if (output.send(std::move(row), ctx.cancel) != SendStatus::Sent) {
        downstream_gone = true;
        break;
      }
      ++sent;
      const auto now = ArmClock::now();
      if (sent % kWindowProgressEvery == 0 || now - last_progress >= kWindowProgressInterval) {
        emit_node_progress(ctx.node, rows.size(), sent, 0, rows_per_second(sent, start));
        last_progress = now;
      }
    }
  }
  if (ctx.cancel.stop_requested()) return std::unexpected(std::string());
  NodeStats stats{rows.size(), sent, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
