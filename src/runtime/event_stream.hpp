// The runner's output form of engine events: the log-level filter and one
// compact JSON line per event ({"timestamp":..,"event":{"type":..,"payload":..}}),
// with the run's artifact and machine values added to the RunStarted payload.
// Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "engine/exec/event_bus.hpp"
#include "runtime/log_header.hpp"

namespace kx {

// Whether the event is written at `level` ("diagnostico", "essenziale", anything
// else behaving as "normale"; compared case-sensitively).
bool event_passes_log_level(const EngineEvent& event, std::string_view level);

// The event line of one bus record, without its line feed.
std::string event_line(const BusRecord& record, const RunInputs& inputs);

}  // namespace kx
