// The designer's engine commands: start a plan run and answer with its id before
// it does any work, stop it by id, poll the event bus with a cursor, check that a
// plan text reads as a plan, fill the bus with synthetic events, and two timed
// echoes that exercise the command channel.
//
// Bodies take their already-read arguments and may run on any worker thread, any
// number at once; runs and the test emitter go on on threads of their own.
#pragma once

#include <cstdint>
#include <string>

#include "commands/command_reply.hpp"
#include "engine/exec/event_bus.hpp"

namespace kx::cmd {

// The plan's own run id; "Invalid plan: {}" when the text does not read as a plan.
CommandReply engine_run(std::string plan_json);
// Null once the run is asked to stop: listening nodes end their input and what
// they took is written, finite reads are cut off and the outputs behind them keep
// their last state. Asked again, the run is abandoned (nothing is put in place).
// "run '{}' not found (already finished?)".
CommandReply stop_run(std::string run_id);
// {"events": [BusRecord...], "cursor", "bus_len"}
CommandReply engine_poll_events(std::uint64_t cursor);
// "Valid plan: run_id={}, {} lanes, {} bridges" or "Invalid plan: {}".
CommandReply engine_validate_plan(std::string plan_json);
// "Test bus started: {} events every {}ms"; the events follow on their own thread.
CommandReply engine_test_bus(std::uint32_t event_count, std::uint64_t interval_ms);
// "pong after {}ms (requested {}ms)"
CommandReply engine_ping(std::uint64_t delay_ms);
// "task #{} completed after {}ms"
CommandReply engine_ping_parallel(std::uint32_t id, std::uint64_t delay_ms);

// The JSON form of one poll: every record as {"seq", "timestamp", "event"}.
nlohmann::ordered_json event_poll_result_json(const BusReadResult& result);

}  // namespace kx::cmd
