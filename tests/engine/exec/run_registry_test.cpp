/*
 * Covers the registry of active runs and the calls that work with it: start_plan_run, which lets a
 * plan run in the background, and stop_run, which looks up a run's StopSignal by id and raises it.
 * An entry belongs to a signal and not just to an id, so a run that ends can't remove its
 * successor. The registry and the event bus are shared by the process, so tests use run ids of
 * their own and read the bus from a cursor taken before the start.
 */
#include "engine/exec/run_registry.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include <vector>

#include "engine/exec/exec_test_util.hpp"
#include "engine/exec/run_test_events.hpp"

namespace kx {
namespace run_registry_test {

using test::bus_cursor;
using test::events_of_type;
using test::run_events;

// True when exactly one RunCompleted or RunFailed of the run was published since cursor. None
// means that the run is still going and two would be a doubled end; both give false.
bool has_final_event(std::uint64_t cursor, const std::string& run_id) {
  auto events = run_events(run_id, cursor);
  return events_of_type<RunCompleted>(events).size() + events_of_type<RunFailed>(events).size() == 1;
}

TEST(StopRun, UnknownRun) {
  auto stopped = stop_run("rr-unknown");
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "run 'rr-unknown' not found (already finished?)");
}

TEST(StopRun, CancelsTheSignalAndKeepsTheEntry) {
  StopSignal older;
  StopSignal signal;
  run_registry().insert("rr-keep", older);
  run_registry().insert("rr-keep", signal);  // replaces, does not cancel
  ASSERT_TRUE(stop_run("rr-keep").has_value());
  // The cancel shows on the local object, so the registered signal shares its state.
  EXPECT_TRUE(signal.is_cancelled());
  EXPECT_FALSE(older.is_cancelled());
  EXPECT_TRUE(stop_run("rr-keep").has_value());
  run_registry().remove("rr-keep", older);  // the replaced run ends: the entry is not its own
  EXPECT_TRUE(stop_run("rr-keep").has_value());
  run_registry().remove("rr-keep", signal);
  EXPECT_FALSE(stop_run("rr-keep").has_value());
}

// The three strengths only rise, and each fires the tokens of the strengths below it.
TEST(StopRun, StrengthsRiseAndFireTheTokensBelowThem) {
  struct Case {
    std::vector<StopStrength> requests;
    StopStrength strength;
    bool cancelled, cut, abandoned;
  };
  // A later, weaker request changes nothing: Stop then Graceful stays at Stop. A jump fires what
  // it passes: Graceful then Abandon also fires the cut token.
  const Case cases[] = {
      {{}, StopStrength::None, false, false, false},
      {{StopStrength::Graceful}, StopStrength::Graceful, true, false, false},
      {{StopStrength::Stop}, StopStrength::Stop, true, true, false},
      {{StopStrength::Abandon}, StopStrength::Abandon, true, true, true},
      {{StopStrength::Stop, StopStrength::Graceful}, StopStrength::Stop, true, true, false},
      {{StopStrength::Graceful, StopStrength::Abandon}, StopStrength::Abandon, true, true, true},
  };
  for (const Case& c : cases) {
    StopSignal signal;
    run_registry().insert("rr-strength", signal);
    // The call reports success even when the request is weaker than the present strength; success
    // means that the run was found.
    for (StopStrength s : c.requests) ASSERT_TRUE(stop_run("rr-strength", s).has_value());
    run_registry().remove("rr-strength", signal);
    SCOPED_TRACE(static_cast<int>(c.strength));
    EXPECT_EQ(signal.strength(), c.strength);
    EXPECT_EQ(signal.token().stop_requested(), c.cancelled);
    EXPECT_EQ(signal.cut_token().stop_requested(), c.cut);
    EXPECT_EQ(signal.abandon_token().stop_requested(), c.abandoned);
    EXPECT_EQ(signal.is_cancelled(), c.cancelled);
  }
}

TEST(RunRegistry, HooksRunWhenTheFirstRunStartsAndTheLastActiveRunEnds) {
  // A registry of its own keeps runs of other tests out of the counts and leaves no hooks behind
  // in the shared one.
  RunRegistry registry;
  int hook_calls = 0;
  int busy_calls = 0;
  std::string order;
  registry.add_idle_hook([&] { ++hook_calls; order += 'a'; });
  registry.add_idle_hook([&] { order += 'b'; });
  registry.add_busy_hook([&] { ++busy_calls; });
  StopSignal first;
  StopSignal second;
  registry.insert("same-id", first);
  registry.insert("same-id", second);  // both runs are active
  // The busy hook fires on the step from 0 to 1 active runs, so the second insert doesn't call it.
  // That insert takes over the id, yet the first run still counts as active.
  EXPECT_EQ(busy_calls, 1);
  EXPECT_EQ(registry.active_runs(), 2u);
  EXPECT_FALSE(registry.run_if_idle([] { FAIL() << "ran while runs are active"; }));

  registry.remove("same-id", first);
  EXPECT_EQ(hook_calls, 0);
  // The id belongs to second by now, so the end of first lowers the count from 2 to 1 and leaves
  // the entry in place.
  EXPECT_TRUE(registry.find("same-id").has_value());
  registry.remove("same-id", first);  // a second end of the same run changes nothing
  EXPECT_EQ(registry.active_runs(), 1u);

  registry.remove("same-id", second);
  EXPECT_EQ(hook_calls, 1);
  // Idle hooks run in the order in which they were added.
  EXPECT_EQ(order, "ab");
  StopSignal third;
  registry.insert("next", third);
  // The count went from 0 to 1 again, so the busy hook fires once per busy period and not once per
  // registry.
  EXPECT_EQ(busy_calls, 2);
  registry.remove("next", third);
  EXPECT_FALSE(registry.find("same-id").has_value());
  bool ran = false;
  EXPECT_TRUE(registry.run_if_idle([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(StartPlanRun, PublishesRunStartedThenTheRunsEnd) {
  // Taken before the start, since the run publishes from another thread and its first event could
  // otherwise be missed.
  const auto cursor = bus_cursor();
  Plan plan;
  plan.run_id = "rr-start";
  plan.lanes.resize(2);
  plan.lanes[0].lane_id = "a";
  plan.lanes[1].lane_id = "b";
  LaneServices services;
  services.dispatch = [](NodeCall) -> NodeOutcome { return NodeStats{}; };
  const auto before = unix_millis_now();
  auto started = start_plan_run(plan, services);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(*started, "rr-start");
  // start_plan_run returns without waiting for the end, so the event list is complete only after
  // this wait.
  ASSERT_TRUE(test::eventually([&] { return has_final_event(cursor, "rr-start"); }));
  auto events = run_events("rr-start", cursor);
  ASSERT_FALSE(events.empty());
  const auto* first = std::get_if<RunStarted>(&events.front());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->lane_count, 2u);
  EXPECT_GE(first->started_at, before);
  EXPECT_EQ(events_of_type<RunCompleted>(events).size(), 1u);
}

TEST(StartPlanRun, StopRunEndsAListeningRun) {
  const auto cursor = bus_cursor();
  std::atomic<int> checks{0};
  Plan plan;
  plan.run_id = "rr-listen";
  LanePlan lane;
  lane.lane_id = "l";
  lane.nodes.push_back(NodePlan{"ftp1", "source_ftp", "", Json::object(),
                                Json{{"props", {{"fetchMode", "continuous"}}}, {"resource", {{"host", "h"}}}}});
  plan.lanes.push_back(lane);
  LaneServices services;
  services.ftp_check = [&](const std::string&, const NodeSpec&, std::any&) -> std::expected<FtpReadyFiles, std::string> {
    ++checks;
    // An empty set of ready files leaves the lane listening, so it is the stop that ends the run.
    return FtpReadyFiles{};
  };
  ASSERT_TRUE(start_plan_run(plan, services).has_value());
  // Waiting for a first check makes sure that the stop meets a lane that is already listening, not
  // one that hasn't begun.
  ASSERT_TRUE(test::eventually([&] { return checks.load() >= 1; }));
  ASSERT_TRUE(stop_run("rr-listen").has_value());
  ASSERT_TRUE(test::eventually([&] { return has_final_event(cursor, "rr-listen"); }));
  auto done = events_of_type<RunCompleted>(run_events("rr-listen", cursor));
  ASSERT_EQ(done.size(), 1u);
  // A listener ended by a stop counts as a completed run with its lane ok, not as a failure.
  EXPECT_EQ(done[0].stats.lanes_ok, 1u);
  // This follows the final event directly, so the run has to leave the registry before it
  // publishes its end.
  EXPECT_FALSE(stop_run("rr-listen").has_value());
}

}  // namespace
}  // namespace kx
