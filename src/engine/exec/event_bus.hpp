// The event bus: the one process-wide place where run events are published. It
// numbers each event (from 1, never reused), stamps it with the wall clock and keeps
// the most recent 10000; readers poll with a cursor and get every held event after
// it, oldest first. Publishing never waits for readers and never fails.
//
// Thread safety: every function may be called from any thread at once. An
// `EventBus` guards its ring with one lock, held only to append or to copy.
// `event_bus_publish` masks the event's texts, hands a copy to the run reporter
// (its own lock, released before the bus lock is taken) and then appends it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "engine/exec/run_event.hpp"

namespace kx {

inline constexpr std::size_t kEventBusCapacity = 10000;

struct BusRecord {
  std::uint64_t seq = 0;
  std::uint64_t timestamp = 0;
  EngineEvent event;
};

struct BusReadResult {
  std::vector<BusRecord> events;  // oldest first
  std::uint64_t cursor = 0;       // seq of the last record returned, else the given cursor
  std::uint64_t bus_len = 0;      // records held at the time of the read
};

class EventBus {
public:
  explicit EventBus(std::size_t capacity = kEventBusCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Appends the event, evicting the oldest record when full; returns its seq.
  std::uint64_t publish(EngineEvent event);
  BusReadResult read(std::uint64_t cursor) const;
  // The seq of the last record published (0 before the first).
  std::uint64_t last_seq() const;
  // Waits until an event after `cursor` has been published or `timeout` has passed;
  // true when there is one.
  bool wait_past(std::uint64_t cursor, std::chrono::milliseconds timeout) const;

private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::condition_variable published_;
  std::deque<BusRecord> records_;  // seq strictly increasing, contiguous
  std::uint64_t next_seq_ = 1;
};

// The process-wide bus, created on first use.
EventBus& process_event_bus();

// Masks every free text of the event with the process secret store, forwards a
// copy to the run reporter, then publishes on the process-wide bus.
void event_bus_publish(EngineEvent event);
BusReadResult event_bus_read(std::uint64_t cursor);
std::uint64_t event_bus_last_seq();
bool event_bus_wait(std::uint64_t cursor, std::chrono::milliseconds timeout);

// {"seq":..,"timestamp":..,"event":{..}}
void bus_record_to_json(const BusRecord& record, std::string& out);

}  // namespace kx
