/*
 * Carries rows from one lane to another: one node moves its input rows into a bridge channel, the
 * other takes them out and sends them to its own output. Two one-shot signals run beside the rows.
 * The sender fires completion after its last row and then closes the channel; a receiver with an
 * output waits for that signal before it fires the ack. A side that ends without firing its signal
 * is seen by the other as dropped, which is how an interrupted delivery is told from a finished
 * one.
 */
#include "nodes/flow/bridge.hpp"

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "engine/exec/event_bus.hpp"
#include "engine/expr/date_format.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/settings_boundary.hpp"

namespace kx {
namespace {

// Counted on incoming rows: 1200 rows give two progress events, at 500 and 1000.
constexpr std::uint64_t kBridgeProgressEvery = 500;

// A `props` text as written; `fallback` when missing, not a text or empty.
std::string raw_prop_text(const NodeSpec& spec, std::string_view key, std::string_view fallback) {
  note_prop_default(spec, key, fallback);
  const Json* value = get_prop(spec, key);
  if (value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty()) {
    return value->get<std::string>();
  }
  return std::string(fallback);
}

// The current local time as RFC 3339 with its offset.
std::string local_now_rfc3339() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // Rounding down, not toward zero, keeps the nanosecond remainder below from being negative, even
  // for times before 1970.
  const auto secs = floor<seconds>(now);
  const std::time_t t = system_clock::to_time_t(secs);
  std::tm local{};
  localtime_r(&t, &local);
  const auto offset = static_cast<std::int32_t>(local.tm_gmtoff);
  // The offset is added before the split into days, so the date moves with the clock: 84600 s
  // (23:30 UTC on day 0) at +3600 becomes 88200, which is day 1, second 1800.
  const std::int64_t local_secs = secs.time_since_epoch().count() + offset;
  std::int64_t days = local_secs / 86400;
  std::int64_t second_of_day = local_secs % 86400;
  // Integer division truncates toward zero, so -1 splits into day 0, second -1; this turns it into
  // day -1, second 86399.
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  LocalDateTime wall;
  wall.days = days;
  wall.seconds = static_cast<std::int32_t>(second_of_day);
  wall.nanos = static_cast<std::int32_t>(duration_cast<nanoseconds>(now - secs).count());
  return write_instant(wall, offset);
}

NodeOutcome cancelled(std::string_view type, const NodeContext& ctx) {
  return std::unexpected(fmt::format("{} {}: cancelled", type, ctx.node.node_id));
}

// No row with timed_out false means the bridge ended or the node was cancelled.
struct FirstReceive {
  std::optional<Row> row;
  bool timed_out = false;
};

// The first receive of `bridge_in`, limited to `timeout` when it is not zero.
FirstReceive receive_first(RowReceiver& rows, std::chrono::seconds timeout, std::stop_token cancel) {
  // Zero waits without limit and starts no timer thread.
  if (timeout.count() == 0) return {rows.recv(cancel), false};
  std::stop_source limit;
  std::jthread timer([&limit, timeout](std::stop_token done) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate never holds, so spurious wake-ups are ignored and the wait ends only by
    // timeout or by a stop of the timer; the next line tells the two apart.
    wake.wait_for(lock, done, timeout, [] { return false; });
    if (!done.stop_requested()) limit.request_stop();
  });
  EitherStop either(cancel, limit.get_token());
  FirstReceive first{rows.recv(either.token()), false};
  // The timer is joined before its result is read, so the limit can't change during the test
  // below.
  timer.request_stop();
  timer.join();
  // The limit may run out just as a row arrives, the bridge ends or the node is cancelled; none of
  // these counts as a timeout.
  first.timed_out = !first.row && limit.stop_requested() && !cancel.stop_requested() && !rows.at_end();
  return first;
}

}  // namespace

NodeOutcome run_bridge_out(const NodeContext& ctx, std::optional<RowReceiver> input_port,
                           std::optional<BridgeSendEnd> bridge_end, std::optional<RowSender> output) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("bridge_out {}: {}", id, spec.error()));
  const std::string output_mode = raw_prop_text(*spec, "outputMode", "none");
  const std::string sync_mode = raw_prop_text(*spec, "syncMode", "fire_and_forget");
  // Unnamed, the channel is named by the node.
  std::string channel = raw_prop_text(*spec, "channelName", "");
  if (channel.empty()) channel = id;
  // An outcome returned here ends the node before it has taken a row or reported a start.
  if (auto end = settings_read(ctx, *spec, "bridge_out")) return *end;
  if (!input_port) return std::unexpected(fmt::format("bridge_out {} requires a connected input", id));
  if (!bridge_end) return std::unexpected(fmt::format("bridge_out {}: bridge_id not found", id));
  RowReceiver& input = *input_port;
  BridgeSendEnd& bridge = *bridge_end;
  emit_node_started(ctx.node);
  const auto start = ArmClock::now();
  std::uint64_t rows_in = 0;
  std::uint64_t rows_out = 0;
  const bool passthrough = output_mode == "passthrough" && output.has_value();

  while (auto row = input.recv(ctx.cancel)) {
    ++rows_in;
    // The output gets its copy first, because the bridge send moves the row away. The result is
    // ignored: a closed output does not stop the bridge delivery.
    if (passthrough && !output->is_closed()) output->send(*row, ctx.cancel);
    const SendStatus sent = bridge.rows.send(std::move(*row), ctx.cancel);
    // A row the bridge does not take counts as in but not out: failing on the third leaves rows_in
    // 3 and rows_out 2.
    if (sent != SendStatus::Sent) break;
    ++rows_out;
    if (rows_in % kBridgeProgressEvery == 0) {
      emit_node_progress(ctx.node, rows_in, rows_out, 0, rows_per_second(rows_in, start));
    }
  }
  // A cancelled node leaves the completion signal unsent: the other lane sees an
  // interrupted delivery.
  if (ctx.cancel.stop_requested()) return cancelled("bridge_out", ctx);

  bridge.completion.fire();
  // This must come before the wait for the ack: the receiver reads until the channel ends, so with
  // the channel still open both lanes would wait for each other.
  bridge.rows = RowSender();  // closes the bridge row channel

  std::string status = "sent";
  if (sync_mode == "wait_for_ack") {
    const OneShotResult ack = bridge.ack.wait(ctx.cancel);
    // Pending means the wait was cut short by cancellation; Dropped means the receiving lane ended
    // without firing the ack.
    if (ack == OneShotResult::Pending) return cancelled("bridge_out", ctx);
    if (ack == OneShotResult::Dropped) {
      return std::unexpected(fmt::format(
          "channel '{}': {} rows sent, but the receiving lane did not confirm the delivery", channel, rows_out));
    }
    status = "delivered";
  }
  bridge.ack = OneShotReceiver();

  event_bus_publish(BridgeCompleted{ctx.node.run_id, ctx.node.node_id, rows_out});

  // The summary row follows the delivery and is not counted in rows_out. Its status is "delivered"
  // only when an ack was awaited and received, otherwise "sent".
  if (output_mode == "signal" && output) {
    Row summary = row_new();
    row_set(summary, "channel", Value(channel));
    row_set(summary, "rows_sent", Value(static_cast<std::int64_t>(rows_out)));
    row_set(summary, "status", Value(status));
    row_set(summary, "sent_at", Value(DateTime{local_now_rfc3339()}));
    output->send(std::move(summary), ctx.cancel);
  }

  NodeStats stats{rows_in, rows_out, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

// Streams rows as they arrive, or with all_at_once holds them in memory until the sender's
// completion is confirmed.
NodeOutcome run_bridge_in(const NodeContext& ctx, std::optional<BridgeReceiveEnd> bridge_end,
                          std::optional<RowSender> output) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("bridge_in {}: {}", id, spec.error()));
  // The settings come from the node's plan config, which the compiler writes for
  // the bridge; they are accounted as config keys.
  bool all_at_once = false;
  std::uint64_t timeout_sec = 0;
  spec->used_config.record("all_at_once", "false");
  spec->used_config.record("timeout_sec", "0");
  if (ctx.config.is_object()) {
    if (auto it = ctx.config.find("all_at_once"); it != ctx.config.end() && it->is_boolean()) {
      all_at_once = it->get<bool>();
    }
    if (auto it = ctx.config.find("timeout_sec"); it != ctx.config.end()) {
      // A negative, fractional or non-numeric setting (-5, 2.5) leaves the timeout at 0, which
      // means no limit.
      if (it->is_number_unsigned()) {
        timeout_sec = it->get<std::uint64_t>();
      } else if (it->is_number_integer() && it->get<std::int64_t>() > 0) {
        timeout_sec = static_cast<std::uint64_t>(it->get<std::int64_t>());
      }
    }
  }
  if (auto end = settings_read(ctx, *spec, "bridge_in")) return *end;
  if (!bridge_end) return std::unexpected(fmt::format("bridge_in {}: bridge_id not found", id));
  BridgeReceiveEnd& bridge = *bridge_end;
  emit_node_started(ctx.node);

  // With no output the rows are still drained, so that the sender is not blocked on a full bridge,
  // and then acknowledged.
  if (!output) {
    while (bridge.rows.recv(ctx.cancel)) {
    }
    if (ctx.cancel.stop_requested()) return cancelled("bridge_in", ctx);
    bridge.ack.fire();
    return NodeStats{};
  }

  const auto start = ArmClock::now();
  std::uint64_t rows_in = 0;
  std::uint64_t rows_out = 0;
  std::vector<Row> held;

  // The timeout covers the first row only; later receives wait until a row, the end of the bridge
  // or cancellation.
  FirstReceive first = receive_first(bridge.rows, std::chrono::seconds(timeout_sec), ctx.cancel);
  if (first.timed_out) {
    return std::unexpected(fmt::format("no data from the source lane within {} s (Wait timeout)", timeout_sec));
  }
  std::optional<Row> row = std::move(first.row);
  bool output_gone = false;
  while (row) {
    ++rows_in;
    if (all_at_once) {
      // Held rows are not yet counted as out, so progress events show 0 out while collecting.
      held.push_back(std::move(*row));
    } else if (output->send(std::move(*row), ctx.cancel) == SendStatus::Sent) {
      ++rows_out;
    } else {
      // Rows drained after this point are not added to rows_in.
      output_gone = true;
      break;
    }
    if (rows_in % kBridgeProgressEvery == 0) {
      emit_node_progress(ctx.node, rows_in, rows_out, 0, rows_per_second(rows_in, start));
    }
    row = bridge.rows.recv(ctx.cancel);
  }
  // With nobody left to take them, the remaining bridge rows are read and thrown
  // away so the sending lane is never left blocked on a full bridge.
  if (output_gone) {
    while (bridge.rows.recv(ctx.cancel)) {
    }
  }
  if (ctx.cancel.stop_requested()) return cancelled("bridge_in", ctx);

  // The end of the rows alone does not prove a full delivery, since the channel also ends when the
  // sender stops midway; the completion signal decides.
  const OneShotResult completion = bridge.completion.wait(ctx.cancel);
  if (completion == OneShotResult::Pending) return cancelled("bridge_in", ctx);
  if (completion == OneShotResult::Dropped) {
    return std::unexpected(
        all_at_once ? fmt::format("source lane interrupted after {} rows: delivery incomplete, nothing was passed "
                                  "downstream (all at once)",
                                  rows_in)
                    : fmt::format("source lane interrupted after {} rows: the bridge delivery is incomplete", rows_in));
  }
  // Empty when streaming. In all-at-once mode this runs only after completion, so an interrupted
  // delivery passes nothing on.
  for (Row& held_row : held) {
    if (output->send(std::move(held_row), ctx.cancel) != SendStatus::Sent) break;
    ++rows_out;
  }
  held.clear();
  if (ctx.cancel.stop_requested()) return cancelled("bridge_in", ctx);

  // Fired last, so a sender waiting for it does not report "delivered" while held rows are still
  // being passed on.
  bridge.ack.fire();
  NodeStats stats{rows_in, rows_out, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
