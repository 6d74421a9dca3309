// Nodes that read their inputs in an order, or read a whole input before they
// compute, stopped while an input is still open: the node ends with "cancelled" and
// never takes the rows it had as the whole input.
#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"

namespace kx {
namespace ordered_input_stop_test {

using test::text_row;

// The ids run from 0 to count - 1 in order, and a count of zero gives an empty list.
std::vector<Row> numbered_rows(std::int64_t count) {
  std::vector<Row> rows;
  for (std::int64_t k = 0; k < count; ++k) rows.push_back(text_row({{"id", Value(k)}}));
  return rows;
}

// One input of a case: its port and how many rows it gets before the stop. The order of the
// entries matters, because the first one that does not end is the one fed while the node runs.
struct OpenInput {
  std::string port;
  std::int64_t rows;
  bool ends;  // false: its sender stays, so the input is open when the stop comes
};

// The stop is requested only after the node has taken rows from the input that stays open, so the
// cut falls in the middle of a read and not before the node starts.
TEST(OrderedInputStop, CutOffInputIsNeverTakenAsComplete) {
  struct Case {
    const char* what;
    const char* type;
    Json props;
    Json config;
    std::vector<OpenInput> inputs;
    // The whole error text, compared for equality; "j" is the node id given to node_context below.
    const char* error;
  };
  const Json key_join{{"join_type", "left"}, {"leftKey", "id"}, {"rightKey", "id"}};
  const Json zip_fields{{"mode", "zip"}, {"fields", Json::array({{{"name", "id"}, {"from", {{"input_main", "id"}}}}})}};
  // The plan calls its main flow "main" while the rows come in on port input_main; the lookup's
  // input_id "lk" is its port name as well.
  const Json tmap_plan = Json::parse(R"({
    "main_input_id": "main",
    "lookups": [{"input_id": "lk", "label": "Lk", "join_type": "left", "join_pairs": [
      {"src_key_expr": {"kind":"FieldRef","input":"main","field":"id"}, "dst_field": "id"}]}],
    "transforms": [],
    "outputs": [{"output_id": "output", "label": "Out", "fields": [
      {"name":"id","type":"integer","expr":{"kind":"FieldRef","input":"main","field":"id"}}]}],
    "lane_variables": []})");
  const Json count_rows{{"functions", Json::array({{{"fn", "count"}, {"field", ""}, {"alias", "n"}}})}};
  const Json number_rows{{"windows", Json::array({{{"fn", "row_number"}, {"output_field", "n"}}})}};
  // Every case needs at least one input with ends set to false, since the send after the start
  // relies on pushed holding a sender. An input that must be read through first is given as ended:
  // the second join case ends its right side after 10 rows, so the node moves on and is caught on
  // the left.
  const Case cases[] = {
      {"join, stopped while loading the right side", "join", key_join, Json::object(),
       {{"input_right", 1500, false}, {"input_left", 10, false}}, "join j: cancelled"},
      {"join, stopped on the left side", "join", key_join, Json::object(),
       {{"input_right", 10, true}, {"input_left", 2500, false}}, "join j: cancelled"},
      {"cross join, stopped on the left side", "join", Json{{"join_type", "cross"}}, Json::object(),
       {{"input_right", 1, true}, {"input_left", 1500, false}}, "join j: cancelled"},
      {"union concat, stopped on its first flow", "union", Json::object(), Json{{"mode", "concat"}},
       {{"input_main", 1500, false}, {"in2", 5, true}}, "union j: cancelled"},
      {"union zip, stopped on a flow", "union", Json::object(), zip_fields,
       {{"input_main", 1500, false}, {"in2", 1500, false}}, "union j: cancelled"},
      {"TMap, stopped while loading a lookup", "tmap", Json::object(), tmap_plan,
       {{"lk", 1500, false}, {"input_main", 10, true}}, "tmap j: cancelled"},
      {"TMap, stopped on its main flow", "tmap", Json::object(), tmap_plan,
       {{"input_main", 1500, false}, {"lk", 10, true}}, "tmap j: cancelled"},
      {"aggregate, stopped before its input ended", "aggregate", Json::object(), count_rows,
       {{"input", 1500, false}}, "aggregate j: cancelled"},
      {"window, stopped before its input ended", "window", Json::object(), number_rows,
       {{"input", 1500, false}}, "window j: cancelled"},
      {"pivot, stopped before its input ended", "pivot",
       Json{{"pivotField", "id"}, {"valueField", "id"}, {"pivotType", "dynamic"}}, Json::object(),
       {{"input", 1500, false}}, "pivot j: cancelled"},
  };
  for (const Case& c : cases) {
    NodeCall call;
    call.ctx = test::node_context("ordered-stop", "j", c.props, c.config);
    call.ctx.spec["config"] = c.config;
    // Copied now because call is moved into the node's thread; the events are looked up by this id
    // at the end.
    const std::string run_id = call.ctx.node.run_id;
    std::stop_source stop;
    call.ctx.cancel = stop.get_token();
    call.node_type = c.type;
    // Holding the senders here keeps those inputs open. A sender dropped at the end of its loop
    // turn would close the input, and the node would see a normal end of rows.
    std::vector<RowSender> open;
    // The first open input gets its rows through a channel of one row, after the
    // node has started: once they are all sent, the node is reading that input.
    std::optional<std::pair<RowSender, std::int64_t>> pushed;
    for (const OpenInput& in : c.inputs) {
      const bool push = !in.ends && !pushed;
      // The largest list queued before the start has 1500 rows, so 5000 places take it without a
      // reader.
      auto [tx, rx] = row_channel(push ? 1 : 5000);
      if (push) {
        // This is a copy of the sender; the original still goes to open below.
        pushed.emplace(tx, in.rows);
      } else {
        send_rows(tx, numbered_rows(in.rows));
      }
      if (!in.ends) open.push_back(std::move(tx));
      call.inputs.emplace(in.port, std::move(rx));
    }
    // Large enough for the output of each case, so the node cannot be held up on writing, and
    // out_rx lives on so that the output still has a receiver.
    auto [out_tx, out_rx] = row_channel(100000);
    call.outputs.emplace("output", std::move(out_tx));
    NodeOutcome outcome;
    std::thread node([&] { outcome = node_dispatch(std::move(call)); });
    ASSERT_EQ(send_rows(pushed->first, numbered_rows(pushed->second)), SendStatus::Sent) << c.what;
    stop.request_stop();
    // The node's thread writes outcome, so it may be read only after the join.
    node.join();
    EXPECT_FALSE(outcome.has_value()) << c.what;
    if (!outcome) {
      EXPECT_EQ(outcome.error(), c.error) << c.what;
    }
    // A cancelled node must not announce itself as completed either.
    EXPECT_TRUE(test::events_of<NodeCompleted>(run_id).empty()) << c.what;
  }
}

}  // namespace ordered_input_stop_test
}  // namespace kx
