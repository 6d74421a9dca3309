/*
 * Reads a node's settings, then drains its input into a vector while counting received and sent
 * rows. run_materialize builds and checks the settings, and MaterializeRun::run does the rest in a
 * fixed order: receive, drop repeated keys, publish the dataset, send what is due downstream,
 * report the counts. Errors from the settings checks and from the run itself also mark the named
 * dataset failed.
 */
#include "nodes/file/materialize.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/exec/lane_datasets.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/file/file_sink_partitions.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/rows/keyed_rows.hpp"
#include "engine/rows/materialize_key_index.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kMaterializeProgressEveryRows = 10000;

// Decides when the main output gets rows: Passthrough sends each one during the receive loop,
// Buffer sends the held rows after publishing, Signal sends one summary row after publishing.
enum class MatMode : std::uint8_t { Passthrough, Buffer, Signal };

struct MaterializeSettings {
  MatMode mode = MatMode::Passthrough;
  std::string name;
  std::string key_field;
  std::uint64_t max_rows = 0;  // 0: no cap
  // False for any "onOverflow" text other than "error"; rows past the cap are then diverted and
  // the run goes on.
  bool overflow_error = true;
  std::string on_duplicate;
};

std::optional<MatMode> mat_mode(const std::string& text) {
  if (text == "passthrough") return MatMode::Passthrough;
  if (text == "buffer" || text == "buffer_replay") return MatMode::Buffer;
  if (text == "buffer_signal") return MatMode::Signal;
  return std::nullopt;
}

// "all" and "array" are accepted here, but run() drops no rows for them.
bool known_duplicate_policy(const std::string& text) {
  return text == "all" || text == "keep" || text == "array" || text == "error" || text == "overwrite";
}

// The checks of the mode and duplicate policy run before any row is read.
std::expected<MaterializeSettings, std::string> read_settings(const NodeSpec& spec, const std::string& node_id) {
  MaterializeSettings s;
  s.name = get_prop_str(spec, "matName", "");
  s.key_field = get_prop_str(spec, "keyField", "");
  s.max_rows = get_prop_u64(spec, "maxRows", 0);
  s.overflow_error = get_prop_str(spec, "onOverflow", "error") == "error";
  s.on_duplicate = get_prop_str(spec, "onDuplicate", "all");
  const std::string mode_text = get_prop_str(spec, "matMode", "passthrough");
  // With both texts wrong, the policy is the one reported, as it is checked before the mode.
  if (!known_duplicate_policy(s.on_duplicate))
    return std::unexpected(fmt::format("materialize {}: unknown duplicate policy '{}'", node_id, s.on_duplicate));
  auto mode = mat_mode(mode_text);
  if (!mode) return std::unexpected(fmt::format("materialize {}: unknown mode '{}'", node_id, mode_text));
  s.mode = *mode;
  return s;
}

// `held` is the count left after the cap and the removal of repeated keys, not the number
// received.
Row summary_row(const MaterializeSettings& s, std::size_t held, ArmClock::time_point start, bool truncated) {
  Row row = row_new();
  row_set(row, "name", Value(s.name));
  row_set(row, "row_count", Value(static_cast<std::int64_t>(held)));
  row_set(row, "status", Value(std::string("done")));
  row_set(row, "completed_at", Value(DateTime{rfc3339_text(local_now())}));
  row_set(row, "elapsed_ms", Value(static_cast<std::int64_t>(elapsed_ms_since(start))));
  row_set(row, "truncated", Value(truncated));
  return row;
}

class MaterializeRun {
public:
  MaterializeRun(const NodeContext& ctx, MaterializeSettings settings) : ctx_(ctx), s_(std::move(settings)) {}

  // Marks the dataset failed with `error` (when one is named) and gives the error.
  NodeOutcome fail(std::string error) {
    // The dataset gets the text first, because the next statement moves it away.
    if (!s_.name.empty() && ctx_.datasets) dataset_fail(*ctx_.datasets, s_.name, error);
    return std::unexpected(std::move(error));
  }

  NodeOutcome run(RowReceiver input, OutputPorts outputs) {
    std::optional<RowSender> reject;
    // Taken out of the ports before the main output is chosen, so the reject port cannot be picked
    // as the main one.
    if (auto it = outputs.find("reject"); it != outputs.end()) {
      reject = std::move(it->second);
      outputs.erase(it);
    }
    RowSender output = take_main_output(outputs).value_or(discard_output());
    const auto start = ArmClock::now();
    std::vector<Row> held;
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    bool truncated = false;

    while (auto row = input.recv(ctx_.cancel)) {
      ++received;
      // With max_rows 3, rows 1 to 3 are held and row 4 is the first one over. On the error path,
      // rows already passed through have gone downstream and stay there.
      if (s_.max_rows > 0 && received > s_.max_rows) {
        if (s_.overflow_error)
          return fail(fmt::format("materialize {}: exceeded the limit of {} rows", ctx_.node.node_id, s_.max_rows));
        truncated = true;
        if (reject) reject->send(std::move(*row), ctx_.cancel);
        // The loop keeps receiving after the cap, so the input is drained and `received` counts
        // the surplus too.
        continue;
      }
      // Sends a copy, since the row itself is held below. A send that fails is merely not counted:
      // the row still belongs in the dataset. Repeated keys are removed after this loop, so in
      // this mode they do go downstream.
      if (s_.mode == MatMode::Passthrough && output.send(*row, ctx_.cancel) == SendStatus::Sent) ++sent;
      held.push_back(std::move(*row));
      if (received % kMaterializeProgressEveryRows == 0)
        emit_node_progress(ctx_.node, received, sent, 0, rows_per_second(received, start));
    }
    // Checked before anything is published: a cancelled receive would otherwise leave a partial
    // set of rows looking complete.
    if (ctx_.cancel.stop_requested())
      return fail(fmt::format("materialize {}: cancelled", ctx_.node.node_id));

    // Without a key field the policy has no effect, whichever it is.
    const bool dedup = s_.on_duplicate == "keep" || s_.on_duplicate == "error" || s_.on_duplicate == "overwrite";
    if (!s_.key_field.empty() && dedup) {
      auto kept = materialize_key_index(std::move(held), s_.key_field, s_.on_duplicate);
      if (!kept)
        return fail(materialize_duplicate_key_message(ctx_.node.node_id, kept.error(), s_.key_field));
      held = std::move(*kept);
    }
    diag_line(fmt::format("[materialize] {}: {} rows in memory{}{}\n", ctx_.node.node_id, held.size(),
                          truncated ? " (truncated)" : "",
                          s_.name.empty() ? std::string() : fmt::format(" \u2014 published as '{}'", s_.name)));

    // Downstream copies are made before the rows move into the shared dataset.
    std::vector<Row> replay;
    if (s_.mode == MatMode::Buffer) replay = held;
    // Read now because `held` may be moved from below, and the summary still needs the count.
    const std::size_t held_count = held.size();
    // Publishing comes before the replay or the summary row, so a receiver of either can already
    // find the dataset.
    if (!s_.name.empty() && ctx_.datasets) {
      std::optional<std::string> key;
      if (!s_.key_field.empty()) key = s_.key_field;
      auto dataset = std::make_shared<const KeyedRows>(index_rows_by_key(s_.name, std::move(held), std::move(key)));
      dataset_publish(*ctx_.datasets, s_.name, std::move(dataset));
    }

    if (s_.mode == MatMode::Buffer) {
      for (Row& row : replay) {
        // A receiver that takes no more rows ends the replay but not the run, which still
        // completes with the lower `sent`.
        if (output.send(std::move(row), ctx_.cancel) != SendStatus::Sent) break;
        ++sent;
      }
    } else if (s_.mode == MatMode::Signal) {
      if (output.send(summary_row(s_, held_count, start, truncated), ctx_.cancel) == SendStatus::Sent) sent = 1;
    }

    // With 10 rows received and max_rows 3 this gives 7, whether or not a reject port took them.
    // `truncated` implies received > max_rows, so the subtraction cannot wrap. Rows dropped for a
    // repeated key are not counted here.
    const std::uint64_t rejected = truncated ? received - s_.max_rows : 0;
    emit_node_output_stats(ctx_.node, {{"output", sent}, {"reject", rejected}});
    NodeStats stats{received, sent, rejected, elapsed_ms_since(start), std::nullopt};
    emit_node_completed(ctx_.node, stats);
    return stats;
  }

private:
  // Held by reference: the context must outlive this object.
  const NodeContext& ctx_;
  MaterializeSettings s_;
};

}  // namespace

std::string materialize_dataset_name(const Json& spec) {
  auto built = build_node_spec(spec);
  // A spec that cannot be built gives the empty name too, so the caller sees no difference from an
  // unnamed node.
  return built ? get_prop_str(*built, "matName", "") : std::string();
}

NodeOutcome run_materialize(const NodeContext& ctx, RowReceiver input, OutputPorts outputs) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("materialize {}: {}", node_id, spec.error()));
  auto settings = read_settings(*spec, node_id);
  if (!settings) {
    // The failed read returns no settings, so the name is taken from the spec again; otherwise the
    // dataset would not be marked failed.
    const std::string name = get_prop_str(*spec, "matName", "");
    if (!name.empty() && ctx.datasets) dataset_fail(*ctx.datasets, name, settings.error());
    return std::unexpected(settings.error());
  }
  // A value here is the node's final outcome: it is returned before any input row is received.
  if (auto end = settings_read(ctx, *spec, "materialize")) return *end;
  MaterializeRun run(ctx, std::move(*settings));
  return run.run(std::move(input), std::move(outputs));
}

}  // namespace kx
