/*
 * Checks the node's settings, then hands the work to an ExplodeRun that carries one of two modes
 * to its end. Field mode reads input rows, splits one field through explode_elements, then maps,
 * joins with the parent and sends each element; null and empty collections go through a shared
 * policy. Dataset mode first drains its input, then maps and sends the stored rows. Both modes
 * share the counters behind the closing stats, and an output row is counted only once its send has
 * succeeded.
 */
#include "nodes/transform/explode.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/exec/lane_datasets.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/transform/explode_elements.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kProgressEveryRows = 1000;

class ExplodeRun {
public:
  ExplodeRun(const NodeContext& ctx, ExplodeConfig config, OutputPorts outputs) : ctx_(ctx), c_(std::move(config)) {
    // The reject sender leaves the map first, so take_main_output chooses among the remaining
    // ports only.
    if (auto it = outputs.find("reject"); it != outputs.end()) {
      reject_ = std::move(it->second);
      outputs.erase(it);
    }
    // Without a main output, its rows go to a sender whose receiver is gone.
    output_ = take_main_output(outputs).value_or(RowSender());
    start_ = ArmClock::now();
    last_progress_ = start_;
  }

  NodeOutcome dataset_mode(std::optional<RowReceiver> input) {
    const std::string& id = ctx_.node.node_id;
    if (input) {
      // Input rows are read to the end and dropped before the dataset is looked up. They are not
      // counted: the stats below report 0 rows in.
      std::vector<Row> thrown;
      while (input->recv_many(thrown, kRowChannelCapacity, ctx_.cancel) > 0) thrown.clear();
    }
    if (!ctx_.datasets)
      return std::unexpected(fmt::format("dataset '{}' not declared in this lane", c_.materialize_name));
    auto dataset = dataset_get(*ctx_.datasets, c_.materialize_name, ctx_.cancel);
    if (!dataset) return std::unexpected(dataset.error());
    // A reference into the dataset, valid because the local `dataset` handle lives until the
    // method returns.
    const std::vector<Row>& rows = (*dataset)->rows;
    diag_line(fmt::format("[explode] {}: dataset '{}' \u2192 {} rows\n", id, c_.materialize_name, rows.size()));
    if (rows.empty()) {
      // An empty dataset yields one row mapped from an empty row, an error, or, for any other
      // setting, no rows and a normal completion.
      if (c_.on_empty == "null_row") {
        if (deliver(apply_field_mapping(c_.mapping, row_new()))) ++rows_out_;
      } else if (c_.on_empty == "error") {
        return std::unexpected(fmt::format("explode {}: dataset '{}' is empty", id, c_.materialize_name));
      }
    }
    for (const Row& row : rows) {
      // Here the limit caps the whole run, while field_mode applies it to each input row
      // separately.
      if (c_.limit > 0 && rows_out_ >= c_.limit) break;
      if (!deliver(apply_field_mapping(c_.mapping, row))) break;
      ++rows_out_;
    }
    explode_log_warnings(ctx_, c_.mapping);
    NodeStats stats{0, rows_out_, 0, elapsed_ms_since(start_), std::nullopt};
    emit_node_completed(ctx_.node, stats);
    return stats;
  }

  NodeOutcome field_mode(RowReceiver& input) {
    while (auto row = input.recv(ctx_.cancel)) {
      ++rows_in_;
      const Value* value = row_get(*row, c_.flow_field);
      // A missing field and a null one are treated alike, so under the "error" policy both are
      // reported as null.
      if (value == nullptr || is_null(*value)) {
        auto handled = on_empty(*row, true);
        if (!handled) return std::unexpected(handled.error());
        if (!*handled) break;
        continue;
      }
      auto elements = explode_elements(*value, c_.structure_type, c_.on_primitive);
      if (!elements) return std::unexpected(elements.error());
      // Reached by an empty array or object, and also by a primitive under on_primitive "skip",
      // which comes back as no elements. Such a primitive therefore still fails the node when
      // on_empty is "error".
      if (elements->empty()) {
        auto handled = on_empty(*row, false);
        if (!handled) return std::unexpected(handled.error());
        if (!*handled) break;
        continue;
      }
      std::size_t take = elements->size();
      // The limit is per input row: with limit 3, arrays of 5 and 2 elements give 3 + 2 = 5 rows.
      // Elements past it are dropped without counting as rejected. The cast cannot lose bits,
      // since the limit is already known to be below a size_t.
      if (c_.limit > 0 && c_.limit < take) take = static_cast<std::size_t>(c_.limit);
      for (std::size_t i = 0; i < take; ++i) {
        // The mapping runs before the join, so it sees the element's fields and not the parent's.
        Row mapped = apply_field_mapping(c_.mapping, std::move((*elements)[i]));
        if (!deliver(explode_merge_parent(*row, c_, std::move(mapped)))) break;
        ++rows_out_;
      }
      const auto now = ArmClock::now();
      // Rows settled by on_empty `continue` past this check, so progress is emitted only after a
      // row that had elements.
      if (rows_in_ % kProgressEveryRows == 0 || now - last_progress_ >= kProgressInterval) {
        emit_node_progress(ctx_.node, rows_in_, rows_out_, rows_rejected_, rows_per_second(rows_in_, start_));
        last_progress_ = now;
      }
    }
    // The error returns inside the loop skip this report and the closing events; the caller gets
    // just the error text.
    explode_log_warnings(ctx_, c_.mapping);
    emit_node_output_stats(ctx_.node, {{"output", rows_out_}, {"reject", rows_rejected_}});
    NodeStats stats{rows_in_, rows_out_, rows_rejected_, elapsed_ms_since(start_), std::nullopt};
    emit_node_completed(ctx_.node, stats);
    return stats;
  }

private:
  bool deliver(Row row) { return output_.send(std::move(row), ctx_.cancel) == SendStatus::Sent; }

  // The empty policy for one input row; false when reading must stop (a null row
  // that could not be delivered).
  std::expected<bool, std::string> on_empty(const Row& row, bool null_field) {
    if (c_.on_empty == "null_row") {
      // The mapping is applied to a row without fields, and the parent's fields are then joined as
      // for a real element.
      Row mapped = apply_field_mapping(c_.mapping, row_new());
      if (!deliver(explode_merge_parent(row, c_, std::move(mapped)))) return false;
      ++rows_out_;
      return true;
    }
    if (c_.on_empty == "error") {
      const std::string& id = ctx_.node.node_id;
      return std::unexpected(null_field
                                 ? fmt::format("explode {}: field '{}' is null", id, c_.flow_field)
                                 : fmt::format("explode {}: field '{}' produces an empty structure", id, c_.flow_field));
    }
    // Any other policy value lands here. The row counts as rejected even when no reject port is
    // connected, and the outcome of the send does not affect the count or the reading.
    ++rows_rejected_;
    if (reject_) reject_->send(row, ctx_.cancel);
    return true;
  }

  // Held by reference, so the context must outlive the run.
  const NodeContext& ctx_;
  ExplodeConfig c_;
  std::optional<RowSender> reject_;
  RowSender output_;
  ArmClock::time_point start_;
  ArmClock::time_point last_progress_;
  std::uint64_t rows_in_ = 0;
  std::uint64_t rows_out_ = 0;
  std::uint64_t rows_rejected_ = 0;
};

// The start refusal of the settings (with whether a main input is connected), if any.
std::optional<std::string> explode_refusal(const ExplodeConfig& c, bool has_input, const std::string& id) {
  // These two refusals come before the source is looked at, so "json_path" is refused even with a
  // "materialize" source, which never uses the structure type.
  if (c.explode_source == "lane_var")
    return fmt::format("explode {}: the 'lane variable' source is not supported. Load the data into a Materialize "
                       "and read it from there.",
                       id);
  if (c.structure_type == "json_path")
    return fmt::format("explode {}: the 'json_path' type is not supported. To navigate a nested structure use a "
                       "JSON Parser upstream, then explode the resulting array field.",
                       id);
  if (c.explode_source == "flow_field") {
    if (!has_input) return fmt::format("explode {}: no connected input.", id);
    if (c.flow_field.empty()) return fmt::format("explode {}: no field to explode. Select it in the panel.", id);
    return std::nullopt;
  }
  if (c.explode_source == "materialize") {
    if (c.materialize_name.empty())
      return fmt::format("explode {}: 'Materialize' source without a dataset name. Select it in the panel.", id);
    return std::nullopt;
  }
  return fmt::format("explode {}: unknown source '{}'", id, c.explode_source);
}

}  // namespace

NodeOutcome run_explode(const NodeContext& ctx, std::optional<RowReceiver> input, OutputPorts outputs) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("explode {}: {}", id, spec.error()));
  auto config = explode_config(*spec);
  if (!config) return std::unexpected(fmt::format("explode {}: {}", id, config.error()));
  // This check also guarantees that `input` holds a receiver when the source is "flow_field",
  // which the dereference at the end relies on.
  if (auto refused = explode_refusal(*config, input.has_value(), id)) return std::unexpected(*refused);
  if (auto end = settings_read(ctx, *spec, "explode")) return *end;
  // Read before the config is moved into the run on the next line.
  const bool from_field = config->explode_source == "flow_field";
  ExplodeRun run(ctx, std::move(*config), std::move(outputs));
  return from_field ? run.field_mode(*input) : run.dataset_mode(std::move(input));
}

}  // namespace kx
