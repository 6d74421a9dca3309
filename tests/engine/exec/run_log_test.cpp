/*
 * Checks the log files of runs: reporter_start opens a log for a run id, events reach it through
 * event_bus_publish or reporter_forward, and reporter_stop returns once they are on disk. A file
 * is named after its run and holds one JSON object per line. Writing goes on behind the caller, so
 * tests read a file back after the stop. The runs folder comes from environment variables shared
 * by the whole process, which is why the fixture saves them, sets its own folder and puts them
 * back.
 */
#include "engine/exec/run_log.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/exec/event_bus.hpp"

namespace kx {
namespace run_log_test {

namespace fs = std::filesystem;

// Points the runs directory at a fresh folder for one test and restores the environment.
class RunLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name keep the folder apart from those of other tests, also when several
    // test processes run at once. Clearing it first removes what an earlier process with the same
    // id may have left.
    dir_ = fs::temp_directory_path() / ("kx_runlog_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // Saving has to come before the setenv below, which overwrites the first of the three. HOME
    // and USERPROFILE are saved because the fallback test changes them.
    save("KESTREL_RUNS_DIR");
    save("HOME");
    save("USERPROFILE");
    ::setenv("KESTREL_RUNS_DIR", (dir_ / "runs").c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      // A variable that was unset is removed again rather than set to an empty text, so later
      // tests see the state they would have seen without this one.
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    fs::remove_all(dir_);
  }
  void save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    // The value is copied at once, because a later setenv may change the buffer that getenv points
    // to.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  // ordered_json keeps the members in file order. Plain json sorts them by name and would put
  // event before ts, so the check of the first key would fail.
  static std::vector<nlohmann::ordered_json> lines(const fs::path& file) {
    std::vector<nlohmann::ordered_json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::ordered_json::parse(line));
    return out;
  }
  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RunLogTest, RunsDirectoryFallsBackThroughHomeUserprofileAndWorkingFolder) {
  ::unsetenv("KESTREL_RUNS_DIR");
  ::setenv("HOME", "/h", 1);
  // KESTREL_RUNS_DIR is taken as it is, while HOME and USERPROFILE get .kestrel/runs added. Each
  // step below removes the variable that won the step before, which brings the next one into play.
  EXPECT_EQ(runs_directory(), fs::path("/h/.kestrel/runs"));
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", "/u", 1);
  EXPECT_EQ(runs_directory(), fs::path("/u/.kestrel/runs"));
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(runs_directory(), fs::path("./.kestrel/runs"));
  ::setenv("HOME", "/bad\xff", 1);  // not UTF-8: counts as unset
  EXPECT_EQ(runs_directory(), fs::path("./.kestrel/runs"));
  ::setenv("KESTREL_RUNS_DIR", "/x/y", 1);
  EXPECT_EQ(runs_directory(), fs::path("/x/y"));
}

TEST_F(RunLogTest, LogHoldsTheRunsEventsFromStartToFinalEvent) {
  ASSERT_TRUE(reporter_start("run-a").has_value());
  event_bus_publish(RunStarted{"run-a", 1, 5});
  event_bus_publish(NodeLog{"run-a", "l", "n", "N", "info", 0, "he said \"hi\"\n", "panel"});
  event_bus_publish(NodeStarted{"other-run", "l", "n", "N"});  // another run: not in this log
  event_bus_publish(RunCompleted{"run-a", RunStats{"run-a", {}, 3, 1, 0}, 3});
  reporter_stop("run-a");
  EXPECT_FALSE(reporter_has_log("run-a"));
  auto got = lines(dir_ / "runs" / "run-a.ndjson");
  // Four events were published, and the one of other-run is left out.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["event"]["type"], "RunStarted");
  EXPECT_EQ(got[1]["event"]["payload"]["message"], "he said \"hi\"\n");
  EXPECT_EQ(got.back()["event"]["type"], "RunCompleted");
  EXPECT_TRUE(got[0]["ts"].is_number_unsigned());
  EXPECT_EQ(got[0].begin().key(), "ts");
}

// The run task and the runner's main both stop a run's log; the process may end as soon as
// either returns, so each must return only once the whole log is on disk.
TEST_F(RunLogTest, EveryStopperReturnsOnlyWhenTheLogIsWhole) {
  // Long lines handed straight to the log, so that its writer is still behind when the
  // stops begin.
  constexpr std::size_t kEvents = 400;
  // 400 lines of 32 KB make about 13 MB per round, which keeps the writer busy while the stops
  // begin.
  const std::string text(32 * 1024, 'x');
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(reporter_start("run-s").has_value());
    for (std::size_t i = 0; i < kEvents; ++i) reporter_forward(NodeLog{"run-s", "l", "n", "N", "info", 0, text, "panel"});
    reporter_forward(RunCompleted{"run-s", RunStats{"run-s", {}, 3, 1, 0}, 3});
    const fs::path file = dir_ / "runs" / "run-s.ndjson";
    // One place per thread, sized before the threads start, so they can write without a lock.
    std::vector<std::uintmax_t> seen(2);
    std::vector<std::thread> stoppers;
    for (std::size_t t = 0; t < 2; ++t)
      stoppers.emplace_back([&, t] {
        reporter_stop("run-s");
        // The size is read straight after this thread's own stop. A stopper that returned early
        // would see a shorter file than the final size compared below.
        seen[t] = fs::file_size(file);
      });
    for (auto& s : stoppers) s.join();
    std::ifstream in(file);
    std::size_t count = 0;
    std::string line, last;
    while (std::getline(in, line)) ++count, last = line;
    ASSERT_EQ(count, kEvents + 1);
    EXPECT_EQ(nlohmann::json::parse(last)["event"]["type"], "RunCompleted");
    EXPECT_EQ(seen[0], fs::file_size(file)) << "round " << round;
    EXPECT_EQ(seen[1], fs::file_size(file)) << "round " << round;
    EXPECT_FALSE(reporter_has_log("run-s"));
  }
}

TEST_F(RunLogTest, EventsOutsideAnOpenLogReachNoFile) {
  // One event comes before the start and one after the stop: nothing is kept back for a log that
  // isn't open yet, and a closed log isn't opened again.
  event_bus_publish(RunStarted{"run-b", 1, 0});
  ASSERT_TRUE(reporter_start("run-b").has_value());
  reporter_stop("run-b");
  event_bus_publish(RunFailed{"run-b", "late", 1});
  EXPECT_TRUE(lines(dir_ / "runs" / "run-b.ndjson").empty());
}

TEST_F(RunLogTest, SecondStartOfTheSameRunIdEmptiesTheFile) {
  ASSERT_TRUE(reporter_start("run-c").has_value());
  event_bus_publish(RunStarted{"run-c", 1, 0});
  event_bus_publish(RunStarted{"run-c", 1, 0});
  reporter_stop("run-c");
  ASSERT_TRUE(reporter_start("run-c").has_value());
  event_bus_publish(RunFailed{"run-c", "x", 1});
  reporter_stop("run-c");
  auto got = lines(dir_ / "runs" / "run-c.ndjson");
  // If the second start appended, there would be three lines here: two RunStarted and the
  // RunFailed.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["event"]["type"], "RunFailed");
}

TEST_F(RunLogTest, OverlappingRunsKeepTheirOwnLogs) {
  ASSERT_TRUE(reporter_start("first").has_value());
  ASSERT_TRUE(reporter_start("second").has_value());
  event_bus_publish(RunStarted{"first", 1, 0});
  event_bus_publish(RunStarted{"second", 1, 0});
  event_bus_publish(RunCompleted{"first", RunStats{"first", {}, 1, 1, 0}, 1});
  // Stopping one run must leave the other log open, so an event published after this still has to
  // reach the second file.
  reporter_stop("first");
  EXPECT_TRUE(reporter_has_log("second"));
  event_bus_publish(RunFailed{"second", "e", 2});
  reporter_stop("second");
  auto first = lines(dir_ / "runs" / "first.ndjson");
  auto second = lines(dir_ / "runs" / "second.ndjson");
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second.back()["event"]["type"], "RunFailed");
  for (const auto& l : second) EXPECT_EQ(l["event"]["payload"]["run_id"], "second");
}

TEST_F(RunLogTest, RunIdThatCouldLeaveTheRunsFolderGetsNoLog) {
  // The ids cover both kinds of separator, the parent folder, a null byte, a control character and
  // the empty id. The explicit length 5 is needed because a plain literal would end at the null
  // byte.
  for (const std::string& id : std::vector<std::string>{"../escape", "a/b", "a\\b", "..", std::string("nul\0x", 5), "tab\there", ""}) {
    EXPECT_FALSE(run_log_file_name(id).has_value()) << id;
    // A refused name is no error for the caller: the start succeeds and the run just has no log.
    ASSERT_TRUE(reporter_start(id).has_value());
    EXPECT_FALSE(reporter_has_log(id));
  }
  // From the runs folder, ../escape would lead to dir_ itself, so that is where a stray file would
  // turn up.
  EXPECT_FALSE(fs::exists(dir_ / "escape.ndjson"));
  EXPECT_EQ(run_log_file_name("2026-12-17_run.1").value(), "2026-12-17_run.1.ndjson");
}

TEST_F(RunLogTest, MissingRunsFolderIsCreated) {
  ::setenv("KESTREL_RUNS_DIR", (dir_ / "deep" / "er").c_str(), 1);
  // SetUp doesn't create dir_, so the start has to make the whole chain of folders and not just
  // the last one.
  ASSERT_TRUE(reporter_start("run-d").has_value());
  reporter_stop("run-d");
  EXPECT_TRUE(fs::exists(dir_ / "deep" / "er" / "run-d.ndjson"));
}

TEST(RunLogLine, IsTsThenEvent) {
  // The time is passed in, so the whole line can be compared without a clock or a file.
  EXPECT_EQ(run_log_line(12, EdgeFlow{"r", "e", 1}),
            R"({"ts":12,"event":{"type":"EdgeFlow","payload":{"run_id":"r","edge_id":"e","delta":1}}})");
}

}  // namespace
}  // namespace kx
