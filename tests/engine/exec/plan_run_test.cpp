/*
 * Drives whole runs and reads their outcome back from the event bus. Most tests call run_plan_with
 * and supply the lane body themselves; the others go through run_plan, which uses real lanes on
 * top of LaneServices. Where events matter, the test takes bus_cursor() before the run, and
 * final_event() then looks only at what that run id published after it. Lane bodies run at the
 * same time, so the state they share is atomic or locked, and Ordering decides which of two ends
 * first.
 */
#include "engine/exec/plan_run.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "engine/exec/exec_test_util.hpp"
#include "engine/exec/run_registry.hpp"
#include "engine/exec/run_test_events.hpp"

namespace kx {
namespace plan_run_test {

using test::bus_cursor;
using test::events_of_type;
using test::run_events;
using StatsMap = std::map<std::string, NodeStats>;

LanePlan lane(std::string id, std::vector<NodePlan> nodes = {}) {
  LanePlan plan;
  plan.lane_id = std::move(id);
  plan.nodes = std::move(nodes);
  return plan;
}

NodePlan node(std::string id, std::string type, Json config = Json::object()) {
  return NodePlan{std::move(id), std::move(type), "", std::move(config), Json{{"props", Json::object()}}};
}

NodeStats out_rows(std::uint64_t n) {
  NodeStats s;
  s.rows_out = n;
  return s;
}

// The one final event of a run, after checking there is exactly one.
template <class T>
T final_event(std::uint64_t cursor, const std::string& run_id) {
  auto events = run_events(run_id, cursor);
  const auto completed = events_of_type<RunCompleted>(events);
  const auto failed = events_of_type<RunFailed>(events);
  // Counting both kinds together also catches a run that reports success and failure: one of each
  // gives 2, even though the wanted kind alone would look right.
  EXPECT_EQ(completed.size() + failed.size(), 1u);
  const auto mine = events_of_type<T>(events);
  if (mine.size() != 1) {
    // ASSERT macros return void and can't be used in a function with a result. The failure is
    // recorded and the caller goes on with a default event.
    ADD_FAILURE() << "no single final event of the wanted kind";
    return T{};
  }
  return mine.front();
}

// Lane bodies that end in a chosen order: `second` returns only after `first` has
// returned and had time to report.
struct Ordering {
  // Set by one lane body and polled by another on a different thread, hence atomic.
  std::atomic<bool> first_done{false};
  void first_finished() { first_done = true; }
  void wait_for_first() {
    // The wait is bounded, and a failed ASSERT leaves only this function. The lane body that
    // called it still returns its outcome, so the run can end.
    ASSERT_TRUE(test::eventually([&] { return first_done.load(); }));
    // The flag is set inside the first body, before it returns. Without this pause the second lane
    // could be recorded first and the order would be left to chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};

TEST(RunPlan, NoLanesCompletesAtOnceWithEmptyStats) {
  const auto cursor = bus_cursor();
  StopSignal stop;
  // Entered before the run, so that its absence afterwards shows that the run removed it.
  run_registry().insert("rp-none", stop);
  run_plan("rp-none", {}, {}, stop, LaneServices{});
  auto done = final_event<RunCompleted>(cursor, "rp-none");
  EXPECT_EQ(done.run_id, "rp-none");
  EXPECT_EQ(done.stats.run_id, "rp-none");
  EXPECT_TRUE(done.stats.node_stats.empty());
  EXPECT_EQ(done.stats.lanes_ok, 0u);
  EXPECT_EQ(done.stats.lanes_failed, 0u);
  // Both fields must hold the same number; two separate clock readings could differ by a
  // millisecond.
  EXPECT_EQ(done.stats.total_ms, done.elapsed_ms);
  // The run's registry entry is gone once it has ended.
  auto stopped = stop_run("rp-none");
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "run 'rp-none' not found (already finished?)");
}

TEST(RunPlan, OneFailedLaneOfThreeGivesItsTextAlone) {
  const auto cursor = bus_cursor();
  // Capturing ends right after the run, before any check, so the captured text holds the engine's
  // output and not messages from failed expectations.
  testing::internal::CaptureStderr();
  run_plan_with("rp-one", {lane("a"), lane("bad"), lane("c")}, {}, StopSignal{},
                [](LanePlan l, std::string, StopSignal, BridgeSenders, BridgeReceivers) -> LaneOutcome {
                  if (l.lane_id == "bad") return std::unexpected(std::string("node n2 failed: boom"));
                  return StatsMap{{l.lane_id + "-node", out_rows(1)}};
                });
  const std::string err = testing::internal::GetCapturedStderr();
  auto failed = final_event<RunFailed>(cursor, "rp-one");
  // A single failure is passed on word for word, without the "lanes failed" count that several
  // failures get.
  EXPECT_EQ(failed.error, "node n2 failed: boom");
  EXPECT_NE(err.find("[engine] lane failed: node n2 failed: boom\n"), std::string::npos);
}

TEST(RunPlan, TwoFailedLanesAreJoinedInOrderOfCompletion) {
  const auto cursor = bus_cursor();
  Ordering order;
  // The lane that ends last is listed first. Joining the errors in plan order would give "B  |
  // A", so the expected text can only come from the order of completion.
  run_plan_with("rp-two", {lane("late"), lane("ok"), lane("early")}, {}, StopSignal{},
                [&](LanePlan l, std::string, StopSignal, BridgeSenders, BridgeReceivers) -> LaneOutcome {
                  if (l.lane_id == "early") {
                    order.first_finished();
                    return std::unexpected(std::string("A"));
                  }
                  if (l.lane_id == "late") {
                    order.wait_for_first();
                    return std::unexpected(std::string("B"));
                  }
                  return StatsMap{};
                });
  EXPECT_EQ(final_event<RunFailed>(cursor, "rp-two").error, "2 lanes failed — A  |  B");
}

TEST(RunPlan, LaneThatThrowsCountsAsPanic) {
  struct Case {
    std::function<void()> thrower;
    std::string pattern;
  };
  // A std::exception contributes its text, escaped as in panic_text: bad "x" and a newline become
  // bad \"x\"\n. A thrown int has no text, so the message part is missing altogether. The task
  // number isn't predictable and is matched as digits.
  const Case cases[] = {
      {[] { throw std::runtime_error("bad \"x\"\n"); },
       R"(task (\d+) panicked with message "bad \\"x\\"\\n")"},
      {[] { throw 42; }, R"(task (\d+) panicked)"},
  };
  for (const auto& c : cases) {
    const auto cursor = bus_cursor();
    testing::internal::CaptureStderr();
    run_plan_with("rp-panic", {lane("p")}, {}, StopSignal{},
                  [&](LanePlan, std::string, StopSignal, BridgeSenders, BridgeReceivers) -> LaneOutcome {
                    c.thrower();
                    return StatsMap{};
                  });
    const std::string err = testing::internal::GetCapturedStderr();
    auto failed = final_event<RunFailed>(cursor, "rp-panic");
    // regex_match needs the whole text to fit, so the second case fails if a message is appended
    // after "panicked".
    EXPECT_TRUE(std::regex_match(failed.error, std::regex("panic: " + c.pattern))) << failed.error;
    EXPECT_TRUE(std::regex_search(err, std::regex(R"(\[engine\] panic in lane: )" + c.pattern + "\n"))) << err;
  }
}

TEST(RunPlan, StatsOfTheLaneThatEndsLaterWin) {
  const auto cursor = bus_cursor();
  Ordering order;
  // Listing the later lane first separates the two possible rules: merging in plan order would
  // leave 1 for "shared", while merging as lanes end leaves 2.
  run_plan_with("rp-merge", {lane("later"), lane("sooner")}, {}, StopSignal{},
                [&](LanePlan l, std::string, StopSignal, BridgeSenders, BridgeReceivers) -> LaneOutcome {
                  if (l.lane_id == "sooner") {
                    order.first_finished();
                    return StatsMap{{"shared", out_rows(1)}, {"s", out_rows(10)}};
                  }
                  order.wait_for_first();
                  return StatsMap{{"shared", out_rows(2)}, {"l", out_rows(20)}};
                });
  auto done = final_event<RunCompleted>(cursor, "rp-merge");
  EXPECT_EQ(done.stats.lanes_ok, 2u);
  // The later value replaces the earlier one and is not added to it: "shared" is 2, not 3. Nodes
  // that only one lane reports are all kept.
  EXPECT_EQ(done.stats.node_stats,
            (StatsMap{{"shared", out_rows(2)}, {"s", out_rows(10)}, {"l", out_rows(20)}}));
}

TEST(RunPlan, EachBridgeEndGoesToItsFirstNodeOnly) {
  std::mutex m;
  // Lane id to the bridge ids it was handed, senders first and receivers second. The lanes fill it
  // at the same time, so each body takes the lock.
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> got;
  // Both ends of "b" have a matching node: out1 in L1 sends and "in" in L3 receives. The other
  // nodes must get nothing: out2 repeats an id already taken, "odd" has a number as its id,
  // "other" names "c" but is no bridge node, and "none" names a bridge that isn't planned.
  const std::vector<BridgePlan> bridges{{"b", "L1", "out1", "L3", "in"}, {"c", "L1", "x", "L2", "y"}};
  run_plan_with(
      "rp-bridge",
      {lane("L1", {node("out1", "bridge_out", {{"bridge_id", "b"}})}),
       lane("L2", {node("out2", "bridge_out", {{"bridge_id", "b"}}), node("odd", "bridge_in", {{"bridge_id", 7}}),
                   node("other", "filter", {{"bridge_id", "c"}})}),
       lane("L3", {node("in", "bridge_in", {{"bridge_id", "b"}}), node("none", "bridge_in", {{"bridge_id", "zz"}})})},
      bridges, StopSignal{},
      [&](LanePlan l, std::string, StopSignal, BridgeSenders s, BridgeReceivers r) -> LaneOutcome {
        std::lock_guard lock(m);
        auto& entry = got[l.lane_id];
        for (const auto& [id, end] : s) entry.first.push_back(id);
        for (const auto& [id, end] : r) entry.second.push_back(id);
        return StatsMap{};
      });
  using Ids = std::vector<std::string>;
  // No lock is needed here: run_plan_with has returned, so the lane bodies are over.
  EXPECT_EQ(got["L1"], (std::pair<Ids, Ids>{{"b"}, {}}));
  EXPECT_EQ(got["L2"], (std::pair<Ids, Ids>{{}, {}}));
  EXPECT_EQ(got["L3"], (std::pair<Ids, Ids>{{}, {"b"}}));
}

TEST(RunPlan, BridgeEndNoNodeTookIsClosedForTheOtherSide) {
  // Only the receiving node exists: it must see the end of the bridge, not wait forever.
  std::optional<Row> first_row;
  run_plan_with("rp-orphan", {lane("L", {node("in", "bridge_in", {{"bridge_id", "b"}})})},
                {{"b", "X", "gone", "L", "in"}}, StopSignal{},
                [&](LanePlan, std::string, StopSignal, BridgeSenders, BridgeReceivers r) -> LaneOutcome {
                  // recv() blocks while a sender exists, so an undelivered sending end kept open
                  // by the run would hang this lane and the run with it.
                  first_row = r.at("b").rows.recv();
                  return StatsMap{};
                });
  EXPECT_FALSE(first_row.has_value());
}

TEST(RunPlan, RunsRealLanesThroughTheDispatcher) {
  const auto cursor = bus_cursor();
  // The two lanes may dispatch their nodes at the same moment, so the counter is atomic.
  std::atomic<int> calls{0};
  LaneServices services;
  services.dispatch = [&](NodeCall call) -> NodeOutcome {
    ++calls;
    if (call.ctx.node.node_id == "bad") return std::unexpected(std::string("refused"));
    return NodeStats{};
  };
  run_plan("rp-real", {lane("L1", {node("n1", "probe")}), lane("L2", {node("n2", "probe")})}, {}, StopSignal{},
           services);
  EXPECT_EQ(calls.load(), 2);
  auto done = final_event<RunCompleted>(cursor, "rp-real");
  EXPECT_EQ(done.stats.lanes_ok, 2u);
  // The fake returns default stats, and the node still gets an entry under its id. Nodes that
  // moved no rows are listed too.
  EXPECT_TRUE(done.stats.node_stats.contains("n1"));
  EXPECT_TRUE(done.stats.node_stats.contains("n2"));
}

}  // namespace
}  // namespace kx
