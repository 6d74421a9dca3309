#include "nodes/flow/log.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <fmt/format.h>

#include "engine/exec/node_messages.hpp"
#include "engine/exec/unread_fields.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/flow/log_node_config.hpp"
#include "engine/rows/row_json.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/text/char_count.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kSeedMix = 0x9E3779B97F4A7C15ull;

// Decides per row whether it is logged; the "random" mode steps a 64-bit LCG.
class LogSampler {
public:
  LogSampler(const LogNodeConfig& cfg, std::uint64_t seed) : cfg_(cfg), state_(seed ^ kSeedMix) {}

  bool take(std::uint64_t n) {
    if (cfg_.sample_mode == "first_n") return n - 1 < cfg_.sample_n;
    if (cfg_.sample_mode == "every_n") return (n - 1) % cfg_.sample_n == 0;
    if (cfg_.sample_mode == "random") {
      state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
      return cfg_.sample_pct > (state_ >> 33) % 100;
    }
    return true;
  }

private:
  const LogNodeConfig& cfg_;
  std::uint64_t state_;
};

// Targets whose lines the designer shows in its Log Viewer window.
bool shows_in_viewer(std::string_view target) {
  return target == "window" || target == "both_window" || target == "both";
}

std::string message_body(const LogNodeConfig& cfg, const Row& row) {
  std::string body = cfg.log_template.empty() ? json_dump(row_to_json_sorted(row)) : fill_log_template(cfg.log_template, row);
  if (cfg.max_chars != 0 && !char_count_at_most(body, cfg.max_chars)) {
    body = take_chars(body, cfg.max_chars) + "\u2026";
  }
  return body;
}

}  // namespace

NodeOutcome run_log_node(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output) {
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("log {}: {}", ctx.node.node_id, spec.error()));
  const LogNodeConfig cfg = log_node_config(*spec, ctx);
  if (auto end = settings_read(ctx, *spec, "log")) return *end;

  const auto start = ArmClock::now();
  auto last_progress = start;
  const auto seed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(ArmClock::now() - start).count());
  LogSampler sampler(cfg, seed);
  UnreadFields unread;
  for (std::string& name : log_template_names(cfg.log_template)) unread_fields_add_name(unread, std::move(name));
  std::uint64_t rows_in = 0;
  std::uint64_t rows_out = 0;
  // Without an output, the rows a log hands to the Log Viewer window are the ones it
  // passes on: they count as its rows out, as a sink's written rows do.
  const bool passes_to_viewer = !output && shows_in_viewer(cfg.target);

  // Rows come and go in batches. A row is only logged and counted while the
  // output is open, exactly as when each row is sent on its own.
  std::vector<Row> batch;
  std::vector<Row> outgoing;
  bool done = false;
  while (!done && input.recv_many(batch, kRowChannelCapacity, ctx.cancel) > 0) {
    for (Row& row : batch) {
      const std::uint64_t n = ++rows_in;
      unread_fields_observe(unread, row);
      if (cfg.enabled && sampler.take(n)) {
        emit_node_log(ctx.node, cfg.label, cfg.level, cfg.show_row_num ? n : 0,
                      fmt::format("{} {}", cfg.prefix, message_body(cfg, row)), cfg.target);
        if (passes_to_viewer) ++rows_out;
      }
      if (output) {
        if (output->is_closed()) {
          done = true;
          break;
        }
        outgoing.push_back(std::move(row));
        ++rows_out;
      }
      const auto now = ArmClock::now();
      if (rows_in % 1000 == 0 || now - last_progress >= kProgressInterval) {
        emit_node_progress(ctx.node, rows_in, rows_out, 0, rows_per_second(rows_in, start));
        last_progress = now;
      }
    }
    batch.clear();
    // A receiver gone meanwhile is seen at the next row, as above.
    if (output && send_rows(*output, std::move(outgoing), ctx.cancel) == SendStatus::Cancelled) break;
    outgoing.clear();
  }
  if (ctx.cancel.stop_requested()) return std::unexpected(fmt::format("log {}: cancelled", ctx.node.node_id));
  unread_fields_report(unread, ctx.node);

  NodeStats stats{rows_in, rows_out, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
