// Reading one run's events back from the process event bus in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/exec/event_bus.hpp"

namespace kx::test {

// The seq of the latest event on the bus: events published later come after it.
inline std::uint64_t bus_cursor() { return event_bus_read(0).cursor; }

// The events of `run_id` published after `cursor` (all the bus still holds by default), oldest first.
inline std::vector<EngineEvent> run_events(const std::string& run_id, std::uint64_t cursor = 0) {
  std::vector<EngineEvent> out;
  for (auto& record : event_bus_read(cursor).events) {
    auto id = event_run_id(record.event);
    if (id && *id == run_id) out.push_back(std::move(record.event));
  }
  return out;
}

template <class T>
std::vector<T> events_of_type(const std::vector<EngineEvent>& events) {
  std::vector<T> out;
  for (const auto& ev : events) {
    if (const T* e = std::get_if<T>(&ev)) out.push_back(*e);
  }
  return out;
}

}  // namespace kx::test
