/*
 * Runs one node from start to ending in three layers. run_node_task calls run_node_with_retry,
 * which makes its attempts through run_node_with_time_limit, where the dispatcher executes the
 * node body. The result travels back the same way: exceptions become error or panic texts, a
 * failed attempt may be repeated, and what still fails is offered to the catch port first and the
 * error flow second. The attempt thread and the waiting task share reference-counted state, so an
 * attempt can be left behind while it still runs. When an unfinished attempt is given up, an abort
 * takes precedence over a timeout.
 */
#include "engine/exec/node_task.hpp"

#include "engine/exec/node_messages.hpp"
#include "engine/text/debug_quoted.hpp"
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAbortGrace = std::chrono::seconds(5);

// Result slot of one attempt, shared by the attempt thread and the task waiting for it.
struct AttemptState {
  std::mutex mutex;
  std::condition_variable_any done_cv;
  bool done = false;
  NodeOutcome outcome;
  bool panicked = false;
};

// Ends of one attempt's ports that the task can close while the attempt still runs.
struct ForceClose {
  std::vector<SenderLease> leases;
  std::vector<ReceiverCloseHandle> receivers;

  RowSender lease(RowSender sender) {
    auto [leased, lease] = lease_sender(std::move(sender));
    leases.push_back(std::move(lease));
    return std::move(leased);
  }
  void close() const {
    for (const SenderLease& l : leases) l.revoke();
    for (const ReceiverCloseHandle& r : receivers) r.close();
  }
};

// These kinds get a single attempt here, without the warning, whatever the retry settings say.
bool is_self_retrying(const std::string& type) {
  return type == "sink_db" || type == "sink_ftp" || type == "source_db";
}

void warn(const NodeContext& ctx, std::string message) {
  emit_node_log(ctx.node, ctx.node.label, "warn", 0, std::move(message), "panel");
}

// Seconds as a wait that stays representable.
std::chrono::milliseconds delay_ms(std::uint64_t seconds) {
  // Large settings are capped at 100 years, 3'153'600'000 s, because a value such as 2^64 - 1 does
  // not fit the signed count of a duration.
  constexpr std::uint64_t kMax = 100ull * 365 * 24 * 3600;
  return std::chrono::seconds(std::min(seconds, kMax));
}

}  // namespace

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Made before the node runs, so that reporting a failed allocation allocates nothing.
std::string node_out_of_memory_text(std::string_view node_type, std::string_view node_id) {
  return fmt::format("{} {}: {}", node_type, node_id, out_of_memory_reading("its input"));
}

std::string panic_text(std::uint64_t task_id, const std::optional<std::string>& message) {
  if (!message) return fmt::format("task {} panicked", task_id);
  return fmt::format("task {} panicked with message {}", task_id, debug_quoted(*message));
}

void count_forwarded_rows(RowReceiver attempt, std::shared_ptr<std::atomic<std::uint64_t>> counter, RowSender real,
                          std::stop_token stop) {
  while (auto row = attempt.recv(stop)) {
    // Counted before the send, so a row whose send fails still counts as emitted and rules out a
    // retry.
    counter->fetch_add(1, std::memory_order_relaxed);
    if (real.send(std::move(*row), stop) != SendStatus::Sent) return;
  }
}

namespace {

// An attempt that failed after the stop that cuts it off was cut off, unless it had
// published a failure of its own.
void mark_abandoned(NodeRunResult& result, const std::stop_token& abandoned) {
  if (!result.outcome && !result.panicked && !result.failure_published && abandoned.stop_requested())
    result.aborted = true;
}

}  // namespace

bool node_listens_for_input(std::string_view type) {
  return type == "webhook_receiver" || type == "source_mqtt" || type == "source_activemq" ||
         type == "source_kafka" || type == "dir_watcher" || type == "source_ftp" || type == "watchdog";
}

NodeRunResult run_node_with_time_limit(std::uint64_t limit_sec, NodeCall call, const AttemptEnv& env) {
  // An abandoned run asks the attempt to stop, as a lane abort does; so does a stop
  // for a node on a finite input.
  const std::stop_token abandoned =
      env.cut_by_stop ? call.ctx.stop_signal.cut_token() : call.ctx.stop_signal.abandon_token();
  std::stop_source cancel;
  // If the stop was requested before this point, the callback runs at once during construction, so
  // the request is not lost. The captured copy shares its stop state with `cancel`.
  std::stop_callback on_abandon(abandoned, [cancel]() mutable { cancel.request_stop(); });
  call.ctx.cancel = cancel.get_token();
  // One flag per call, so an earlier attempt's published failure is not credited to this one. It
  // is shared because a detached attempt may still set it after this function has returned.
  auto published = std::make_shared<std::atomic<bool>>(false);
  call.ctx.failure_published = published;
  // Nothing can give the attempt up: it runs on the task's own thread.
  if (limit_sec == 0 && !env.abort.stop_possible()) {
    const std::uint64_t task_id = next_task_id();
    NodeRunResult result{NodeOutcome{}, false, false, false};
    std::string out_of_memory = node_out_of_memory_text(call.node_type, call.ctx.node.node_id);
    {
      CounterSlotScope scope(env.counter_slot);
      try {
        result.outcome = (*env.dispatch)(std::move(call));
      } catch (const std::bad_alloc&) {
        // Running out of memory ends as an ordinary failure, not a panic, so it can still be
        // retried or routed to the catch port.
        result.outcome = std::unexpected(std::move(out_of_memory));
      } catch (const std::exception& e) {
        result.outcome = std::unexpected(panic_text(task_id, std::string(e.what())));
        result.panicked = true;
      } catch (...) {
        result.outcome = std::unexpected(panic_text(task_id, std::nullopt));
        result.panicked = true;
      }
    }
    // Must precede mark_abandoned, which reads the field: a failure the node published itself
    // stays a failure even if a stop was requested.
    result.failure_published = !result.outcome && !result.panicked && published->load();
    mark_abandoned(result, abandoned);
    return result;
  }
  auto state = std::make_shared<AttemptState>();

  ForceClose ends;
  for (auto& [name, sender] : call.outputs) sender = ends.lease(std::move(sender));
  for (auto& [name, receiver] : call.inputs) ends.receivers.push_back(receiver.close_handle());
  if (call.ctx.error_flow) call.ctx.error_flow = ends.lease(std::move(*call.ctx.error_flow));
  if (call.bridge_send) call.bridge_send->rows = ends.lease(std::move(call.bridge_send->rows));
  if (call.bridge_receive) ends.receivers.push_back(call.bridge_receive->rows.close_handle());

  std::optional<Clock::time_point> deadline;
  if (limit_sec > 0) {
    Clock::time_point now = Clock::now();
    auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    // A limit beyond what the clock can still represent, such as 2^64 - 1 s, would overflow the
    // addition, so it leaves the deadline unset.
    if (limit_sec < static_cast<std::uint64_t>(room)) deadline = now + std::chrono::seconds(limit_sec);
  }

  std::uint64_t task_id = next_task_id();
  // Everything is captured by value or shared pointer, so the thread can outlive this function and
  // its arguments after a detach.
  std::thread attempt([state, call = std::move(call), dispatch = env.dispatch, slot = env.counter_slot,
                       task_id]() mutable {
    NodeOutcome outcome;
    bool panicked = false;
    std::string out_of_memory = node_out_of_memory_text(call.node_type, call.ctx.node.node_id);
    {
      // The scope closes before the result is posted, so the task does not take a result while the
      // attempt is still inside its counter scope.
      CounterSlotScope scope(slot);
      try {
        outcome = (*dispatch)(std::move(call));
      } catch (const std::bad_alloc&) {
        outcome = std::unexpected(std::move(out_of_memory));
      } catch (const std::exception& e) {
        outcome = std::unexpected(panic_text(task_id, std::string(e.what())));
        panicked = true;
      } catch (...) {
        outcome = std::unexpected(panic_text(task_id, std::nullopt));
        panicked = true;
      }
    }
    {
      std::lock_guard lock(state->mutex);
      state->outcome = std::move(outcome);
      state->panicked = panicked;
      state->done = true;
    }
    state->done_cv.notify_all();
  });

  bool done;
  {
    std::unique_lock lock(state->mutex);
    auto finished = [&] { return state->done; };
    // Both waits return the value of `finished`, not the reason for waking. An attempt that is
    // done when the deadline or an abort arrives therefore keeps its real result.
    done = deadline ? state->done_cv.wait_until(lock, env.abort, *deadline, finished)
                    : state->done_cv.wait(lock, env.abort, finished);
  }
  if (done) {
    attempt.join();
    NodeRunResult result{std::move(state->outcome), state->panicked, false, false};
    result.failure_published = !result.outcome && !result.panicked && published->load();
    mark_abandoned(result, abandoned);
    return result;
  }
  // Given up: the node is asked to stop and its ports close now.
  cancel.request_stop();
  ends.close();
  if (env.abort.stop_requested()) {
    // An aborted node gets a moment to close its connections and end what it started
    // elsewhere before the lane goes on; one that takes longer ends by itself.
    bool ended;
    {
      std::unique_lock lock(state->mutex);
      ended = state->done_cv.wait_for(lock, kAbortGrace, [&] { return state->done; });
    }
    if (ended)
      attempt.join();
    else
      attempt.detach();
    return NodeRunResult{std::unexpected(std::string()), false, true, false};
  }
  attempt.detach();
  return NodeRunResult{std::unexpected(fmt::format("timed out after {} s (Advanced → Max run time)", limit_sec)),
                       false, false, false};
}

NodeRunResult run_node_with_retry(const NodeAdvanced& advanced, const NodeContext& ctx, const std::string& node_type,
                                  InputPorts inputs, OutputPorts outputs, std::optional<BridgeSendEnd> bridge_send,
                                  std::optional<BridgeReceiveEnd> bridge_receive, const AttemptEnv& env) {
  // 0 means no deadline, so a dir_watcher ignores the maximum run time.
  std::uint64_t limit = node_type == "dir_watcher" ? 0 : advanced.max_run_sec;
  // A node with inputs or a bridge end gets one attempt, because those ports are moved into it and
  // are gone afterwards.
  bool eligible = inputs.empty() && !bridge_send && !bridge_receive && !is_self_retrying(node_type);
  if (!eligible && advanced.retry_enabled && !is_self_retrying(node_type))
    warn(ctx, "Retry is not applied: the node has incoming data, which cannot be read twice");
  if (!eligible || !advanced.retry_enabled) {
    return run_node_with_time_limit(limit,
                                    NodeCall{ctx, node_type, std::move(inputs), std::move(outputs),
                                             std::move(bridge_send), std::move(bridge_receive)},
                                    env);
  }

  std::uint32_t attempts = 0;
  for (;;) {
    // Each attempt writes into channels of its own, and forwarders pass the rows to the real
    // outputs. That keeps the real senders for the next attempt and gives a separate row count per
    // attempt.
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    OutputPorts attempt_outputs;
    std::vector<std::thread> forwarders;
    for (const auto& [name, real] : outputs) {
      auto [tx, rx] = row_channel(kRowChannelCapacity);
      forwarders.emplace_back(count_forwarded_rows, std::move(rx), counter, real, env.abort);
      attempt_outputs.emplace(name, std::move(tx));
    }
    NodeRunResult result = run_node_with_time_limit(
        limit, NodeCall{ctx, node_type, {}, std::move(attempt_outputs), std::nullopt, std::nullopt}, env);
    // The channels end when the attempt finishes or its ports are force-closed, so this does not
    // wait for a detached attempt to end.
    for (std::thread& f : forwarders) f.join();  // every row of the attempt is counted
    if (result.outcome || result.panicked || result.aborted) return result;

    const std::string error = result.outcome.error();
    // `attempts` counts retries, not runs. With retry_count 2 the node runs at most three times,
    // and the third failure ends with "(after 2 retries)".
    if (attempts < advanced.retry_count) {
      std::uint64_t emitted = counter->load();
      if (emitted > 0) {
        warn(ctx, fmt::format("Not retried: the failed attempt had already emitted {} rows (a retry would duplicate them)",
                              emitted));
        return result;
      }
      ++attempts;
      warn(ctx, fmt::format("Attempt failed: {} — retry {}/{} in {} s", error, attempts, advanced.retry_count,
                            advanced.retry_delay_sec));
      // A true return ends the retries: the lane abort gives an aborted result, otherwise the last
      // failure is reported. A delay of 0 skips the wait.
      if (advanced.retry_delay_sec > 0 && ctx.stop_signal.wait_for(delay_ms(advanced.retry_delay_sec), env.abort)) {
        if (env.abort.stop_requested()) return NodeRunResult{std::unexpected(std::string()), false, true, false};
        return result;
      }
      continue;
    }
    if (attempts == 0) return result;
    // The suffix makes this a text the node body has not published, so failure_published is false.
    // The return above keeps the body's own text and flag.
    return NodeRunResult{std::unexpected(fmt::format("{} (after {} retries)", error, attempts)), false, false, false};
  }
}

namespace {

// Sets the node's completion cell however the task ends.
struct NodeCompletionGuard {
  std::shared_ptr<CompletionRegistry> registry;
  std::string node_id;
  bool ok = false;
  ~NodeCompletionGuard() {
    if (registry) completion_set(*registry, node_id, ok);
  }
};

}  // namespace

NodeTaskResult run_node_task(NodeTask task, const AttemptEnv& env) {
  // Declared first so that its destructor sets the cell on the way out, after the error row was
  // offered to the catch port or error flow.
  NodeCompletionGuard guard{task.completion, task.node_id};
  NodeRunResult run = run_node_with_retry(task.advanced, task.ctx, task.node_type, std::move(task.inputs),
                                          std::move(task.outputs), std::move(task.bridge_send),
                                          std::move(task.bridge_receive), env);
  // A failure delivered on the catch port still leaves this false.
  guard.ok = run.outcome.has_value() && !run.aborted && !run.panicked;
  if (run.aborted) return NodeTaskResult{NodeTaskEnding::Aborted, std::move(run.outcome), false, false};
  if (run.panicked) return NodeTaskResult{NodeTaskEnding::Panicked, std::move(run.outcome), false, false};
  if (run.outcome) return NodeTaskResult{NodeTaskEnding::Completed, std::move(run.outcome), false, false};

  NodeTaskResult failed{NodeTaskEnding::Failed, std::move(run.outcome), false, run.failure_published};
  if (task.advanced.catch_errors && task.catch_port) {
    // The critical flag is passed as false here, whatever the node's setting; only the error flow
    // below receives task.critical.
    Row row = node_error_row(task.node_id, task.node_type, failed.result.error(), {false, task.excluded}, task.lane_id);
    SendStatus status = task.catch_port->send(std::move(row), env.abort);
    // A delivered row ends the routing, so the error flow gets no second copy. A cancelled send
    // turns the ending into Aborted, and any other status falls through to the error flow.
    if (status == SendStatus::Sent) {
      failed.handled_on_catch = true;
      return failed;
    }
    if (status == SendStatus::Cancelled) return NodeTaskResult{NodeTaskEnding::Aborted, failed.result, false, false};
  }
  if (task.error_flow) {
    Row row = node_error_row(task.node_id, task.node_type, failed.result.error(), {task.critical, task.excluded},
                             task.lane_id);
    // Only a cancelled send changes the ending; if the row cannot be delivered for another reason,
    // the node still ends as Failed.
    if (task.error_flow->send(std::move(row), env.abort) == SendStatus::Cancelled)
      return NodeTaskResult{NodeTaskEnding::Aborted, failed.result, false, false};
  }
  return failed;
}

}  // namespace kx
