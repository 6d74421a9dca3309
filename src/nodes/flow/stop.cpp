/*
 * Waits for rows and, if the trigger is met, shuts the lane down: a log line, then a stop row on
 * the error flow, then the abort. The wait ends on the run's cancel token or on the node's own
 * stop signal. A cancelled run returns an error, while a stop signal alone lets the node complete
 * normally.
 */
#include "nodes/flow/stop.hpp"

#include <fmt/format.h>

#include "engine/exec/advanced_settings.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/plan/settings_getters.hpp"

namespace kx {

NodeOutcome run_stop_node(const NodeContext& ctx, std::optional<RowReceiver> input) {
  const auto start = ArmClock::now();
  // An envelope that cannot be built gives the defaults.
  const NodeSpec spec = build_node_spec(ctx.spec).value_or(NodeSpec{});
  // Any text other than "after_input" acts as the immediate trigger.
  const bool after_input = get_prop_str(spec, "trigger", "immediate") == "after_input";
  const std::string message = get_prop_str(spec, "message", "");  // trimmed by the getter
  if (auto end = settings_read(ctx, spec, "stop")) return *end;

  std::uint64_t rows = 0;
  bool shutdown = false;
  // Without an input nothing can ever reach the node: it completes at once rather
  // than holding the lane open until the run is stopped.
  if (input) {
    EitherStop either(ctx.cancel, ctx.stop_signal.token());
    if (after_input) {
      while (input->recv(either.token())) ++rows;
      // The loop above ends both when the input is exhausted and when a stop is requested, so the
      // token tells the two apart. Three rows and then the end shut the lane down; an input that
      // ends with no rows does not.
      shutdown = rows > 0 && !either.token().stop_requested();
    } else if (input->recv(either.token())) {
      rows = 1;
      shutdown = true;
    }
  }
  if (ctx.cancel.stop_requested()) return std::unexpected(fmt::format("stop {}: cancelled", ctx.node.node_id));

  if (shutdown) {
    const std::string reason = message.empty() ? std::string("deliberate stop") : fmt::format("deliberate stop: {}", message);
    const char* description = after_input ? "after the input is exhausted" : "immediate trigger";
    emit_node_log(ctx.node, ctx.node.label, "warn", rows,
                  fmt::format("Deliberate lane shutdown ({} \u2014 {} rows received).", description, rows), "panel");
    if (ctx.error_flow) {
      // Sent before the abort, so the stop row is offered to the error flow before the lane's
      // nodes are interrupted.
      ctx.error_flow->send(stop_error_row(ctx.node.node_id, reason, ctx.node.lane_id), ctx.cancel);
    }
    if (ctx.lane_abort_state) {
      const auto stopped = ctx.lane_abort_state->lane_abort(reason, ctx.node.node_id);
      if (!stopped.empty()) {
        emit_node_log(ctx.node, ctx.node.label, "warn", rows,
                      fmt::format("Deliberate stop: interrupted {} nodes still running", stopped.size()), "panel");
      }
    }
  }

  NodeStats stats{rows, 0, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
