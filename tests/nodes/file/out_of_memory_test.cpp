// A failed allocation ends the node that met it with "out of memory while reading
// ..." and fails the run as any failure does: the outputs behind it stay as they
// were and no temporary file is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>

#include "engine/exec/lane_executor.hpp"
#include "nodes/file/file_reading_task.hpp"
#include "nodes/file/file_writer_test_support.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"

namespace kx {
namespace out_of_memory_test {

using test::file_bytes;
using test::lane_node;

TEST(OutOfMemory, AReaderThatCannotAllocateNamesTheFile) {
  test::WriterFolder dir;
  for (const char* format : {"json", "jsonl", "csv", "xml"}) {
    SCOPED_TRACE(format);
    const std::string path = dir.write(std::string("in.") + format, std::string(format) == "xml" ? "<r/>" : "[1]\n");
    FileReadOptions options;
    options.format = format;
    options.json_whole_value = false;
    options.has_header = false;
    ReadWarnings warnings;
    // The allocation that fails is the one the sink makes for the row it takes.
    const RowSink failing = [](Row&&) -> bool { throw std::bad_alloc(); };
    auto read = read_file_with_sink(path, options, kNoRowLimit, failing, warnings);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "out of memory while reading '" + path + "'");
  }
}

TEST(OutOfMemory, ANodeThatCannotAllocateFailsTheRunAndLeavesTheOutput) {
  test::WriterFolder dir;
  std::filesystem::create_directories(dir.path / "out");
  dir.write("out/out.csv", "yesterday\n");
  const std::string run_id = test::unique_run_id("out-of-memory");
  LanePlan lane;
  lane.lane_id = "L1";
  lane.label = "memory";
  lane.nodes = {lane_node("src", "source_file", Json{{"path", dir.write("in.csv", "a\n1\n2\n")}}),
                lane_node("grow", "transform", Json::object()),
                lane_node("out", "sink_file", Json{{"path", dir.file("out/out.csv")}})};
  lane.edges = {EdgePlan{"e1", "src", "output", "grow", "input"}, EdgePlan{"e2", "grow", "output", "out", "input"}};
  // The transform's allocation fails once its first row has come in.
  const NodeDispatcher dispatch = [](NodeCall call) -> NodeOutcome {
    if (call.ctx.node.node_id != "grow") return node_dispatch(std::move(call));
    auto input = call.inputs.find("input");
    (void)input->second.recv(call.ctx.cancel);
    throw std::bad_alloc();
  };
  testing::internal::CaptureStderr();
  const LaneOutcome outcome = execute_lane(run_id, lane, {}, {}, StopSignal{}, dispatch);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(outcome);
  std::vector<std::string> failures;
  for (const NodeFailed& failed : test::events_of<NodeFailed>(run_id)) failures.push_back(failed.node_id + ": " + failed.error);
  EXPECT_NE(std::find(failures.begin(), failures.end(), "grow: transform grow: out of memory while reading its input"),
            failures.end());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path / "out")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"out.csv"});
  EXPECT_EQ(file_bytes(dir.file("out/out.csv")), "yesterday\n");
}

}  // namespace out_of_memory_test
}  // namespace kx
