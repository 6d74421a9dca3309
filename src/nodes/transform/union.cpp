/*
 * Merges several input flows into one output, in one of three ways: flow after flow, interleaved
 * as rows arrive, or side by side with one row from each flow joined into one. The configuration
 * and the flow handles are checked first, then a UnionRun takes over the flows and does the work.
 * Concat and mix send a row through prepare and then deliver, whereas zip assembles its own row
 * from the field mappings and shares just deliver. The row counters and the progress clock are
 * common to all three.
 */
#include "nodes/transform/union.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/config/union_config.hpp"
#include "engine/exec/diagnostics.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/plan/node_config_entry.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kUnionProgressEveryRows = 1000;

// The mapped row: the mapped fields in order, then the optional source field.
Row union_map_row(const Row& row, const std::string& handle, const UnionConfig& config) {
  Row out = row_new();
  for (const UnionField& field : config.fields) {
    auto from = field.from.find(handle);
    if (from != field.from.end()) {
      // A mapped column that the row does not have becomes null, whatever missing_field says; that
      // setting concerns fields with no mapping for this flow.
      const Value* value = row_get(row, from->second);
      row_set(out, field.name, value ? *value : Value(Null{}));
    } else if (config.missing_field != "omit") {
      row_set(out, field.name, Value(Null{}));
    }
  }
  if (config.add_source_field) row_set(out, config.source_field_name, Value(union_flow_label(config, handle)));
  return out;
}

// The row itself, with the optional source field.
Row union_tag_source(Row row, const std::string& handle, const UnionConfig& config) {
  if (config.add_source_field) row_set(row, config.source_field_name, Value(union_flow_label(config, handle)));
  return row;
}

// Good for one run, as the flows are used up by it.
class UnionRun {
public:
  UnionRun(const NodeContext& ctx, UnionConfig config, OrderedInputs flows, RowSender output)
      : ctx_(ctx), config_(std::move(config)), flows_(std::move(flows)), output_(std::move(output)) {}

  // start measures the node's elapsed time, mode_start_ the progress rate. A mode other than
  // "concat" and "mix" runs as zip. When the output's receiver has gone, the run still completes
  // normally with the counts reached so far.
  NodeOutcome run(ArmClock::time_point start) {
    mode_start_ = ArmClock::now();
    last_progress_ = mode_start_;
    if (config_.mode == "concat") {
      if (auto done = concat(); !done) return std::unexpected(done.error());
    } else if (config_.mode == "mix") {
      mix();
    } else if (auto zipped = zip(); !zipped) {
      return std::unexpected(zipped.error());
    }
    NodeStats stats{rows_in_, rows_out_, 0, elapsed_ms_since(start), std::nullopt};
    emit_node_completed(ctx_.node, stats);
    return stats;
  }

private:
  Row prepare(Row row, const std::string& handle) const {
    if (!config_.fields.empty()) return union_map_row(row, handle, config_);
    return union_tag_source(std::move(row), handle, config_);
  }

  // False once the output's receiver has gone.
  bool deliver(Row row) {
    if (output_.send(std::move(row), ctx_.cancel) != SendStatus::Sent) return false;
    ++rows_out_;
    const auto now = ArmClock::now();
    // The clock is checked too because rows_in_ can jump over a multiple. Zipping three flows
    // moves it from 999 to 1002, so the count alone would first report at 3000.
    if (rows_in_ % kUnionProgressEveryRows == 0 || now - last_progress_ >= kProgressInterval) {
      emit_node_progress(ctx_.node, rows_in_, rows_out_, 0, rows_per_second(rows_in_, mode_start_));
      last_progress_ = now;
    }
    return true;
  }

  // Each flow to its end before the next; a flow cut off by a stop ends the node.
  std::expected<void, std::string> concat() {
    for (auto& [handle, rx] : flows_) {
      while (auto row = rx.recv(ctx_.cancel)) {
        ++rows_in_;
        // A receiver that has gone is no error: the remaining flows are left unread and an empty
        // success is returned.
        if (!deliver(prepare(std::move(*row), handle))) return {};
      }
      // recv gives nothing both at the end of a flow and on a stop, so this check must come before
      // moving to the next flow.
      if (input_cut_off(rx, ctx_.cancel)) return cancelled();
    }
    return {};
  }

  std::unexpected<std::string> cancelled() const {
    return std::unexpected(fmt::format("union {}: cancelled", ctx_.node.node_id));
  }

  // Sweeps the open flows without waiting, one row per flow; when none has a row
  // ready, waits for whichever flow delivers or ends first.
  void mix() {
    // Holds positions in flows_, which itself never shrinks, so the positions stay valid while
    // ended flows drop out.
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < flows_.size(); ++i) open.push_back(i);
    while (!open.empty()) {
      bool delivered = false;
      for (std::size_t k = 0; k < open.size();) {
        auto& [handle, rx] = flows_[open[k]];
        if (auto row = rx.try_recv()) {
          ++rows_in_;
          if (!deliver(prepare(std::move(*row), handle))) return;
          delivered = true;
          ++k;
        } else if (rx.at_end()) {
          rx = RowReceiver();
          // k stays put because the next entry slides into its place: with 0, 1, 2 open and flow 1
          // ended, position 1 now names flow 2.
          open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
          ++k;
        }
      }
      // Waiting is allowed only after a sweep that found nothing; otherwise the flows are swept
      // again at once.
      if (delivered || open.empty()) continue;
      std::vector<RowReceiver*> waiting;
      for (std::size_t i : open) waiting.push_back(&flows_[i].second);
      if (!wait_any_ready(waiting, ctx_.cancel)) return;
    }
  }

  // Takes one row per open flow in each cycle and waits for the flows in order, so the slowest
  // sets the pace. With flows of 3 and 2 rows, "truncate" sends two rows, "error" fails in the
  // third cycle after two rows have gone out, and other values send three, the last with nulls for
  // fields mapped just from the shorter flow.
  std::expected<void, std::string> zip() {
    std::vector<bool> open(flows_.size(), true);
    for (;;) {
      std::vector<std::optional<Row>> cycle(flows_.size());
      std::size_t got = 0;
      for (std::size_t i = 0; i < flows_.size(); ++i) {
        if (!open[i]) continue;
        cycle[i] = flows_[i].second.recv(ctx_.cancel);
        if (cycle[i]) {
          ++rows_in_;
          ++got;
        } else {
          // A stop must not pass for a shorter flow, which would trigger the mismatch handling
          // below.
          if (input_cut_off(flows_[i].second, ctx_.cancel)) return cancelled();
          open[i] = false;
        }
      }
      // All flows have ended. This comes before the mismatch test, so flows of equal length never
      // count as a mismatch.
      if (got == 0) return {};
      if (got < flows_.size()) {
        if (config_.zip_mismatch == "truncate") return {};
        if (config_.zip_mismatch == "error")
          return std::unexpected(
              fmt::format("union {}: zip \u2014 flows have different lengths (zip_mismatch=error)", ctx_.node.node_id));
      }
      Row out = row_new();
      // Setting every field to null first gives all zipped rows the same columns in the same
      // order, even when a flow has run out.
      for (const UnionField& field : config_.fields) row_set(out, field.name, Value(Null{}));
      for (std::size_t i = 0; i < flows_.size(); ++i) {
        if (!cycle[i]) continue;
        for (const UnionField& field : config_.fields) {
          auto from = field.from.find(flows_[i].first);
          if (from == field.from.end()) continue;
          // If two flows map to the same field, the later flow wins, but only when its row has the
          // column; otherwise the earlier value stays.
          if (const Value* value = row_get(*cycle[i], from->second)) row_set(out, field.name, *value);
        }
      }
      if (!deliver(std::move(out))) return {};
    }
  }

  const NodeContext& ctx_;
  UnionConfig config_;
  OrderedInputs flows_;
  RowSender output_;
  ArmClock::time_point mode_start_;
  ArmClock::time_point last_progress_;
  std::uint64_t rows_in_ = 0;
  std::uint64_t rows_out_ = 0;
};

}  // namespace

// Checks everything that can be known without reading rows, then runs. The handles are gathered
// before the flows are moved into the run. An empty field mapping is merely reported as a warning.
NodeOutcome run_union(const NodeContext& ctx, OrderedInputs flows, RowSender output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("union {}: {}", node_id, spec.error()));
  auto config = read_config_record<UnionConfig>(*spec);
  if (!config) return std::unexpected(fmt::format("union {}: invalid config: {}", node_id, config.error()));
  if (flows.empty()) return std::unexpected(fmt::format("union {}: no connected flow", node_id));
  std::vector<std::string> handles;
  for (const auto& [handle, rx] : flows) handles.push_back(handle);
  if (auto checked = check_union_missing_fields(*config, handles, node_id); !checked)
    return std::unexpected(checked.error());
  if (auto mode = check_union_mode(*config, node_id); !mode) return std::unexpected(mode.error());
  if (auto end = settings_read(ctx, *spec, "union")) return *end;
  if (config->fields.empty())
    diag_line(fmt::format("[union][WARN] {}: no field mapping \u2014 the rows pass unchanged, the schema is NOT "
                          "unified. Open the Mapping tab.\n",
                          node_id));
  const auto start = ArmClock::now();
  UnionRun run(ctx, std::move(*config), std::move(flows), std::move(output));
  return run.run(start);
}

}  // namespace kx
