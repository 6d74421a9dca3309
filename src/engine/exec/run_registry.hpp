// The run registry: the process-wide map run id → the run's StopSignal, through
// which a running plan is stopped, and the start of a plan run that the desktop's
// `engine_run` and the console runner share.
//
// Thread safety: the registry is guarded by one lock, held only for one insert,
// removal or look-up.
#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/exec/lane_services.hpp"
#include "engine/exec/stop_signal.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

class RunRegistry {
public:
  // Stores the signal under the run id; an earlier entry is replaced, not cancelled.
  void insert(const std::string& run_id, StopSignal stop);
  void remove(std::string_view run_id);
  std::optional<StopSignal> find(std::string_view run_id) const;

private:
  mutable std::mutex mutex_;
  std::map<std::string, StopSignal, std::less<>> runs_;
};

RunRegistry& run_registry();

// Cancels the run's signal and leaves the entry in place; the error is
// "run '{}' not found (already finished?)".
std::expected<void, std::string> stop_run(std::string_view run_id);

// Registers the plan's run under `plan.run_id` with a fresh signal, opens its run
// log, publishes RunStarted and starts `run_plan` on a detached thread; returns
// the run id at once. The run ends with exactly one RunCompleted or RunFailed on the
// event bus, which is how a caller learns that it is over. The error is the cause
// when the run's thread cannot be started (RunFailed is then published too).
std::expected<std::string, std::string> start_plan_run(Plan plan, LaneServices services);

}  // namespace kx
