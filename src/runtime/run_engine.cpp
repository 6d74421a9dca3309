/*
 * Adapts starting a plan and stopping a run to the two callables that run_artifact uses.
 */
#include "engine/exec/run_registry.hpp"
#include "nodes/node_dispatch.hpp"
#include "runtime/run_body.hpp"

namespace kx {

RunEngine engine_run_functions() {
  RunEngine engine;
  engine.start = [](Plan plan) -> std::expected<void, std::string> {
    auto started = start_plan_run(std::move(plan), engine_lane_services());
    if (!started) return std::unexpected(started.error());
    // The started run's value is dropped; callers learn only success or the error text.
    return {};
  };
  engine.stop = [](const std::string& run_id, StopStrength strength) { return stop_run(run_id, strength); };
  return engine;
}

}  // namespace kx
