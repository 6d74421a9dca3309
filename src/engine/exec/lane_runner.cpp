/*
 * Runs a lane once, or as a series of sessions when its plan holds a trigger. A watch trigger is
 * looked for first, then an FTP trigger; a lane with neither goes straight to the executor with
 * its bridge ends. Both serving loops announce that they listen, wait for work, hand it over under
 * a key made from the run id and the trigger's node id, and run one session at a time. They return
 * the outcome of the last session, once stopped or once a session fails.
 */
#include "engine/exec/lane_runner.hpp"

#include <any>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/event_bus.hpp"
#include "engine/exec/lane_triggers.hpp"
#include "engine/exec/memory_dedup.hpp"
#include "engine/exec/watch_subscriptions.hpp"
#include "engine/exec/watch_trigger_filter.hpp"
#include "engine/plan/settings_getters.hpp"

namespace kx {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kDefaultPollSeconds = 30;
constexpr std::uint64_t kLeastPollSeconds = 5;

std::string trigger_label(const LanePlan& lane, const std::string& node_id) {
  for (const auto& node : lane.nodes) {
    if (node.node_id == node_id) return node.label;
  }
  return node_id;
}

// A waiting trigger is shown as a started node. The loops send this again on each turn, so the
// node returns to that state after a session.
void publish_listening(const LaneTriggerContext& t) {
  event_bus_publish(NodeStarted{t.run_id, t.lane_id, t.node_id, t.label});
}

void publish_session(const LaneTriggerContext& t, std::uint32_t session, std::size_t group_size) {
  event_bus_publish(LaneSessionStarted{t.run_id, t.lane_id, t.node_id, session, static_cast<std::uint32_t>(group_size)});
}

// A session runs over a fresh copy of the lane and never gets bridge ends.
LaneOutcome run_session(const LanePlan& lane, const std::string& run_id, const StopSignal& stop,
                        const LaneServices& services) {
  return execute_lane(run_id, lane, BridgeSenders{}, BridgeReceivers{}, stop, services.dispatch);
}

// Ends the subscription on any way out of the serving loop, exceptions included. Create it only
// after subscribing has succeeded, and do not copy it, as each copy would clean up again. The
// duplicate memory is cleared here and not after a session, so it spans the sessions of the loop.
struct WatchEnd {
  std::string key;
  ~WatchEnd() {
    watch_unsubscribe(key);
    clear_memory_dedup(key);
  }
};

LaneOutcome serve_watch(const LanePlan& lane, const std::string& run_id, const StopSignal& stop,
                        const LaneServices& services, const WatchTrigger& trigger) {
  const std::string key = watch_key(run_id, trigger.node_id);
  auto items = watch_subscribe(key, trigger.directory, trigger.recursive);
  if (!items) return std::unexpected(items.error());
  WatchEnd end{key};
  const LaneTriggerContext t{run_id, lane.lane_id, trigger.node_id, trigger_label(lane, trigger.node_id)};
  std::uint32_t session = 0;
  // An empty success, returned as it stands when the stop comes before the first session.
  LaneOutcome last = std::map<std::string, NodeStats>{};
  const std::stop_token stop_token = stop.token();
  for (;;) {
    publish_listening(t);
    auto first = items->receive(stop_token);
    // Any status but an item ends the serving, a stop request included.
    if (first.status != FsReceiveStatus::Item) break;
    std::vector<WatchItem> batch;
    batch.push_back(std::move(*first.event));
    // A fixed window from the first item; the stop signal is not watched here.
    const auto deadline = Clock::now() + std::chrono::milliseconds(trigger.debounce_ms);
    for (;;) {
      auto next = items->receive_until(deadline);
      if (next.status != FsReceiveStatus::Item) break;
      batch.push_back(std::move(*next.event));
    }
    // A batch that is filtered out is dropped before the session number is raised, so the
    // numbering has no gaps.
    if (!filter_watch_events(trigger.filter, batch)) continue;
    ++session;
    publish_session(t, session, batch.size());
    // Stored before the session starts, so it is in place when the lane's nodes run. The batch is
    // moved from here on; its size was reported above.
    watch_events_put(key, std::move(batch));
    last = run_session(lane, run_id, stop, services);
    if (stop.is_cancelled() || !last) break;
  }
  return last;
}

using FtpCheckResult = std::expected<FtpReadyFiles, std::string>;

// What every check of one trigger shares; a check left running after a stop keeps it alive.
struct FtpCheckState {
  std::string node_id;
  NodeSpec spec;
  // Handed to each check in turn, so a check can remember what an earlier one saw. It needs no
  // lock: the next check starts only after the previous thread was joined, and after a stop none
  // is started.
  std::any memory;
  FtpTriggerCheck check;
};

// One check on a thread of its own, raced against the stop signal: none when the
// stop came first (the check is left to finish alone and its result is dropped).
std::optional<FtpCheckResult> race_ftp_check(const std::shared_ptr<FtpCheckState>& state, const StopSignal& stop) {
  if (!state->check) return FtpCheckResult(std::unexpected(std::string("FTP check not available")));
  // Owned by both the worker and the waiting caller, since either may be the last to use it.
  struct Pending {
    std::mutex mutex;
    std::condition_variable_any done;
    std::optional<FtpCheckResult> result;
  };
  auto pending = std::make_shared<Pending>();
  std::thread worker([pending, state] {
    // This text remains when the check throws something that is no std::exception.
    FtpCheckResult result = std::unexpected(std::string("FTP check failed"));
    try {
      result = state->check(state->node_id, state->spec, state->memory);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    } catch (...) {
    }
    {
      std::lock_guard lock(pending->mutex);
      pending->result = std::move(result);
    }
    pending->done.notify_all();
  });
  std::unique_lock lock(pending->mutex);
  pending->done.wait(lock, stop.token(), [&] { return pending->result.has_value(); });
  // The result is tested, not the stop, so a check that finished together with the stop request
  // still counts.
  if (!pending->result) {
    lock.unlock();
    // A joinable thread must not be destroyed, and joining would wait for the check. The worker's
    // captures keep `pending` and `state` alive until it ends.
    worker.detach();
    return std::nullopt;
  }
  FtpCheckResult result = std::move(*pending->result);
  lock.unlock();
  worker.join();
  return result;
}

LaneOutcome serve_ftp(const LanePlan& lane, const std::string& run_id, const StopSignal& stop,
                      const LaneServices& services, const FtpTrigger& trigger, LaneRunnerPacing pacing) {
  const std::string key = watch_key(run_id, trigger.node_id);
  auto spec = build_node_spec(trigger.spec);
  if (!spec) return std::unexpected(spec.error());
  // Read before the spec is moved into the shared check state below.
  const std::uint64_t interval = read_ftp_poll_interval(*spec);
  const LaneTriggerContext t{run_id, lane.lane_id, trigger.node_id, trigger_label(lane, trigger.node_id)};
  lane_log(t, "info",
           fmt::format("FTP: listening (checking every {} s; a file is read once it has not changed between two checks)",
                       interval));
  auto state = std::make_shared<FtpCheckState>(
      FtpCheckState{trigger.node_id, std::move(*spec), std::any{}, services.ftp_check});
  std::uint32_t session = 0;
  LaneOutcome last = std::map<std::string, NodeStats>{};
  bool first = true;
  for (;;) {
    publish_listening(t);
    // The first check runs at once; later turns wait first, and a stop during the wait ends the
    // loop. An interval of 30 waits 30 times `poll_second`, so a shorter `poll_second` speeds up
    // the polling while the logged interval stays the same.
    if (!first && stop.wait_for(pacing.poll_second * static_cast<std::int64_t>(interval))) break;
    first = false;
    auto checked = race_ftp_check(state, stop);
    if (!checked) break;
    // A failed check does not end the lane. Like a check without ready files, it leads back to the
    // wait, so errors cannot make the loop spin.
    if (!*checked) {
      lane_log(t, "warn", fmt::format("FTP: check failed, retrying in {} s — {}", interval, checked->error()));
      continue;
    }
    FtpReadyFiles& ready = **checked;
    if (ready.count == 0) continue;
    ++session;
    publish_session(t, session, ready.count);
    // Called before the session starts and under the trigger's key, so the files are handed over
    // when the nodes run; an empty function is skipped.
    if (ready.hand_over) ready.hand_over(key);
    last = run_session(lane, run_id, stop, services);
    if (stop.is_cancelled() || !last) break;
  }
  return last;
}

}  // namespace

void lane_log(const LaneTriggerContext& ctx, std::string_view level, std::string message) {
  event_bus_publish(
      NodeLog{ctx.run_id, ctx.lane_id, ctx.node_id, ctx.label, std::string(level), 0, std::move(message), "panel"});
}

// A missing or unreadable setting gives 30 seconds, and anything below 5 is raised to 5: 0 and 2
// become 5, while 45 stays 45.
std::uint64_t read_ftp_poll_interval(const NodeSpec& spec) {
  const Json* value = get_prop(spec, "pollInterval");
  const std::uint64_t seconds = value == nullptr ? kDefaultPollSeconds
                                                 : parse_lenient_u64(*value).value_or(kDefaultPollSeconds);
  return seconds < kLeastPollSeconds ? kLeastPollSeconds : seconds;
}

LaneOutcome run_lane(LanePlan lane, std::string run_id, StopSignal stop, BridgeSenders senders,
                     BridgeReceivers receivers, const LaneServices& services, LaneRunnerPacing pacing) {
  // Two levels: the outer one carries an error of the search, which ends the run, and the inner
  // one is empty when the lane has no such trigger.
  auto watch = find_watch_trigger(lane);
  if (!watch) return std::unexpected(watch.error());
  if (*watch) return serve_watch(lane, run_id, stop, services, **watch);
  auto ftp = find_ftp_trigger(lane);
  if (!ftp) return std::unexpected(ftp.error());
  if (*ftp) return serve_ftp(lane, run_id, stop, services, **ftp, pacing);
  // Only this path passes the bridge ends on; for a lane with a trigger they are released when
  // this function returns.
  return execute_lane(run_id, std::move(lane), std::move(senders), std::move(receivers), std::move(stop),
                      services.dispatch);
}

}  // namespace kx
