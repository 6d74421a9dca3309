/*
 * Drives one run from bridge setup to its end event on the calling thread. Bridge ends are first
 * sorted by lane, then each lane gets a thread that leaves exactly one LaneEnd in a shared queue,
 * whether it finished, failed or threw. The caller pops as many ends as there are lanes, merges
 * statistics or collects failures, and joins the threads. Only then does it clean up the
 * registries and publish the result.
 */
#include "engine/exec/plan_run.hpp"

#include "engine/text/debug_quoted.hpp"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "engine/exec/bridge_channel.hpp"
#include "engine/exec/diagnostics.hpp"
#include "engine/exec/event_bus.hpp"
#include "engine/exec/lane_counters.hpp"
#include "engine/exec/lane_runner.hpp"
#include "engine/exec/memory_sampler.hpp"
#include "engine/exec/run_log.hpp"
#include "engine/exec/run_registry.hpp"
#include "engine/exec/watch_subscriptions.hpp"
#include "engine/rows/spent_rows.hpp"

namespace kx {

namespace {

// Shared by all runs in the process and atomic, so task numbers in panic messages stay distinct
// even when runs start at the same time.
std::atomic<std::uint64_t> next_lane_task_id{1};

// How one lane task ended.
struct LaneEnd {
  std::uint64_t task_id = 0;
  std::optional<LaneOutcome> outcome;  // none: the task ended abnormally
  std::string failure;                  // the abnormal end's description
};

// Lane ends in order of completion.
struct LaneEnds {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<LaneEnd> ends;

  // Called from lane threads, and from the run's own thread when a lane thread cannot start.
  void push(LaneEnd end) {
    {
      std::lock_guard lock(mutex);
      ends.push_back(std::move(end));
    }
    ready.notify_one();
  }
  LaneEnd pop() {
    std::unique_lock lock(mutex);
    // The condition is tested before sleeping, so an end pushed before the caller got here is not
    // missed, and a spurious wake-up goes back to waiting.
    ready.wait(lock, [&] { return !ends.empty(); });
    LaneEnd end = std::move(ends.front());
    ends.pop_front();
    return end;
  }
};

// Gives none for a node without a text "bridge_id"; the wiring below then passes over that node.
std::optional<std::string> bridge_id_of(const NodePlan& node) {
  if (!node.config.is_object()) return std::nullopt;
  auto it = node.config.find("bridge_id");
  if (it == node.config.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One failure is returned as it stands; several get a count in front, so "a" and "b" become "2
// lanes failed — a  |  b". The order is that in which the lanes ended, not their order in the
// plan.
std::string joined_failures(const std::vector<std::string>& failures) {
  if (failures.empty()) return "Unknown error";
  if (failures.size() == 1) return failures.front();
  std::string joined;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) joined += "  |  ";
    joined += failures[i];
  }
  return fmt::format("{} lanes failed — {}", failures.size(), joined);
}

}  // namespace

void run_plan(std::string run_id, std::vector<LanePlan> lanes, std::vector<BridgePlan> bridges, StopSignal stop,
              LaneServices services) {
  // Gets the lanes before they are moved into run_plan_with, and before any lane thread exists.
  if (services.before_run) services.before_run(lanes);
  run_plan_with(std::move(run_id), std::move(lanes), std::move(bridges), std::move(stop),
                [&services](LanePlan lane, std::string id, StopSignal lane_stop, BridgeSenders senders,
                            BridgeReceivers receivers) {
                  return run_lane(std::move(lane), std::move(id), std::move(lane_stop), std::move(senders),
                                  std::move(receivers), services);
                },
                services.after_run);
}

void run_plan_with(std::string run_id, std::vector<LanePlan> lanes, std::vector<BridgePlan> bridges, StopSignal stop,
                   const LaneTaskBody& lane_body, const RunEndStep& at_end) {
  static std::once_flag counter_hook;
  // The hook is process-wide, so it is installed by the first run and not again by later ones.
  std::call_once(counter_hook, install_lane_counter_hook);

  const auto start = std::chrono::steady_clock::now();
  auto sampler = memory_sampler_start(run_id, kMemorySampleIntervalMs);

  auto [run_senders, run_receivers] = bridge_channels_new(bridges);
  std::map<std::string, BridgeSenders> senders_by_lane;
  std::map<std::string, BridgeReceivers> receivers_by_lane;
  for (const auto& lane : lanes) {
    BridgeSenders lane_senders;
    BridgeReceivers lane_receivers;
    for (const auto& node : lane.nodes) {
      auto id = bridge_id_of(node);
      if (!id) continue;
      if (node.node_type == "bridge_in") {
        if (auto it = run_receivers.find(*id); it != run_receivers.end()) {
          // Taking an end also erases it from the run's map, so each end has one owner: a second
          // node of the same type and bridge id finds nothing here.
          lane_receivers.insert_or_assign(*id, std::move(it->second));
          run_receivers.erase(it);
        }
      } else if (node.node_type == "bridge_out") {
        if (auto it = run_senders.find(*id); it != run_senders.end()) {
          lane_senders.insert_or_assign(*id, std::move(it->second));
          run_senders.erase(it);
        }
      }
    }
    senders_by_lane.insert_or_assign(lane.lane_id, std::move(lane_senders));
    receivers_by_lane.insert_or_assign(lane.lane_id, std::move(lane_receivers));
  }

  // Ends no node took are let go now, so the node at the other end sees the bridge closed.
  run_senders.clear();
  run_receivers.clear();

  // Held by shared_ptr, and copied into each lane body, so the queue lives as long as any thread
  // that may still be inside push.
  auto ends = std::make_shared<LaneEnds>();
  std::vector<std::thread> tasks;
  tasks.reserve(lanes.size());
  for (auto& lane : lanes) {
    BridgeSenders lane_senders;
    BridgeReceivers lane_receivers;
    if (auto it = senders_by_lane.find(lane.lane_id); it != senders_by_lane.end()) {
      lane_senders = std::move(it->second);
      senders_by_lane.erase(it);
    }
    if (auto it = receivers_by_lane.find(lane.lane_id); it != receivers_by_lane.end()) {
      lane_receivers = std::move(it->second);
      receivers_by_lane.erase(it);
    }
    const std::uint64_t task_id = next_lane_task_id.fetch_add(1);
    // The body owns its lane and bridge ends, while lane_body is only referenced and must outlive
    // the threads, which the join below ensures. From here on the entries of lanes are moved-from;
    // only the vector's size is used later.
    auto body = [ends, task_id, run_id, stop, &lane_body, lane = std::move(lane),
                 lane_senders = std::move(lane_senders), lane_receivers = std::move(lane_receivers)]() mutable {
      LaneEnd end{task_id, std::nullopt, {}};
      // An exception that left a thread function would terminate the process, so whatever is
      // thrown becomes an end without an outcome.
      try {
        end.outcome = lane_body(std::move(lane), run_id, stop, std::move(lane_senders), std::move(lane_receivers));
      } catch (const std::exception& e) {
        end.failure = fmt::format("task {} panicked with message {}", task_id, debug_quoted(e.what()));
      } catch (...) {
        end.failure = fmt::format("task {} panicked", task_id);
      }
      ends->push(std::move(end));
    };
    try {
      tasks.emplace_back(std::move(body));
    } catch (const std::system_error& e) {
      // A lane whose thread did not start still needs its end in the queue, or the loop below
      // would wait forever for the missing one.
      ends->push(LaneEnd{task_id, std::nullopt, fmt::format("task {} panicked with message {}", task_id,
                                                            debug_quoted(e.what()))});
    }
  }

  std::map<std::string, NodeStats> node_stats;
  std::vector<std::string> failures;
  std::uint32_t lanes_ok = 0;
  std::uint32_t lanes_failed = 0;
  // Counts lanes rather than threads: 3 lanes with one failed start still give 3 ends. Ends arrive
  // in order of completion, so a slow lane does not hold back the log line of another's failure.
  for (std::size_t left = lanes.size(); left > 0; --left) {
    LaneEnd end = ends->pop();
    // No outcome means the lane threw or never started; an outcome holding an error means that the
    // lane body returned a failure itself.
    if (!end.outcome) {
      diag_line(fmt::format("[engine] panic in lane: {}\n", end.failure));
      ++lanes_failed;
      failures.push_back(fmt::format("panic: {}", end.failure));
    } else if (!*end.outcome) {
      diag_line(fmt::format("[engine] lane failed: {}\n", end.outcome->error()));
      ++lanes_failed;
      failures.push_back(end.outcome->error());
    } else {
      // Statistics merge by node id; should two lanes report the same id, the one that ended later
      // replaces the other.
      for (auto& [node_id, stats] : **end.outcome) node_stats.insert_or_assign(node_id, std::move(stats));
      ++lanes_ok;
    }
  }
  // All ends are in by now, so this waits only for threads on their way out. It must come before
  // at_end, which relies on no lane still running.
  for (auto& task : tasks) task.join();
  if (at_end) at_end();

  // Taken after at_end, so the reported time includes that step but not the cleanup below.
  const auto elapsed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  run_registry().remove(run_id, stop);
  watch_clear_run(run_id);
  drop_run_counters(run_id);
  if (sampler) sampler->stop();

  // One failed lane fails the whole run, and the statistics of lanes that succeeded are then not
  // published.
  if (lanes_failed > 0) {
    event_bus_publish(RunFailed{run_id, joined_failures(failures), elapsed});
  } else {
    RunStats stats{run_id, std::move(node_stats), elapsed, lanes_ok, lanes_failed};
    event_bus_publish(RunCompleted{run_id, std::move(stats), elapsed});
  }
  // Stopped only after the end event is published, while the registry entry, watches and counters
  // are gone before it.
  reporter_stop(run_id);
  drop_spent_rows();  // a finished run keeps no rows for reuse
}

}  // namespace kx
