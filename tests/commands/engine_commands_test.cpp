/*
 * Drives whole plans through the command functions and judges them by the events the runs publish
 * and the files they leave behind. The plan tests build JSON with two small helpers, take the
 * event cursor, start the run, and then poll from that cursor until the run's final event, because
 * a successful start only answers with the run id. Stopping a run, and changing the project folder
 * while one is going, are tested on runs that do not finish by themselves, so the order of calls
 * decides what is proved. Stderr is captured around the runs, and each capture is closed once the
 * run's events are in.
 */
#include "commands/engine_commands.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "commands/command_test_support.hpp"
#include "commands/project_folder.hpp"
#include "support/free_port.hpp"
#include "nodes/file/file_writer_test_support.hpp"

namespace kx {
namespace engine_commands_test {

using test::file_bytes;
using test::poll_until_run_ends;
using test::WriterFolder;

// The config goes in twice, at the top level and inside spec, while props exist only inside spec.
// A transform therefore passes an empty props object and a filled config, and a source or sink
// does the reverse through the default argument.
Json plan_node(std::string id, std::string type, Json props, Json config = Json::object()) {
  return Json{{"node_id", id},
              {"node_type", type},
              {"label", "node " + id},
              {"config", config},
              {"spec", {{"props", std::move(props)}, {"config", config}}}};
}

// The handles are fixed, so these edges join one output to one input. The id comes from the two
// ends: "read" and "total" give "read-total", which stays unique as long as a pair of nodes is
// joined once.
Json plan_edge(const std::string& from, const std::string& to) {
  return Json{{"edge_id", from + "-" + to},
              {"source_node", from},
              {"source_handle", "output"},
              {"target_node", to},
              {"target_handle", "input"}};
}

TEST(EngineRun, CsvPlanRunsToRunCompletedSeenByPolling) {
  WriterFolder dir;
  const std::string input = dir.write("orders.csv", "id,qty,price\n1,2,5\n2,3,7\n");
  const Json fields = Json::parse(R"([{"name":"id","type":"integer"},{"name":"qty","type":"integer"},
                                      {"name":"price","type":"integer"}])");
  const Json totals = Json::parse(R"({"mode": "add", "fields": [{"name": "total", "expr": {"kind": "BinaryOp",
      "op": "MUL", "left": {"kind": "DirectFieldRef", "field": "qty"},
      "right": {"kind": "DirectFieldRef", "field": "price"}}}]})");
  Json lane{{"lane_id", "main"},
            {"label", "Orders"},
            {"variables", Json::object()},
            {"nodes", Json::array({plan_node("read", "source_file", {{"path", input}, {"fields", fields}}),
                                   plan_node("total", "transform", Json::object(), totals),
                                   plan_node("write", "sink_file", {{"path", dir.file("out.csv")}})})},
            {"edges", Json::array({plan_edge("read", "total"), plan_edge("total", "write")})}};
  const std::string plan =
      Json{{"run_id", "cmd-csv"}, {"lanes", Json::array({lane})}, {"bridges", Json::array()}}.dump();

  // Must be taken before the run starts. A cursor taken later could lie past RunStarted, and the
  // check on the first event would then fail.
  const std::uint64_t cursor = test::current_cursor();
  testing::internal::CaptureStderr();
  auto started = cmd::engine_run(plan);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, Json("cmd-csv"));
  // engine_run has only answered with the id at this point. The output may be read once the final
  // event has come, not before.
  auto events = poll_until_run_ends("cmd-csv", cursor);
  testing::internal::GetCapturedStderr();

  // With a single event, front and back would be the same record, so two are needed before both
  // ends are looked at.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().at("type"), "RunStarted");
  EXPECT_EQ(events.front().at("payload").at("lane_count"), 1);
  EXPECT_EQ(events.back().at("type"), "RunCompleted") << events.back().dump();
  EXPECT_EQ(events.back().at("payload").at("stats").at("lanes_ok"), 1);
  // The added column follows the declared ones and is qty times price: 2*5 gives 10 and 3*7 gives
  // 21.
  EXPECT_EQ(file_bytes(dir.file("out.csv")), "id,qty,price,total\n1,2,5,10\n2,3,7,21\n");
}

TEST(EngineRun, AFailedRunLeavesTheLastGoodOutput) {
  WriterFolder dir;
  // The third line is not JSON: the source fails after two rows.
  const std::string input = dir.write("orders.jsonl", "{\"id\":1}\n{\"id\":2}\nnot json\n");
  // This content differs from what the two good rows would produce. Had they reached the file, it
  // would also hold a line with 2, so the comparison below can tell the old output from a partial
  // new one.
  const std::string output = dir.write("out.csv", "id\n1\n");
  Json lane{{"lane_id", "main"},
            {"label", "Orders"},
            {"variables", Json::object()},
            {"nodes", Json::array({plan_node("read", "source_file", {{"path", input}, {"format", "jsonl"}}),
                                   plan_node("write", "sink_file", {{"path", output}})})},
            {"edges", Json::array({plan_edge("read", "write")})}};
  const std::string plan =
      Json{{"run_id", "cmd-failed"}, {"lanes", Json::array({lane})}, {"bridges", Json::array()}}.dump();

  const std::uint64_t cursor = test::current_cursor();
  testing::internal::CaptureStderr();
  // The start succeeds because the plan itself is well formed. The bad input line shows up later,
  // as the run's final event.
  ASSERT_TRUE(cmd::engine_run(plan).has_value());
  auto events = poll_until_run_ends("cmd-failed", cursor);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().at("type"), "RunFailed") << events.back().dump();
  EXPECT_EQ(file_bytes(output), "id\n1\n");
  // The folder holds just the input and the old output, so a temporary file left by the failed
  // sink would be noticed here.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"orders.jsonl", "out.csv"}));
}

TEST(EngineRun, TextThatIsNotAPlanStartsNothing) {
  for (const char* text : {"not json", R"({"run_id": 5, "lanes": [], "bridges": []})",
                           R"({"run_id": "r", "lanes": [], "bridges": []} {})"}) {
    const std::uint64_t cursor = test::current_cursor();
    auto started = cmd::engine_run(text);
    ASSERT_FALSE(started.has_value()) << text;
    EXPECT_TRUE(started.error().starts_with("Invalid plan: ")) << started.error();
    EXPECT_NE(started.error().find(" at line 1 column "), std::string::npos) << started.error();
    // A raw poll wraps its events in records under "event", unlike poll_until_run_ends, whose
    // results are read directly.
    const Json polled = cmd::engine_poll_events(cursor)->at("events");
    for (const Json& record : polled) EXPECT_NE(record.at("event").at("type"), "RunStarted") << text;
  }
}

TEST(StopRun, StopsARunningPlanThenAnswersNotFound) {
  WriterFolder dir;
  const std::uint64_t cursor = test::current_cursor();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(cmd::engine_run(test::watching_plan("cmd-stop", dir.path.string())).has_value());
  // A watching lane does not end by itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Json polled = cmd::engine_poll_events(cursor)->at("events");
  // Proves the run is still going. Without this, the stop below might meet a run that had already
  // ended and the test would say nothing about stopping.
  for (const Json& record : polled) ASSERT_FALSE(test::is_final_event_of(record.at("event"), "cmd-stop"));

  auto stopped = cmd::stop_run("cmd-stop");
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_EQ(*stopped, Json(nullptr));
  // Polling did not move the cursor, which is a local constant, so this reads the run from its
  // beginning again.
  auto events = poll_until_run_ends("cmd-stop", cursor);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().at("type"), "RunCompleted") << events.back().dump();

  // The final event has been seen, so the id no longer names a running plan. In the next test the
  // second stop comes while the run still works, and succeeds.
  auto again = cmd::stop_run("cmd-stop");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "run 'cmd-stop' not found (already finished?)");
}

// The designer's Stop ends a listening input and lets what it took be written; the
// work still going then (here a post-write command) ends only with a second Stop,
// which abandons the run.
TEST(StopRun, ASecondStopAbandonsTheRun) {
  WriterFolder dir;
  const std::string pid_file = (dir.path / "command.pid").string();
  const std::uint16_t port = test::unused_loopback_port();
  Json hook = plan_node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}, {"pollIntervalMs", 20}});
  // The shell writes its own process id first, so the file's existence shows that the command has
  // begun. The sleep of 60 s outlasts the 20 s limit used below, which keeps the run from ending
  // by itself during a wait.
  Json sink = plan_node("out", "sink_file", {{"path", (dir.path / "out.jsonl").string()}, {"format", "jsonl"},
                                             {"postCommand", "echo $$ > '" + pid_file + "'; sleep 60"}});
  Json lane{{"lane_id", "l"}, {"label", "L"}, {"variables", Json::object()}, {"nodes", Json::array({hook, sink})},
            {"edges", Json::array({plan_edge("in", "out")})}};
  const std::string plan = Json{{"run_id", "cmd-stop-twice"}, {"lanes", Json::array({lane})}, {"bridges", Json::array()}}.dump();
  // Waits on the run's state, not on time (20 s at most).
  const auto eventually = [](auto holds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!holds() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The condition is evaluated once more after the loop, so it must still hold then and must
    // bear being repeated. For the POST below this means that at least two orders are sent when it
    // succeeds, hence the search for a row instead of a comparison of the whole file.
    return holds();
  };
  const std::uint64_t cursor = test::current_cursor();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(cmd::engine_run(plan).has_value());
  httplib::Client client("127.0.0.1", port);
  // Retried because the receiver may not be listening yet when engine_run returns; a refused
  // connection gives an empty answer and another try.
  ASSERT_TRUE(eventually([&] {
    auto answer = client.Post("/orders", R"({"order":1})", "application/json");
    return answer && answer->status == 200;
  }));
  ASSERT_TRUE(cmd::stop_run("cmd-stop-twice").has_value());
  // The receiver's input ended with the order: the sink has written it and its command runs.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pid_file); }));
  std::ifstream written(dir.path / "out.jsonl");
  const std::string rows((std::istreambuf_iterator<char>(written)), {});
  EXPECT_NE(rows.find(R"("order":1)"), std::string::npos) << rows;
  ASSERT_TRUE(cmd::stop_run("cmd-stop-twice").has_value());
  auto events = poll_until_run_ends("cmd-stop-twice", cursor);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(events.empty());
  // One stop lets a run end as RunCompleted, as in the test above; abandoning it with a second one
  // ends it as RunFailed.
  EXPECT_EQ(events.back().at("type"), "RunFailed") << events.back().dump();
}

// Restores the process working folder at the end.
struct WorkingFolderGuard {
  std::filesystem::path saved = std::filesystem::current_path();
  ~WorkingFolderGuard() { std::filesystem::current_path(saved); }
};

TEST(ProjectFolder, ChangeDuringARunWaitsForItsEnd) {
  WriterFolder dir;
  // Declared after the temporary folder, so it is destroyed first and the process has left that
  // folder before the folder object goes away.
  WorkingFolderGuard guard;
  std::filesystem::create_directories(dir.path / "first");
  std::filesystem::create_directories(dir.path / "second");
  // current_path reports a path with links resolved. Without canonical, a temporary folder reached
  // through a link would compare unequal.
  const auto first = std::filesystem::canonical(dir.path / "first");
  const auto second = std::filesystem::canonical(dir.path / "second");

  // The plan file is never created: the command needs its parent folder, and answers with that
  // folder.
  auto now = cmd::studio_set_project_file((first / "a.kvplan").string());
  ASSERT_TRUE(now.has_value()) << now.error();
  EXPECT_EQ(*now, Json(first.string()));
  EXPECT_EQ(std::filesystem::current_path(), first);

  const std::uint64_t cursor = test::current_cursor();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(cmd::engine_run(test::watching_plan("cmd-folder", dir.path.string())).has_value());
  // During a run the answer already names the new folder, while the process stays in the first
  // one, where the run's relative paths were started.
  auto held = cmd::studio_set_project_file((second / "b.kvplan").string());
  ASSERT_TRUE(held.has_value()) << held.error();
  EXPECT_EQ(*held, Json(second.string()));
  EXPECT_EQ(std::filesystem::current_path(), first);
  // A missing folder is refused at once, even during a run, and the refusal does not displace the
  // change already waiting, as the last check shows.
  auto refused = cmd::studio_set_project_file((dir.path / "missing" / "c.kvplan").string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "not a folder: " + (dir.path / "missing").string());

  ASSERT_TRUE(cmd::stop_run("cmd-folder").has_value());
  auto events = poll_until_run_ends("cmd-folder", cursor);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(events.empty());
  // No wait comes before this, so the held change has to be in force by the time the final event
  // can be seen.
  EXPECT_EQ(std::filesystem::current_path(), second);
}

TEST(EngineCommands, ValidatePingAndTestBusAnswerTheirTexts) {
  const std::string two_lanes =
      R"({"run_id": "r1", "lanes": [{"lane_id": "a", "label": "A", "nodes": [], "edges": [], "variables": {}},
                                   {"lane_id": "b", "label": "B", "nodes": [], "edges": [], "variables": {}}], "bridges": []})";
  auto valid = cmd::engine_validate_plan(two_lanes);
  ASSERT_TRUE(valid.has_value()) << valid.error();
  EXPECT_EQ(*valid, Json("Valid plan: run_id=r1, 2 lanes, 0 bridges"));
  // Valid JSON, but an array where the plan object is expected.
  auto invalid = cmd::engine_validate_plan("[]");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().starts_with("Invalid plan: ")) << invalid.error();

  const std::string pong = cmd::engine_ping(0)->get<std::string>();
  EXPECT_TRUE(pong.starts_with("pong after ") && pong.ends_with("ms (requested 0ms)")) << pong;
  const std::string parallel = cmd::engine_ping_parallel(7, 60)->get<std::string>();
  ASSERT_TRUE(parallel.starts_with("task #7 completed after ")) << parallel;
  // Takes the last word of the text; stoull reads its leading digits and stops at a unit such as
  // "ms".
  EXPECT_GE(std::stoull(parallel.substr(parallel.rfind(' ') + 1)), 60u);

  const std::uint64_t cursor = test::current_cursor();
  EXPECT_EQ(*cmd::engine_test_bus(0, 0), Json("Test bus started: 0 events every 0ms"));
  auto events = poll_until_run_ends("test_run", cursor);
  // With zero events asked for, the final event is the only one left to publish.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("payload").at("elapsed_ms"), 0);
}

}  // namespace
}  // namespace kx
