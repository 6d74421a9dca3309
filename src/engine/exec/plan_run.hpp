// The run task of one plan: starts every lane on its own thread, waits for all of
// them, merges their node statistics and publishes exactly one RunCompleted or
// RunFailed. At the end it removes what the run left in process-wide registries
// (run registry entry, watch subscriptions, lane counters) and stops the run log.
//
// Blocking: the caller gives it a thread (see `start_plan_run` in run_registry.hpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/exec/bridge_channel.hpp"
#include "engine/exec/lane_executor.hpp"

#include "engine/exec/lane_services.hpp"
#include "engine/exec/stop_signal.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

void run_plan(std::string run_id, std::vector<LanePlan> lanes, std::vector<BridgePlan> bridges, StopSignal stop,
              LaneServices services);

// What one lane task runs: `run_plan` runs `run_lane` with its services. A body
// that throws counts as the panic of its lane.
using LaneTaskBody =
    std::function<LaneOutcome(LanePlan lane, std::string run_id, StopSignal stop, BridgeSenders, BridgeReceivers)>;

// `run_plan` with the lane tasks' body given; `at_end`, when set, runs once every
// lane has ended, before the run's end is published.
void run_plan_with(std::string run_id, std::vector<LanePlan> lanes, std::vector<BridgePlan> bridges, StopSignal stop,
                   const LaneTaskBody& body, const RunEndStep& at_end = {});

}  // namespace kx
