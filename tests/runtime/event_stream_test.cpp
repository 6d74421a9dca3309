/*
 * Checks which engine events pass each log level and how an event is written as one JSON line. The
 * level table runs each event against all three levels, and the line tests compare whole texts, so
 * member order is fixed too.
 */
#include "runtime/event_stream.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace event_stream_test {

NodeLog log_event(const char* level, const char* target) {
  NodeLog log;
  log.run_id = "r";
  log.level = level;
  log.target = target;
  return log;
}

TEST(EventStream, LogLevelFilter) {
  struct Case {
    EngineEvent event;
    const char* what;
    bool diagnostico, normale, essenziale;
  };
  // memory passes only the most detailed level. An info log aimed at a window is dropped by
  // "normale", but a warning or error passes every level whatever its target. Progress and
  // ordinary info logs stop at "essenziale"; run and node milestones always pass.
  const Case cases[] = {
      {MemorySample{}, "memory", true, false, false},
      {NodeProgress{}, "progress", true, true, false},
      {log_event("info", "panel-window"), "window log", true, false, false},
      {log_event("error", "Window"), "Window log", true, true, true},
      {log_event("info", "panel"), "info log", true, true, false},
      {log_event("warn", "panel"), "warn log", true, true, true},
      {RunCompleted{}, "completed", true, true, true},
      {NodeStarted{}, "started", true, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_passes_log_level(c.event, "diagnostico"), c.diagnostico) << c.what;
    EXPECT_EQ(event_passes_log_level(c.event, "normale"), c.normale) << c.what;
    // Level names are matched with their case, and one that is not recognised behaves like
    // "normale".
    EXPECT_EQ(event_passes_log_level(c.event, "Diagnostico"), c.normale) << c.what;
    EXPECT_EQ(event_passes_log_level(c.event, "essenziale"), c.essenziale) << c.what;
  }
}

TEST(EventStream, RunStartedAdditions) {
  RunInputs in;
  in.log_level = "normale";
  in.artifact_id = "orders";
  // The first number does not appear in the line. The outer timestamp is the record's own time,
  // separate from started_at.
  BusRecord record{1, 1700000000123, RunStarted{"r-1", 2, 1700000000000}};
  // Plan name and host are not set yet, so they are left out rather than written as null.
  EXPECT_EQ(event_line(record, in),
            R"({"timestamp":1700000000123,"event":{"type":"RunStarted","payload":{"run_id":"r-1","lane_count":2,)"
            R"("started_at":1700000000000,"log_level":"normale","artifact_id":"orders"}}})");
  // Once set, both are placed before log_level, not at the end.
  in.plan_name = "Orders";
  in.runner_host = "h";
  EXPECT_EQ(event_line(record, in),
            R"({"timestamp":1700000000123,"event":{"type":"RunStarted","payload":{"run_id":"r-1","lane_count":2,)"
            R"("started_at":1700000000000,"plan_name":"Orders","runner_host":"h","log_level":"normale",)"
            R"("artifact_id":"orders"}}})");
  // Additions belong to RunStarted alone; another event is written just as event_to_json gives it.
  BusRecord other{2, 5, RunFailed{"r-1", "boom", 7}};
  EXPECT_EQ(event_line(other, in), "{\"timestamp\":5,\"event\":" + event_to_json(other.event) + "}");
}

}  // namespace
}  // namespace kx
