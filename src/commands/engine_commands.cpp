#include "commands/engine_commands.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "engine/exec/run_event.hpp"
#include "engine/exec/run_registry.hpp"
#include "engine/exec/test_emitter.hpp"
#include "engine/json/json_reader.hpp"
#include "nodes/node_dispatch.hpp"
#include "engine/plan/plan.hpp"

namespace kx::cmd {

namespace {

std::expected<Plan, std::string> read_plan(std::string_view plan_json) {
  auto plan = parse_plan(plan_json);
  if (!plan) return std::unexpected(fmt::format("Invalid plan: {}", plan.error()));
  return plan;
}

// Longer waits than this (a century) are waited as this; the clock cannot hold more.
constexpr std::uint64_t kLongestWaitMs = 100ull * 365 * 24 * 3600 * 1000;

// Waits `delay_ms` and answers the whole milliseconds that really went by.
std::uint64_t wait_ms(std::uint64_t delay_ms) {
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(delay_ms, kLongestWaitMs)));
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

}  // namespace

CommandReply engine_run(std::string plan_json) {
  auto plan = read_plan(plan_json);
  if (!plan) return std::unexpected(plan.error());
  auto started = start_plan_run(std::move(*plan), engine_lane_services());
  if (!started) return std::unexpected(started.error());
  return Json(std::move(*started));
}

CommandReply stop_run(std::string run_id) {
  auto signal = run_registry().find(run_id);
  const bool again = signal && signal->is_cut();
  auto stopped = kx::stop_run(run_id, again ? StopStrength::Abandon : StopStrength::Stop);
  if (!stopped) return std::unexpected(stopped.error());
  return Json(nullptr);
}

Json event_poll_result_json(const BusReadResult& result) {
  Json events = Json::array();
  for (const BusRecord& record : result.events) {
    Json event = parse_json(event_to_json(record.event)).value_or(Json(nullptr));
    events.push_back(Json{{"seq", record.seq}, {"timestamp", record.timestamp}, {"event", std::move(event)}});
  }
  return Json{{"events", std::move(events)}, {"cursor", result.cursor}, {"bus_len", result.bus_len}};
}

CommandReply engine_poll_events(std::uint64_t cursor) {
  return event_poll_result_json(event_bus_read(cursor));
}

CommandReply engine_validate_plan(std::string plan_json) {
  auto plan = read_plan(plan_json);
  if (!plan) return std::unexpected(plan.error());
  return Json(fmt::format("Valid plan: run_id={}, {} lanes, {} bridges", plan->run_id, plan->lanes.size(),
                          plan->bridges.size()));
}

CommandReply engine_test_bus(std::uint32_t event_count, std::uint64_t interval_ms) {
  try {
    std::thread(test_bus_emit, event_count, interval_ms).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return Json(fmt::format("Test bus started: {} events every {}ms", event_count, interval_ms));
}

CommandReply engine_ping(std::uint64_t delay_ms) {
  const std::uint64_t elapsed = wait_ms(delay_ms);
  return Json(fmt::format("pong after {}ms (requested {}ms)", elapsed, delay_ms));
}

CommandReply engine_ping_parallel(std::uint32_t id, std::uint64_t delay_ms) {
  return Json(fmt::format("task #{} completed after {}ms", id, wait_ms(delay_ms)));
}

}  // namespace kx::cmd
