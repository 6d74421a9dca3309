// The run body of the console runner: writes the header line, starts the plan
// with the engine, writes every shown engine event to standard output as one JSON
// line, hands the same lines in batches to the monitor pusher (at most every
// 250 ms and once at the end), listens for Ctrl-C, SIGTERM and SIGHUP, and returns
// the exit status (0 after RunCompleted, 1 after RunFailed or a refused plan text).
// Runs on the calling thread; the run itself runs on the engine's threads.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "engine/exec/stop_signal.hpp"
#include "engine/plan/plan.hpp"
#include "runtime/log_header.hpp"

namespace kx {

// How the run body reaches the engine: start a parsed plan (per-run log, run
// registry entry, RunStarted, run task on its own thread), and stop a run by id
// with a strength.
struct RunEngine {
  std::function<std::expected<void, std::string>(Plan plan)> start;
  std::function<std::expected<void, std::string>(const std::string& run_id, StopStrength strength)> stop;
};

// The engine's own start and stop.
RunEngine engine_run_functions();

int run_artifact(const RunInputs& inputs, const RunEngine& engine);

}  // namespace kx
