#include "engine/exec/lane_runner.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "engine/exec/exec_test_util.hpp"
#include "engine/exec/memory_dedup.hpp"
#include "engine/exec/run_test_events.hpp"
#include "engine/exec/watch_subscriptions.hpp"

namespace kx {
namespace lane_runner_test {

namespace fs = std::filesystem;
using test::bus_cursor;
using test::events_of_type;
using test::run_events;
using StatsMap = std::map<std::string, NodeStats>;

// The config stays empty: what these tests vary, such as trigger settings and the FTP resource, is
// passed in the spec under "props" and "resource".
NodePlan node(std::string id, std::string type, std::string label, Json spec) {
  return NodePlan{std::move(id), std::move(type), std::move(label), Json::object(), std::move(spec)};
}

LanePlan lane_of(std::vector<NodePlan> nodes) {
  LanePlan lane;
  lane.lane_id = "lane1";
  lane.nodes = std::move(nodes);
  return lane;
}

// The path is initialized before the constructor body runs, so the directory is created under its
// final name. Two random numbers in the name keep test processes that run side by side apart. The
// destructor uses the error_code overload, because an exception that leaves a destructor would end
// the process.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("kx-lane-" + std::to_string(std::random_device{}()) +
                                               std::to_string(std::random_device{}()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The context supplies run, lane, node id and label, and the caller only level and text. The log
// belongs to no row, so row_num is 0.
TEST(LaneLog, PublishesAPanelLogOfTheTriggerNode) {
  const auto cursor = bus_cursor();
  lane_log(LaneTriggerContext{"ll-run", "lane1", "ftp1", "Inbox"}, "warn", "careful");
  auto logs = events_of_type<NodeLog>(run_events("ll-run", cursor));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].lane_id, "lane1");
  EXPECT_EQ(logs[0].node_id, "ftp1");
  EXPECT_EQ(logs[0].node_label, "Inbox");
  EXPECT_EQ(logs[0].level, "warn");
  EXPECT_EQ(logs[0].row_num, 0u);
  EXPECT_EQ(logs[0].message, "careful");
  EXPECT_EQ(logs[0].target, "panel");
}

// Three rules meet here. A missing, unreadable or negative value gives the default of 30; a value
// from 0 up that is below 5, such as 2, is raised to 5; text is read like a number, with blanks
// and a plus sign allowed, so " +12 " gives 12. Note that -7 gives 30 and not 5.
TEST(ReadFtpPollInterval, Table) {
  const std::pair<Json, std::uint64_t> cases[] = {
      {Json(), 30},     {Json(2), 5},         {Json("2"), 5},  {Json(" +12 "), 12},
      {Json("abc"), 30}, {Json(60), 60},      {Json(5), 5},    {Json(-7), 30},
  };
  for (const auto& [value, expected] : cases) {
    Json props = Json::object();
    // A null in the table stands for a property that is absent, not for one set to null.
    if (!value.is_null()) props["pollInterval"] = value;
    EXPECT_EQ(read_ftp_poll_interval(*build_node_spec(Json{{"props", props}})), expected) << value;
  }
}

// Both nodes look like triggers but miss one condition: the watcher has the submode "oneshot" and
// the FTP source only lists files. The lane therefore runs a single session, with one call for
// each node, and returns without a stop.
TEST(RunLane, LaneWithoutTriggerRunsOnce) {
  // Atomic because the nodes of a session may be dispatched from different threads.
  std::atomic<int> calls{0};
  LaneServices services;
  services.dispatch = [&](NodeCall) -> NodeOutcome {
    ++calls;
    return NodeStats{};
  };
  auto lane = lane_of({node("dw", "dir_watcher", "", Json{{"props", {{"mode", "watch"}, {"submode", "oneshot"}}}}),
                       node("ftp", "source_ftp", "",
                            Json{{"props", {{"fetchMode", "continuous"}, {"outputMode", "list_files"}}}})});
  auto outcome = run_lane(lane, "rl-once", StopSignal{}, {}, {}, services);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(outcome->contains("dw"));
}

// The source is continuous, so it is a trigger, but it has no "resource". The settings are checked
// before the first session, which is why the dispatcher is never called.
TEST(RunLane, InvalidTriggerSettingsFailTheLaneWithoutASession) {
  std::atomic<int> calls{0};
  LaneServices services;
  services.dispatch = [&](NodeCall) -> NodeOutcome {
    ++calls;
    return NodeStats{};
  };
  auto outcome = run_lane(lane_of({node("ftp1", "source_ftp", "", Json{{"props", {{"fetchMode", "continuous"}}}})}),
                          "rl-bad", StopSignal{}, {}, {}, services);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "source_ftp ftp1: no FTP resource configured (select a connection in the node panel)");
  EXPECT_EQ(calls.load(), 0);
}

// The listening node of each session takes the batch queued for it.
TEST(RunLane, WatchTriggerRunsOneSessionPerBatch) {
  TempDir dir;
  const std::string run_id = "rl-watch";
  // Taken before the lane starts, so that the first NodeStarted event cannot be missed.
  const auto cursor = bus_cursor();
  std::mutex m;
  std::vector<std::size_t> taken;
  LaneServices services;
  services.dispatch = [&](NodeCall call) -> NodeOutcome {
    if (call.node_type == "dir_watcher") {
      // The key joins run id and node id, so the node finds the batch that the trigger queued for
      // it under the same pair.
      auto batch = watch_events_take(watch_key(call.ctx.node.run_id, call.ctx.node.node_id));
      std::lock_guard lock(m);
      taken.push_back(batch.size());
    }
    return NodeStats{};
  };
  // Puts an entry into the memory before the run, so that the check at the end, which expects it
  // to be empty, has something to prove.
  memory_dedup_merge(watch_key(run_id, "dw"), {"p:/seen"});
  auto lane = lane_of({node("dw", "dir_watcher", "Inbox watcher",
                            Json{{"props",
                                  {{"mode", "watch"},
                                   {"submode", "continuo"},
                                   {"directory", dir.path.string()},
                                   {"pattern", "*.csv"},
                                   {"debounceMs", "100"}}}}),
                       node("sink", "probe", "", Json{{"props", Json::object()}}),
                       // A continuous FTP source too: the watch trigger alone is served.
                       node("ftp", "source_ftp", "",
                            Json{{"props", {{"fetchMode", "continuous"}}}, {"resource", {{"host", "h"}}}})});
  // Must not be called at all. ADD_FAILURE is used because FAIL returns from the function without
  // a value, which a lambda with a result cannot do.
  services.ftp_check = [](const std::string&, const NodeSpec&, std::any&) -> std::expected<FtpReadyFiles, std::string> {
    ADD_FAILURE() << "the FTP trigger was served";
    return FtpReadyFiles{};
  };
  StopSignal stop;
  auto running = std::async(std::launch::async, [&] { return run_lane(lane, run_id, stop, {}, {}, services); });

  // Reads the bus again from the same cursor on each call, so the count can only grow while a test
  // polls it.
  auto sessions = [&] { return events_of_type<LaneSessionStarted>(run_events(run_id, cursor)); };
  // Counts NodeStarted events of any node. It is used only until the first session, while the
  // trigger's own listening is what raises them.
  auto listening = [&] { return events_of_type<NodeStarted>(run_events(run_id, cursor)).size(); };
  ASSERT_TRUE(test::eventually([&] { return listening() >= 1; }));

  // A file the pattern does not want starts no session; the runner listens again.
  std::ofstream(dir.path / "skip.txt") << "x";
  ASSERT_TRUE(test::eventually([&] { return listening() >= 2; }));
  // Can be checked at once: the runner is listening again, so the batch with skip.txt has already
  // been dealt with.
  EXPECT_TRUE(sessions().empty());

  std::ofstream(dir.path / "a.csv") << "a";
  ASSERT_TRUE(test::eventually([&] { return sessions().size() == 1; }));
  // Written only after the first session has begun. If both files were created together, the 100
  // ms debounce could put them into one batch and there would be one session instead of two.
  std::ofstream(dir.path / "b.csv") << "b";
  ASSERT_TRUE(test::eventually([&] { return sessions().size() == 2; }));
  // The start event of a session can come before its node has taken the batch. Cancelling right
  // away could cut off the second session, and taken[1] would not exist for the comparison below.
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(m);
    return taken.size() == 2;
  }));
  stop.cancel();
  auto outcome = running.get();
  // A stop is the normal end of a triggered lane: the outcome is a value and holds the nodes of a
  // session that ran.
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->contains("dw"));

  const auto started = sessions();
  ASSERT_EQ(started.size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(started[i].session, i + 1);
    EXPECT_EQ(started[i].lane_id, "lane1");
    EXPECT_EQ(started[i].node_id, "dw");
    // How many changes one written file raises is not fixed, so the size is only required to be at
    // least 1 and equal to what the node took.
    EXPECT_GE(started[i].group_size, 1u);
    EXPECT_EQ(started[i].group_size, taken[i]);  // the whole batch, as collected
  }
  const auto listens = events_of_type<NodeStarted>(run_events(run_id, cursor));
  // Only the events of dw are held to the label; those of the other nodes pass.
  const bool labelled = std::all_of(listens.begin(), listens.end(), [](const NodeStarted& e) {
    return e.node_id != "dw" || e.label == "Inbox watcher";
  });
  EXPECT_TRUE(labelled);
  // The trigger's de-duplication memory ends with it.
  EXPECT_TRUE(memory_dedup_copy(watch_key(run_id, "dw")).empty());
}

// The watch is set up before any session, so the empty services are enough: nothing is dispatched.
// The end of the message is the system's text for a missing path.
TEST(RunLane, WatchOnMissingDirectoryFailsTheLane) {
  TempDir dir;
  const std::string missing = (dir.path / "nope").string();
  auto outcome = run_lane(lane_of({node("dw", "dir_watcher", "",
                                        Json{{"props",
                                              {{"mode", "watch"}, {"submode", "continuo"}, {"directory", missing}}}})}),
                          "rl-missing", StopSignal{}, {}, {}, LaneServices{});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "watch_subs: watch '" + missing + "': No such file or directory");
}

// A null interval leaves the property out, which means the default of 30 s. The resource has to be
// there, or run_lane would reject the settings before the first check.
LanePlan ftp_lane(Json poll_interval) {
  Json props{{"fetchMode", "continuous"}};
  if (!poll_interval.is_null()) props["pollInterval"] = poll_interval;
  return lane_of({node("ftp1", "source_ftp", "Remote inbox", Json{{"props", props}, {"resource", {{"host", "h"}}}})});
}

// The check is called three times: the first fails, the second reports 2 ready files and starts
// the only session, the third cancels the stop. The interval "2" is raised to 5 s, and a pacing of
// 1 ms per second turns that into about 5 ms.
TEST(RunLane, FtpTriggerRetriesAFailedCheckAndRunsASessionPerReadyList) {
  const std::string run_id = "rl-ftp";
  const auto cursor = bus_cursor();
  StopSignal stop;
  std::atomic<int> checks{0};
  std::atomic<int> dispatched{0};
  std::string handed_key;
  bool memory_kept = false;
  LaneServices services;
  services.dispatch = [&](NodeCall) -> NodeOutcome {
    ++dispatched;
    NodeStats s;
    s.rows_out = 3;
    return s;
  };
  // The stop is held by value: the runner drops the check that cancels it, which may
  // still be running when the test has returned.
  services.ftp_check = [&, stop](const std::string& node_id, const NodeSpec&,
                                 std::any& memory) -> std::expected<FtpReadyFiles, std::string> {
    EXPECT_EQ(node_id, "ftp1");
    const int n = ++checks;
    if (n == 1) {
      // Any value will do; the second check only looks whether the memory it is given still holds
      // an int, which shows that a failed check does not reset it.
      memory = 41;
      return std::unexpected(std::string("connection refused"));
    }
    if (n == 2) {
      // The pointer form of any_cast gives null for an empty or different content instead of
      // throwing.
      memory_kept = std::any_cast<int>(&memory) != nullptr;
      // The function hands the ready list over under the key of run id and node id, which is
      // "rl-ftp::ftp1" here.
      return FtpReadyFiles{2, [&](const std::string& key) { handed_key = key; }};
    }
    // The stop comes from inside a check, so the empty list that follows starts no session and the
    // lane returns the outcome of the session before, with rows_out 3.
    stop.cancel();
    return FtpReadyFiles{};
  };
  auto outcome = run_lane(ftp_lane(Json("2")), run_id, stop, {}, {}, services, LaneRunnerPacing{std::chrono::milliseconds(1)});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->at("ftp1").rows_out, 3u);
  EXPECT_EQ(dispatched.load(), 1);
  EXPECT_TRUE(memory_kept);
  EXPECT_EQ(handed_key, "rl-ftp::ftp1");

  const auto events = run_events(run_id, cursor);
  const auto logs = events_of_type<NodeLog>(events);
  // Exactly two: one for the start of listening and one for the failed check. The checks that
  // succeed log nothing.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].level, "info");
  EXPECT_EQ(logs[0].message,
            "FTP: listening (checking every 5 s; a file is read once it has not changed between two checks)");
  EXPECT_EQ(logs[0].node_label, "Remote inbox");
  EXPECT_EQ(logs[1].level, "warn");
  // The text names the interval of the settings, 5 s, and not the shortened wait.
  EXPECT_EQ(logs[1].message, "FTP: check failed, retrying in 5 s — connection refused");
  const auto sessions = events_of_type<LaneSessionStarted>(events);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].session, 1u);
  // This is the number of ready files reported by the check, and it has nothing to do with the 3
  // rows of the session.
  EXPECT_EQ(sessions[0].group_size, 2u);
}

// Services without an FTP check do not fail the lane. Every round counts as a failed check and is
// retried after the default 30 s, which the pacing shortens to about 30 ms.
TEST(RunLane, FtpTriggerWithoutACheckKeepsWarning) {
  const std::string run_id = "rl-ftp-none";
  const auto cursor = bus_cursor();
  StopSignal stop;
  auto warnings = [&] {
    std::size_t n = 0;
    for (const auto& log : events_of_type<NodeLog>(run_events(run_id, cursor))) {
      if (log.level == "warn") {
        EXPECT_EQ(log.message, "FTP: check failed, retrying in 30 s — FTP check not available");
        ++n;
      }
    }
    return n;
  };
  auto running = std::async(std::launch::async, [&] {
    return run_lane(ftp_lane(Json()), run_id, stop, {}, {}, LaneServices{},
                    LaneRunnerPacing{std::chrono::milliseconds(1)});
  });
  // Two warnings are needed to show that the lane goes on after the first one.
  ASSERT_TRUE(test::eventually([&] { return warnings() >= 2; }));
  stop.cancel();
  auto outcome = running.get();
  ASSERT_TRUE(outcome.has_value());
  // No session ever ran, so the outcome is a success without nodes.
  EXPECT_TRUE(outcome->empty());
}

// A failed check is retried, but a failed session is final: its error becomes the lane error and
// no second check is made, although nobody asks for a stop.
TEST(RunLane, FailedSessionEndsTheTriggerLane) {
  std::atomic<int> checks{0};
  LaneServices services;
  services.dispatch = [](NodeCall) -> NodeOutcome { return std::unexpected(std::string("cannot fetch")); };
  services.ftp_check = [&](const std::string&, const NodeSpec&, std::any&) -> std::expected<FtpReadyFiles, std::string> {
    ++checks;
    // The list has one file and no hand-over function, and the session starts all the same.
    return FtpReadyFiles{1, {}};
  };
  auto outcome = run_lane(ftp_lane(Json()), "rl-ftp-fail", StopSignal{}, {}, {}, services,
                          LaneRunnerPacing{std::chrono::milliseconds(1)});
  ASSERT_FALSE(outcome.has_value());
  // Searches for the message only, because the lane error also names the node.
  EXPECT_NE(outcome.error().find("cannot fetch"), std::string::npos) << outcome.error();
  EXPECT_EQ(checks.load(), 1);
}

// The check finds nothing, so the lane goes into its wait of 30 s, which this pacing stretches to
// 30 hours. The stop has to end the wait itself, and without one more check.
TEST(RunLane, FtpStopWhileWaitingEndsWithTheLastOutcome) {
  StopSignal stop;
  std::atomic<int> checks{0};
  LaneServices services;
  services.dispatch = [](NodeCall) -> NodeOutcome { return NodeStats{}; };
  services.ftp_check = [&](const std::string&, const NodeSpec&, std::any&) -> std::expected<FtpReadyFiles, std::string> {
    ++checks;
    return FtpReadyFiles{};
  };
  // An hour per second: only the stop can end the wait after the first check.
  auto running = std::async(std::launch::async, [&] {
    return run_lane(ftp_lane(Json()), "rl-ftp-stop", stop, {}, {}, services, LaneRunnerPacing{std::chrono::hours(1)});
  });
  // Cancelling earlier could end the lane before its first check, and the final count would then
  // be 0.
  ASSERT_TRUE(test::eventually([&] { return checks.load() == 1; }));
  stop.cancel();
  auto outcome = running.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->empty());
  EXPECT_EQ(checks.load(), 1);
}

// The check blocks until the test releases it, which happens only after the lane has returned. The
// lane must therefore give the check up on a stop; if it waited for the result, running.get()
// would never come back.
TEST(RunLane, FtpStopDuringAHangingCheckEndsTheLane) {
  // Shared with the abandoned check, which finishes after the test has moved on.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
  };
  auto gate = std::make_shared<Gate>();
  StopSignal stop;
  LaneServices services;
  // Captures the pointer by value, so the mutex and the condition variable live on as long as the
  // abandoned check needs them, even after the test has returned.
  services.ftp_check = [gate](const std::string&, const NodeSpec&,
                              std::any&) -> std::expected<FtpReadyFiles, std::string> {
    std::unique_lock lock(gate->m);
    gate->entered = true;
    gate->cv.notify_all();
    // Waiting gives up the mutex, so the test can lock it, see entered and later set release.
    gate->cv.wait(lock, [&] { return gate->release; });
    return FtpReadyFiles{1, {}};
  };
  auto running = std::async(std::launch::async, [&] {
    return run_lane(ftp_lane(Json()), "rl-ftp-hang", stop, {}, {}, services);
  });
  {
    std::unique_lock lock(gate->m);
    // The condition also covers a check that began before the test got here, when the notification
    // has already gone by. The limit of 20 s turns a check that never starts into a failed test.
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(20), [&] { return gate->entered; }));
  }
  stop.cancel();
  auto outcome = running.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->empty());  // the late result starts no session
  {
    std::lock_guard lock(gate->m);
    // Set under the mutex, so that the check cannot test the flag and fall asleep between the
    // change and the notification. Without the release its thread would stay blocked.
    gate->release = true;
  }
  gate->cv.notify_all();
}

}  // namespace
}  // namespace kx
