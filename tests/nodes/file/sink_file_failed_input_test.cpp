// A lane whose source fails while a file sink writes its rows: the sink leaves
// every file as it was before the run (overwrite, append, new names, partitions by
// field and by size), with no temporary file beside them, also when the failure is
// further back than the node feeding it; a run that ends well puts the files in
// place before the post-write command sees them, also behind a filter that waits
// for its first branch's sink before it sends the second, and a file of caught
// errors is written; an abandoned run puts nothing in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <map>
#include <string>

#include "engine/exec/bridge_channel.hpp"
#include "engine/exec/lane_executor.hpp"
#include "nodes/file/file_writer_test_support.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"

namespace kx {
namespace sink_file_failed_input_test {

using test::file_bytes;
using test::lane_node;
using test::WriterFolder;

using Files = std::map<std::string, std::string>;

// Every file of the folder with its bytes.
Files folder_files(const std::filesystem::path& folder) {
  Files files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = file_bytes(entry.path().string());
  return files;
}

LaneOutcome run_lane(LanePlan lane, const std::string& run_id) {
  testing::internal::CaptureStderr();
  LaneOutcome outcome = execute_lane(run_id, std::move(lane), {}, {}, StopSignal{}, NodeDispatcher(node_dispatch));
  testing::internal::GetCapturedStderr();
  return outcome;
}

LaneOutcome run_lane(const std::string& run_id, Json source, Json sink) {
  LanePlan lane;
  lane.lane_id = "L1";
  lane.label = "files";
  lane.nodes = {lane_node("src", "source_file", std::move(source)), lane_node("out", "sink_file", std::move(sink))};
  lane.edges = {EdgePlan{"e1", "src", "output", "out", "input"}};
  return run_lane(std::move(lane), run_id);
}

struct Case {
  const char* name;
  Json sink;  // besides the path
  const char* path;
  Files before;
};

TEST(SinkFileFailedInput, EveryWriteModeLeavesTheFilesAsTheyWere) {
  const Case cases[] = {
      {"overwrite", Json::object(), "out.csv", {{"out.csv", "content,raw\nyesterday,good\n"}}},
      {"append", Json{{"mode", "append"}}, "out.csv", {{"out.csv", "content,raw\nyesterday,good\n"}}},
      {"append to a new file", Json{{"mode", "append"}}, "out.csv", {}},
      {"new name", Json{{"mode", "new"}}, "out.csv", {{"out.csv", "yesterday\n"}}},
      {"by field", Json{{"partition", "field"}, {"partitionField", "raw"}}, "out_${partition}.csv",
       {{"out_a.csv", "yesterday\n"}}},
      {"by size", Json{{"partition", "size"}, {"partitionMaxMb", "0.00001"}}, "part_${partition}.csv",
       {{"part_1.csv", "yesterday\n"}}},
  };
  for (const Case& c : cases) {
    // Fails before its first row, then after its second.
    for (const char* input : {"missing.csv", "rows.jsonl"}) {
      SCOPED_TRACE(std::string(c.name) + " / " + input);
      WriterFolder dir;
      dir.write("rows.jsonl", "{\"id\":1}\n{\"id\":2}\nnot json\n");
      std::filesystem::create_directories(dir.path / "out");
      for (const auto& [name, bytes] : c.before) dir.write("out/" + std::string(name), bytes);
      Json sink = c.sink;
      sink["path"] = dir.file(std::string("out/") + c.path);
      const bool jsonl = std::string(input).ends_with(".jsonl");
      const Json source{{"path", dir.file(input)}, {"format", jsonl ? "jsonl" : "csv"}};

      const LaneOutcome outcome = run_lane(std::string("sink-failed-input-") + input, source, sink);
      ASSERT_FALSE(outcome.has_value());
      EXPECT_NE(outcome.error().find("src"), std::string::npos) << outcome.error();
      EXPECT_EQ(folder_files(dir.path / "out"), c.before);
    }
  }
}

TEST(SinkFileFailedInput, ARunThatEndsWellReplacesTheFileBeforeThePostWriteCommand) {
  WriterFolder dir;
  dir.write("in.csv", "id,name\n1,ada\n2,bob\n");
  std::filesystem::create_directories(dir.path / "out");
  dir.write("out/out.csv", "id,name\n0,yesterday\n");
  const Json sink{{"path", dir.file("out/out.csv")}, {"postCommand", "cp ${file} '" + dir.file("seen.csv") + "'"}};
  const LaneOutcome outcome = run_lane("sink-failed-input-ok", Json{{"path", dir.file("in.csv")}}, sink);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(folder_files(dir.path / "out"), (Files{{"out.csv", "id,name\n1,ada\n2,bob\n"}}));
  EXPECT_EQ(file_bytes(dir.file("seen.csv")), "id,name\n1,ada\n2,bob\n");
}

TEST(SinkFileFailedInput, ASinkBehindAFilterThatWaitsForItWritesItsFile) {
  WriterFolder dir;
  dir.write("in.csv", "id,amount\n1,500\n2,5\n3,700\n");
  const Json conditions = Json::parse(R"({"exec_mode": "ordered_wait", "conditions": [
    {"id": "big", "label": "Big", "mode": "visual", "clauses": [{"field": "amount", "operator": ">", "value": "100"}]},
    {"id": "small", "label": "Small", "mode": "visual", "clauses": [{"field": "amount", "operator": "<=", "value": "100"}]}]})");
  LanePlan lane;
  lane.lane_id = "L1";
  lane.label = "files";
  lane.nodes = {lane_node("src", "source_file", Json{{"path", dir.file("in.csv")}}),
                lane_node("flt", "filter", Json::object(), conditions),
                lane_node("big_out", "sink_file", Json{{"path", dir.file("big.csv")}}),
                lane_node("small_out", "sink_file", Json{{"path", dir.file("small.csv")}})};
  lane.edges = {EdgePlan{"e1", "src", "output", "flt", "input"}, EdgePlan{"e2", "flt", "big", "big_out", "input"},
                EdgePlan{"e3", "flt", "small", "small_out", "input"}};
  const LaneOutcome outcome = run_lane(std::move(lane), "sink-failed-input-ordered");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(file_bytes(dir.file("big.csv")), "id,amount\n1,500\n3,700\n");
  EXPECT_EQ(file_bytes(dir.file("small.csv")), "id,amount\n2,5\n");
}

// The nodes between a failing source and the sink end well, and so does an
// aggregate that turns the rows read so far into totals; the sink still waits for
// the source.
TEST(SinkFileFailedInput, AFailureBehindMiddleNodesLeavesTheFilesAsTheyWere) {
  const Json count = Json::parse(R"({"functions":[{"fn":"count","alias":"n"}]})");
  struct Chain {
    const char* name;
    std::vector<NodePlan> middle;
  } chains[] = {
      {"log", {lane_node("log", "log", Json::object())}},
      {"log and aggregate", {lane_node("log", "log", Json::object()), lane_node("agg", "aggregate", Json::object(), count)}},
  };
  const Case cases[] = {
      {"overwrite", Json::object(), "out.csv", {{"out.csv", "previous good output\n"}}},
      {"append", Json{{"mode", "append"}}, "out.csv", {{"out.csv", "previous good output\n"}}},
      {"new name", Json{{"mode", "new"}}, "out.csv", {{"out.csv", "previous good output\n"}}},
      {"by field", Json{{"partition", "field"}, {"partitionField", "id"}}, "out.csv", {{"out_1.csv", "previous\n"}}},
  };
  for (const Chain& chain : chains) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(chain.name) + " / " + c.name);
      WriterFolder dir;
      dir.write("rows.jsonl", "{\"id\":1}\n{\"id\":2}\nnot json\n");
      std::filesystem::create_directories(dir.path / "out");
      for (const auto& [name, bytes] : c.before) dir.write("out/" + name, bytes);
      Json sink = c.sink;
      sink["path"] = dir.file(std::string("out/") + c.path);
      LanePlan lane;
      lane.lane_id = "L1";
      lane.label = "files";
      lane.nodes.push_back(lane_node("src", "source_file", Json{{"path", dir.file("rows.jsonl")}, {"format", "jsonl"}}));
      std::string from = "src";
      for (const NodePlan& node : chain.middle) {
        lane.nodes.push_back(node);
        lane.edges.push_back(EdgePlan{from + "-" + node.node_id, from, "output", node.node_id, "input"});
        from = node.node_id;
      }
      lane.nodes.push_back(lane_node("out", "sink_file", sink));
      lane.edges.push_back(EdgePlan{from + "-out", from, "output", "out", "input"});
      const std::string run_id = test::unique_run_id("sink-failed-middle");

      const LaneOutcome outcome = run_lane(std::move(lane), run_id);
      ASSERT_FALSE(outcome.has_value());
      EXPECT_TRUE(outcome.error().starts_with("Node node src (src) failed: ")) << outcome.error();
      EXPECT_EQ(folder_files(dir.path / "out"), c.before);
      std::vector<std::string> sink_failures;
      for (const NodeFailed& failed : test::events_of<NodeFailed>(run_id))
        if (failed.node_id == "out") sink_failures.push_back(failed.error);
      EXPECT_EQ(sink_failures, std::vector<std::string>{"sink_file out: the input is incomplete (node src failed): "
                                                        "the files were left as they were"});
    }
  }
}

// What a node's catch port sends is whole however the node ended: the file of
// caught errors is written.
TEST(SinkFileFailedInput, AFileOfCaughtErrorsIsWritten) {
  WriterFolder dir;
  LanePlan lane;
  lane.lane_id = "L1";
  lane.label = "files";
  lane.nodes = {lane_node("src", "source_file", Json{{"path", dir.file("missing.csv")}},
                          Json{{"advanced", {{"onError", "catch"}}}}),
                lane_node("log", "log", Json::object()),
                lane_node("errors", "sink_file", Json{{"path", dir.file("errors.jsonl")}, {"format", "jsonl"}})};
  lane.edges = {EdgePlan{"e1", "src", "output", "log", "input"}, EdgePlan{"e2", "src", "catch", "errors", "input"}};
  const LaneOutcome outcome = run_lane(std::move(lane), "sink-failed-input-catch");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const std::string errors = file_bytes(dir.file("errors.jsonl"));
  EXPECT_NE(errors.find("missing.csv"), std::string::npos) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

// A run abandoned while the sink writes (the designer's Stop, a termination
// signal) cuts the nodes off: the file stays as it was, the temporary file goes.
TEST(SinkFileFailedInput, AnAbandonedRunPutsNothingInPlace) {
  WriterFolder dir;
  dir.write("out.csv", "previous good output\n");
  LanePlan lane;
  lane.lane_id = "L1";
  lane.label = "files";
  lane.nodes = {lane_node("feed", "bridge_in", Json::object(), Json{{"bridge_id", "feed"}}),
                lane_node("out", "sink_file", Json{{"path", dir.file("out.csv")}})};
  lane.nodes[0].config = Json{{"bridge_id", "feed"}};
  lane.edges = {EdgePlan{"e1", "feed", "output", "out", "input"}};
  auto [senders, receivers] = bridge_channels_new({BridgePlan{"feed", "outside", "src", "L1", "feed"}});
  BridgeSendEnd feed = std::move(senders.at("feed"));
  const std::string run_id = test::unique_run_id("sink-abandoned");
  StopSignal stop;
  StopSignal lane_ended;
  std::thread writer([&] {
    // More rows than the sink takes before it first reports progress; the feed stays open.
    for (int i = 0; i < 600; ++i) feed.rows.send(test::make_row({{"id", Value{std::int64_t{i}}}}));
    while (test::events_of<NodeProgress>(run_id).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.abandon();
    // Should the stop not reach the nodes, the input ends well, so the test fails instead of hanging.
    if (lane_ended.wait_for(std::chrono::seconds(30))) return;
    feed.completion.fire();
    feed.rows = RowSender();
  });
  testing::internal::CaptureStderr();
  const LaneOutcome outcome = execute_lane(run_id, std::move(lane), {}, std::move(receivers), stop,
                                           NodeDispatcher(node_dispatch));
  testing::internal::GetCapturedStderr();
  lane_ended.cancel();
  writer.join();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Lane interrupted: the run was stopped");
  std::vector<std::string> interrupted;
  for (const NodeInterrupted& e : test::events_of<NodeInterrupted>(run_id))
    interrupted.push_back(e.node_id + ": " + e.reason);
  std::sort(interrupted.begin(), interrupted.end());
  EXPECT_EQ(interrupted, (std::vector<std::string>{"feed: the run was stopped", "out: the run was stopped"}));
  EXPECT_EQ(folder_files(dir.path), (Files{{"out.csv", "previous good output\n"}}));
}

}  // namespace
}  // namespace kx
