#include "nodes/analytics/window.hpp"

#include <string>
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

constexpr std::uint64_t kWindowSentPerProgress = 1000;
constexpr std::uint64_t kWindowSentPerBatch = 250;  // divides kWindowSentPerProgress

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
  // Rows go to their partition as they arrive, partitions in the order of their
  // first row: flow rows are moved there; a dataset's shared rows are noted by
  // position and copied one partition at a time.
  const bool from_dataset = s.data_source == "materialize";
  TextPartitioner partitioner(s.partition_by);
  std::vector<std::vector<Row>> parts;
  std::vector<std::vector<std::size_t>> dataset_members;
  Dataset dataset;
  auto loaded = stream_source_rows(
      ctx, "window", input, s.data_source, s.materialize_name,
      [&](SourceBatch batch) {
        if (!batch.owned) dataset = batch.dataset;
        for (std::size_t i = 0; i < batch.rows.size(); ++i) {
          bool added = false;
          const std::uint32_t p = partitioner.partition_of(batch.rows[i], added);
          if (batch.owned) {
            if (added) parts.emplace_back();
            parts[p].push_back(std::move((*batch.owned)[i]));
          } else {
            if (added) dataset_members.emplace_back();
            dataset_members[p].push_back(i);
          }
        }
        if (batch.owned) batch.owned->clear();
      },
      " as source");
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const std::uint64_t rows_in = *loaded;
  if (!from_dataset && rows_in > 0) {
    diag_line(fmt::format("[window] {}: {} rows loaded from the flow ({} partitions by {})\n", id, rows_in,
                          s.partition_by.empty() ? "1" : "n", quoted_list(s.partition_by)));
  }

  const Variables variables = ctx.variables;
  const std::vector<SortKey> keys = parse_order_by(s.order_by, s.order_dir);
  std::uint64_t sent = 0;
  auto last_progress = ArmClock::now();
  bool downstream_gone = false;
  // Rows go out in lists that end on a multiple of kWindowSentPerBatch rows sent, so the
  // progress counts are those of sending one row at a time.
  std::vector<Row> pending;
  auto flush = [&] {
    if (pending.empty() || downstream_gone) return;
    const std::size_t n = pending.size();
    if (send_rows(output, std::move(pending), ctx.cancel) != SendStatus::Sent) {
      downstream_gone = true;
      return;
    }
    pending = {};
    pending.reserve(kWindowSentPerBatch);
    sent += n;
    const auto now = ArmClock::now();
    if (sent % kWindowSentPerProgress == 0 || now - last_progress >= kProgressInterval) {
      emit_node_progress(ctx.node, rows_in, sent, 0, rows_per_second(sent, start));
      last_progress = now;
    }
  };
  for (std::size_t p = 0; p < partitioner.size() && !downstream_gone; ++p) {
    std::vector<Row> part;
    if (from_dataset) {
      part.reserve(dataset_members[p].size());
      for (std::size_t i : dataset_members[p]) part.push_back(dataset->rows[i]);
      dataset_members[p] = {};
    } else {
      part = std::move(parts[p]);
    }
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
      pending.push_back(std::move(row));
      if ((sent + pending.size()) % kWindowSentPerBatch == 0) flush();
      if (downstream_gone) break;
    }
  }
  flush();
  if (ctx.cancel.stop_requested()) return std::unexpected(std::string());
  NodeStats stats{rows_in, sent, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
