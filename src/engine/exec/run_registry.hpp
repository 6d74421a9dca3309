// The run registry: the process-wide map run id → the run's StopSignal, through
// which a running plan is stopped, and the start of a plan run that the desktop's
// `engine_run` and the console runner share.
//
// The registry also knows which runs are active (registered and not yet ended),
// so that work that must not happen under a running plan (changing the working
// folder) can wait for the last one to end.
//
// Thread safety: the registry is guarded by one lock, held only for one insert,
// removal or look-up, or for an action that asked to run while no run is active.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/lane_services.hpp"
#include "engine/exec/stop_signal.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

class RunRegistry {
public:
  // Stores the signal under the run id and counts the run as active; an earlier
  // entry under the id is replaced, not cancelled (its run stays active). When no
  // run was active, the busy hooks are called after the lock is released.
  void insert(const std::string& run_id, StopSignal stop);
  // Ends the run that owns `stop`: its entry is removed only while it still holds
  // that very signal (a later run under the same id keeps its own), and the run no
  // longer counts as active. When it was the last active run, the idle hook is
  // called after the lock is released.
  void remove(std::string_view run_id, const StopSignal& stop);
  std::optional<StopSignal> find(std::string_view run_id) const;

  std::size_t active_runs() const;
  // Abandons every active run (StopSignal::abandon).
  void abandon_all() const;
  // Calls `action` under the registry lock when no run is active (so no run can
  // start meanwhile) and returns true; returns false without calling it otherwise.
  bool run_if_idle(const std::function<void()>& action);
  // Adds a hook called, on the ending run's thread, each time the last active
  // run has ended; hooks are called in the order they were added.
  void add_idle_hook(std::function<void()> hook);
  // Adds a hook called, on the starting run's thread, each time a run starts while
  // none is active.
  void add_busy_hook(std::function<void()> hook);

private:
  mutable std::mutex mutex_;
  std::map<std::string, StopSignal, std::less<>> runs_;
  std::vector<StopSignal> active_;
  std::vector<std::function<void()>> idle_hooks_;
  std::vector<std::function<void()>> busy_hooks_;
};

RunRegistry& run_registry();

// Asks the run for a stop of `strength` (stop_signal.hpp) and leaves the entry in
// place; the error is "run '{}' not found (already finished?)".
std::expected<void, std::string> stop_run(std::string_view run_id,
                                          StopStrength strength = StopStrength::Graceful);
// Abandons every active run and waits up to `limit` for all of them to end; true when they did.
bool abandon_every_run(std::chrono::milliseconds limit);

// Registers the plan's run under `plan.run_id` with a fresh signal, opens its run
// log, publishes RunStarted and starts `run_plan` on a detached thread; returns
// the run id at once. The run ends with exactly one RunCompleted or RunFailed on the
// event bus, which is how a caller learns that it is over. The error is the cause
// when the run's thread cannot be started (RunFailed is then published too).
std::expected<std::string, std::string> start_plan_run(Plan plan, LaneServices services);

}  // namespace kx
