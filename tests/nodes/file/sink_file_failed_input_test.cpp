// A lane whose source fails while a file sink writes its rows: the sink leaves
// every file as it was before the run (overwrite, append, new names, partitions by
// field and by size), with no temporary file beside them; a run that ends well
// puts the files in place before the post-write command sees them, also behind a
// filter that waits for its first branch's sink before it sends the second.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine/exec/lane_executor.hpp"
#include "nodes/file/file_writer_test_support.hpp"
#include "nodes/node_dispatch.hpp"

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

}  // namespace
}  // namespace kx
