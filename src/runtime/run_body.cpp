/*
 * Drives one run from header line to exit status. The header goes out before the plan is parsed;
 * then the engine starts the run and this thread follows the event bus with a cursor, writing
 * shown events to standard output and gathering them for the monitor. A terminal event sets the
 * status, which ends the loop after its lines are written and queued. A separate thread turns
 * termination requests into engine stops.
 */
#include "runtime/run_body.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/exec/event_bus.hpp"
#include "engine/exec/run_log.hpp"
#include "platform/interrupt.hpp"
#include "runtime/event_stream.hpp"
#include "runtime/monitor_client.hpp"

namespace kx {

namespace {

constexpr auto kFlushEvery = std::chrono::milliseconds(250);

// Listens for the console interrupt and the termination signals while the run goes
// on: an interrupt stops the run gracefully, SIGTERM or SIGHUP stops it (what the
// listening nodes took is written; finite reads are cut off and the outputs behind
// them keep their last state).
std::jthread start_termination_handler(std::string run_id, const RunEngine& engine) {
  // The empty jthread has no stop state, so the caller's request_stop on it does nothing.
  if (!interrupt_listen_start()) return {};
  // The run id and the engine callables are copied into the thread, so it does not depend on the
  // caller's references.
  return std::jthread([run_id = std::move(run_id), engine](std::stop_token token) {
    const TerminationRequest request = interrupt_wait_first(token);
    if (request == TerminationRequest::None) return;
    const bool graceful = request == TerminationRequest::Interrupt;
    diag_line(graceful ? "termination requested: listening nodes stop, work in flight completes (send it again to "
                         "exit at once)\n"
                       : "termination requested: listening nodes stop and what they took is written, reads still "
                         "going are cut off and their outputs keep their last state (send it again to exit at "
                         "once)\n");
    const StopStrength strength = graceful ? StopStrength::Graceful : StopStrength::Stop;
    auto stopped = engine.stop ? engine.stop(run_id, strength)
                               : std::expected<void, std::string>(std::unexpected(
                                     fmt::format("run '{}' not found (already finished?)", run_id)));
    if (!stopped) diag_line(fmt::format("stop: {}\n", stopped.error()));
    interrupt_enforce_hold_limit(token);
  });
}

}  // namespace

int run_artifact(const RunInputs& inputs, const RunEngine& engine) {
  auto client = std::make_unique<MonitorClient>(
      inputs.monitor_url, inputs.monitor_token_allowed,
      inputs.monitor_fallback.value_or(std::filesystem::path(kMonitorFallbackFile)));
  write_stdout(inputs.header_line + "\n");
  // Pushed on this thread before the pusher exists, so the header precedes the event batches; it
  // can hold up the start for the client's five-second limit.
  client->push(inputs.header_line + "\n");

  auto plan = parse_plan(inputs.plan_json);
  if (!plan) {
    diag_line(fmt::format("run start failed: {}\n", fmt::format("Invalid plan: {}", plan.error())));
    return 1;
  }
  if (!engine.start) {
    diag_line("run start failed: the engine is not available in this build\n");
    return 1;
  }
  auto started = engine.start(std::move(*plan));
  if (!started) {
    diag_line(fmt::format("run start failed: {}\n", started.error()));
    return 1;
  }
  std::jthread termination = start_termination_handler(inputs.run_id, engine);

  MonitorPusher pusher(std::move(client));
  std::uint64_t cursor = 0;
  std::string pending;
  auto last_flush = std::chrono::steady_clock::now();
  std::optional<int> status;
  while (!status) {
    BusReadResult read = event_bus_read(cursor);
    // A jump in the sequence numbers shows the loss: with cursor 4 and a first event of 8, 8 - 4 -
    // 1 = 3 events were dropped.
    if (!read.events.empty() && read.events.front().seq > cursor + 1)
      diag_line(fmt::format("warning: {} engine events were dropped from the event bus before they could be written\n",
                            read.events.front().seq - cursor - 1));
    cursor = read.cursor;
    std::string lines;
    for (const auto& record : read.events) {
      if (event_passes_log_level(record.event, inputs.log_level)) {
        lines += event_line(record, inputs);
        lines += '\n';
      }
      // Checked outside the filter, so the log level cannot keep the loop from ending; later
      // records of the same read are still written.
      if (std::holds_alternative<RunCompleted>(record.event)) status = 0;
      if (std::holds_alternative<RunFailed>(record.event)) status = 1;
    }
    if (!lines.empty()) write_stdout(lines);
    pending += lines;
    auto now = std::chrono::steady_clock::now();
    if (status || now - last_flush >= kFlushEvery) {
      pusher.enqueue(std::move(pending));
      // A moved-from string has unspecified content, so it is emptied before reuse.
      pending.clear();
      last_flush = now;
    }
    if (!status) {
      auto until_flush = std::chrono::duration_cast<std::chrono::milliseconds>(last_flush + kFlushEvery - now);
      // Waits only for the rest of the interval: 100 ms after a flush, at most 150 ms. The lower
      // clamp covers a remainder that truncates to 0 ms.
      event_bus_wait(cursor, std::clamp(until_flush, std::chrono::milliseconds(1), kFlushEvery));
    }
  }
  pusher.finish();
  reporter_stop(inputs.run_id);  // every line of the run's log is on disk before the process ends
  termination.request_stop();
  return *status;
}

}  // namespace kx
