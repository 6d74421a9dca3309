#include "nodes/analytics/window.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/exec/ordered_batch_workers.hpp"
#include "engine/rows/row_writer.hpp"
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
constexpr std::size_t kWindowMaxWorkers = 4;
constexpr std::size_t kWindowRowsPerRun = 4096;  // a run closes once it holds this many rows

// Consecutive partitions, from partition number `first`, computed on one worker.
// A partition that fails ends the run: `parts` then holds the partitions before it.
struct PartitionRun {
  std::size_t first = 0;
  std::vector<std::vector<Row>> parts;
  std::optional<std::string> error;
};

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
  if (partitioner.size() > 0 && !keys.empty()) {
    const Row& first = from_dataset ? dataset->rows[dataset_members[0].front()] : parts[0].front();
    const std::string missing = sort_fields_missing(first, keys);
    if (!missing.empty()) {
      emit_node_log(ctx.node, ctx.node.label, "warn", 0,
                    fmt::format("Order by: field(s) not found in the rows: {} \u2014 they do not affect the order",
                                missing),
                    "panel");
    }
  }
  // Partitions are ordered and computed a run of them at a time, on workers when
  // there are several runs; the runs come back and are sent in partition order.
  const std::size_t workers = overlapping_worker_count(kWindowMaxWorkers);
  std::vector<RowWriter> writers(std::max<std::size_t>(workers, 1));
  auto compute_run = [&](std::size_t worker, PartitionRun& run) {
    for (std::size_t i = 0; i < run.parts.size(); ++i) {
      std::vector<Row>& part = run.parts[i];
      if (from_dataset) {
        std::vector<std::size_t>& members = dataset_members[run.first + i];
        part.reserve(members.size());
        for (std::size_t at : members) part.push_back(dataset->rows[at]);
        members = {};
      }
      sort_rows(part, keys);
      auto computed = window_run(std::move(part), s.windows, variables, writers[worker]);
      if (!computed) {
        run.error = std::move(computed.error());
        run.parts.resize(i);
        return;
      }
      part = std::move(*computed);
    }
  };
  std::vector<PartitionRun> runs;
  for (std::size_t p = 0, rows = 0; p < partitioner.size(); ++p) {
    if (runs.empty() || rows >= kWindowRowsPerRun) {
      runs.push_back(PartitionRun{p, {}, std::nullopt});
      rows = 0;
    }
    std::vector<Row>& part = runs.back().parts.emplace_back();
    if (from_dataset) {
      rows += dataset_members[p].size();
    } else {
      part = std::move(parts[p]);
      rows += part.size();
    }
  }
  parts = {};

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
  // Sends one computed run; its error, if any, once the partitions before it are out.
  auto send_run = [&](PartitionRun& run) -> std::expected<void, std::string> {
    for (std::vector<Row>& part : run.parts) {
      for (Row& row : part) {
        pending.push_back(std::move(row));
        if ((sent + pending.size()) % kWindowSentPerBatch == 0) flush();
        if (downstream_gone) return {};
      }
      part = {};
    }
    if (run.error) {
      flush();
      return std::unexpected(std::move(*run.error));
    }
    return {};
  };
  if (workers == 0 || runs.size() < 2) {
    for (PartitionRun& run : runs) {
      if (downstream_gone) break;
      compute_run(0, run);
      if (auto done = send_run(run); !done) return std::unexpected(std::move(done.error()));
    }
  } else {
    const std::size_t in_flight = writers.size() * 2 + 2;
    OrderedWorkers<PartitionRun> pool(writers.size(), in_flight, compute_run);
    std::size_t submitted = 0, taken = 0;
    while (taken < runs.size() && !downstream_gone) {
      while (submitted < runs.size() && submitted - taken < in_flight) pool.submit(std::move(runs[submitted++]));
      std::optional<PartitionRun> run = pool.next(ctx.cancel);
      if (!run) break;
      ++taken;
      if (auto done = send_run(*run); !done) return std::unexpected(std::move(done.error()));
    }
  }
  flush();
  if (ctx.cancel.stop_requested()) return std::unexpected(std::string());
  NodeStats stats{rows_in, sent, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
