// A lane run end to end through the engine's dispatcher: a CSV file is read,
// split by a filter into two branches and its reject port, one branch gains
// computed fields in a transform node, and three file sinks write CSV and JSON
// Lines files whose contents are checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/exec/lane_executor.hpp"
#include "nodes/file/file_writer_test_support.hpp"
#include "nodes/node_dispatch.hpp"

namespace kx {
namespace file_pipeline_test {

using test::file_bytes;
using test::lane_node;
using test::WriterFolder;

// The id joins source, port and target, as in "flt-big-calc", which keeps the three edges leaving
// the filter apart. The receiving port is fixed to "input".
EdgePlan edge(std::string from, std::string port, std::string to) {
  return EdgePlan{from + "-" + port + "-" + to, from, port, to, "input"};
}

// amount > 100 goes to "big", then country IT to "italy", the rest to "reject".
const char* kConditions = R"({"conditions": [
  {"id": "big", "label": "Big", "mode": "visual",
   "clauses": [{"field": "amount", "operator": ">", "value": "100"}]},
  {"id": "italy", "label": "Italy", "mode": "visual",
   "clauses": [{"field": "country", "operator": "==", "value": "IT"}]}]})";

// doubled = amount * 2; tag = "big-" followed by the id.
const char* kFields = R"({"mode": "add", "fields": [
  {"name": "doubled", "expr": {"kind": "BinaryOp", "op": "MUL",
    "left": {"kind": "DirectFieldRef", "field": "amount"}, "right": {"kind": "Literal", "value": 2}}},
  {"name": "tag", "expr": {"kind": "BinaryOp", "op": "CONCAT",
    "left": {"kind": "Literal", "value": "big-"}, "right": {"kind": "DirectFieldRef", "field": "id"}}}]})";

TEST(FilePipeline, CsvThroughFilterAndTransformIntoCsvAndJsonLines) {
  WriterFolder dir;
  // Six records on seven lines after the header. They hold what splitting at commas or line ends
  // would break: a quoted comma in order 1, doubled quotes in 3, an empty last field in 4 and a
  // line break inside quotes in 5.
  const std::string input = dir.write("orders.csv",
                                      "id,country,amount,note\n"
                                      "1,IT,150,\"first, big\"\n"
                                      "2,IT,50,small\n"
                                      "3,FR,10,\"said \"\"no\"\"\"\n"
                                      "4,DE,300,\n"
                                      "5,IT,5,\"two\nlines\"\n"
                                      "6,FR,99,x\n");
  // Because id and amount are declared as integers, the JSON Lines file shows them without quotes.
  const Json fields = Json::parse(R"([{"name":"id","type":"integer"},{"name":"country","type":"string"},
                                      {"name":"amount","type":"integer"},{"name":"note","type":"string"}])");
  LanePlan lane;
  lane.lane_id = "L1";
  lane.label = "files";
  lane.nodes = {
      lane_node("src", "source_file", Json{{"format", "csv"}, {"path", input}, {"fields", fields}}),
      lane_node("flt", "filter", Json::object(), Json::parse(kConditions)),
      lane_node("calc", "transform", Json::object(), Json::parse(kFields)),
      lane_node("big_out", "sink_file",
                Json{{"path", dir.file("out/big.csv")},
                     {"fileColumns", R"([{"sourceField":"tag"},{"sourceField":"doubled"},{"sourceField":"note"}])"}}),
      lane_node("italy_out", "sink_file", Json{{"path", dir.file("out/italy.jsonl")}, {"format", "jsonl"}}),
      lane_node("reject_out", "sink_file",
                Json{{"path", dir.file("out/reject.csv")}, {"delimiter", ";"}, {"writeHeader", "false"}}),
  };
  // The filter's output ports are the ids of its conditions, "big" and "italy", plus "reject" for
  // rows that meet neither.
  lane.edges = {edge("src", "output", "flt"), edge("flt", "big", "calc"), edge("calc", "output", "big_out"),
                edge("flt", "italy", "italy_out"), edge("flt", "reject", "reject_out")};

  // The capture has to end before the first ASSERT, which would leave the test with stderr still
  // redirected. The captured text is shown only if the run fails.
  testing::internal::CaptureStderr();
  // The plan is moved into the run, so the checks below use the outcome and the written files, not
  // `lane`.
  const LaneOutcome outcome =
      execute_lane("run-file-pipeline", std::move(lane), {}, {}, StopSignal{}, NodeDispatcher(node_dispatch));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome.has_value()) << outcome.error() << "\n" << err;

  // fileColumns both selects and orders the columns: two computed fields come first, and country,
  // id and amount are left out. Order 1 gives 150 * 2 = 300, and order 4 ends in a comma because
  // its note has no text.
  EXPECT_EQ(file_bytes(dir.file("out/big.csv")), "tag,doubled,note\nbig-1,300,\"first, big\"\nbig-4,600,\n");
  // Order 1 is from IT as well, but the "big" condition stands first and takes it, leaving 2 and
  // 5. Keys come in alphabetical order, not column order, and the line break in the note is
  // escaped so that a record stays on one line.
  EXPECT_EQ(file_bytes(dir.file("out/italy.jsonl")),
            "{\"amount\":50,\"country\":\"IT\",\"id\":2,\"note\":\"small\"}\n"
            "{\"amount\":5,\"country\":\"IT\",\"id\":5,\"note\":\"two\\nlines\"}\n");
  // There is no header because writeHeader is "false", given as text. Only the note containing
  // quotes is quoted.
  EXPECT_EQ(file_bytes(dir.file("out/reject.csv")), "3;FR;10;\"said \"\"no\"\"\"\n6;FR;99;x\n");

  // The six rows read split into two each for big, italy and reject, so none is lost or sent down
  // two branches.
  EXPECT_EQ(outcome->at("src").rows_out, 6u);
  EXPECT_EQ(outcome->at("flt").rows_rejected, 2u);
  EXPECT_EQ(outcome->at("big_out").rows_in, 2u);
  EXPECT_EQ(outcome->at("italy_out").rows_out, 2u);
  EXPECT_EQ(outcome->at("reject_out").rows_out, 2u);
}

}  // namespace
}  // namespace kx
