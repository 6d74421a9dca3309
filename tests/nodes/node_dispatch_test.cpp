/*
 * Checks node_dispatch from the outside: a test builds a NodeCall with make_call, wires only the
 * ports its case needs, and compares the returned error text or stats, in some tests also the
 * events published for the run. The ordering of union inputs and the port setup of tmap are
 * checked by calling union_input_order and prepare_tmap_ports directly. The call is moved into the
 * dispatcher, so a test that reads events afterwards copies the run id out first. node_context
 * gives each call a fresh run id, which keeps the event lists of different cases apart.
 */
#include "nodes/node_dispatch.hpp"

#include <set>

#include <gtest/gtest.h>

#include "nodes/port_preparation.hpp"
#include "nodes/node_test_support.hpp"

namespace kx {
namespace node_dispatch_test {

using test::event_names;
using test::node_context;

// Leaves inputs and outputs unconnected; a test adds the ports it needs before the call is moved
// away.
NodeCall make_call(std::string type, NodeContext ctx) {
  NodeCall call;
  call.ctx = std::move(ctx);
  call.node_type = std::move(type);
  return call;
}

// The set drops duplicates, so 48 in both sizes means that no id is listed twice. A new node type
// changes both numbers, and one added at either end also changes the first or last id.
TEST(NodeDispatch, TypeTableHoldsFortyEightDistinctIds) {
  const auto& ids = node_type_ids();
  EXPECT_EQ(ids.size(), 48u);
  EXPECT_EQ(std::set<std::string_view>(ids.begin(), ids.end()).size(), 48u);
  EXPECT_EQ(ids.front(), "source_file");
  EXPECT_EQ(ids.back(), "stop");
}

TEST(NodeDispatch, UnknownTypeIdsFailAfterOneNodeStarted) {
  // Type ids match exactly: other case, a blank before or after, and the empty string are all
  // unknown.
  for (const char* type : {"Log", "LOG", " log", "log ", "source_input", ""}) {
    NodeCall call = make_call(type, node_context("dispatch-unknown", "n1"));
    const std::string run = call.ctx.node.run_id;
    NodeOutcome outcome = node_dispatch(std::move(call));
    ASSERT_FALSE(outcome.has_value()) << type;
    EXPECT_EQ(outcome.error(), std::string("Unsupported node type: ") + type);
    // The start is published even for an unknown type, and the failure itself adds no event; it is
    // reported through the outcome alone.
    EXPECT_EQ(event_names(run), std::vector<std::string>{"NodeStarted"}) << type;
  }
}

TEST(NodeDispatch, KindsWithARequiredInputFailWithTheirMessage) {
  // The messages are written out in full because they cannot be built from the type:
  // transform_fields reports itself as "transform".
  const std::pair<const char*, const char*> cases[] = {
      {"ldap_auth", "ldap_auth n9 requires a connected input"},
      {"http_request", "http_request n9 requires a connected input"},
      {"sink_file", "sink_file n9 requires a connected input"},
      {"sink_ftp", "sink_ftp n9 requires a connected input"},
      {"sink_mqtt", "sink_mqtt n9 requires a connected input"},
      {"sink_http", "sink_http n9 requires a connected input"},
      {"sink_db", "sink_db n9 requires a connected input"},
      {"bridge_out", "bridge_out n9 requires a connected input"},
      {"materialize", "materialize n9 requires a connected input"},
      {"filter", "filter n9 requires a connected input"},
      {"data_quality", "data_quality n9 requires a connected input"},
      {"transform", "transform n9 requires a connected input"},
      {"transform_fields", "transform n9 requires a connected input"},
  };
  for (const auto& [type, message] : cases) {
    NodeCall call = make_call(type, node_context("dispatch-required", "n9"));
    // The sender is moved into the call below, so no copy stays in the test. Only then can rx
    // reach its end once the dispatcher lets go of the call.
    auto [tx, rx] = row_channel();
    call.outputs.emplace("output", std::move(tx));  // an output alone does not count
    const std::string run = call.ctx.node.run_id;
    NodeOutcome outcome = node_dispatch(std::move(call));
    ASSERT_FALSE(outcome.has_value()) << type;
    EXPECT_EQ(outcome.error(), message);
    EXPECT_EQ(event_names(run), std::vector<std::string>{"NodeStarted"}) << type;
    EXPECT_TRUE(rx.at_end()) << type << ": the output is released when the call ends";
  }
}

TEST(NodeDispatch, BridgeNodesWithoutTheirBridgeEndFail) {
  NodeCall out = make_call("bridge_out", node_context("dispatch-bridge", "bo"));
  // An ended input gets bridge_out past its required-input check, so that the missing bridge is
  // what fails. bridge_in below needs no such input to reach the same error.
  out.inputs.emplace("input", test::ended_input({}));
  NodeOutcome a = node_dispatch(std::move(out));
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), "bridge_out bo: bridge_id not found");

  NodeCall in = make_call("bridge_in", node_context("dispatch-bridge", "bi"));
  NodeOutcome b = node_dispatch(std::move(in));
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), "bridge_in bi: bridge_id not found");
}

// A log node without an input is treated as one with an empty flow: it succeeds, with the same
// zero stats in the outcome and in NodeCompleted, and publishes no NodeLog.
TEST(NodeDispatch, LogWithoutInputCompletesAtOnceWithZeros) {
  NodeCall call = make_call("log", node_context("dispatch-log", "lg"));
  auto [tx, rx] = row_channel();
  // The sender is copied here, not moved, so this test still holds one itself and rx would not end
  // with the call.
  call.outputs.emplace("output", tx);
  const std::string run = call.ctx.node.run_id;
  NodeOutcome outcome = node_dispatch(std::move(call));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, NodeStats{});
  EXPECT_EQ(event_names(run), (std::vector<std::string>{"NodeStarted", "NodeCompleted"}));
  EXPECT_EQ(test::events_of<NodeCompleted>(run).at(0).stats, NodeStats{});
  EXPECT_TRUE(test::events_of<NodeLog>(run).empty());
}

// Each call leaves out one side: the first has an input but no output, the second an output but no
// input, so each message can be tied to its own check.
TEST(NodeDispatch, UnionChecksItsOutputBeforeItsInputs) {
  NodeCall call = make_call("union", node_context("dispatch-union", "u1"));
  call.inputs.emplace("a", test::ended_input({}));
  NodeOutcome no_output = node_dispatch(std::move(call));
  ASSERT_FALSE(no_output.has_value());
  EXPECT_EQ(no_output.error(), "union u1 requires a connected output");

  NodeCall empty = make_call("union", node_context("dispatch-union", "u1"));
  auto [tx, rx] = row_channel();
  empty.outputs.emplace("output", tx);
  NodeOutcome no_flow = node_dispatch(std::move(empty));
  ASSERT_FALSE(no_flow.has_value());
  EXPECT_EQ(no_flow.error(), "union u1: no connected flow");
}

TEST(NodeDispatch, UnionInputOrderPutsMainThenConfiguredThenByName) {
  InputPorts inputs;
  for (const char* name : {"b", "a", "input_main", "c"}) inputs.emplace(name, test::ended_input({}));
  // Of the five entries only c and b count: "missing" has no port, 7 is not an object and the id 3
  // is not a string, and all three are passed over without an error. After input_main come c and b
  // in configured order, which leaves a for the part sorted by name.
  const Json config = Json::parse(R"({"union_inputs":[{"id":"c"},{"id":"missing"},7,{"id":3},{"id":"b"}]})");
  OrderedInputs order = union_input_order(config, inputs);
  std::vector<std::string> names;
  for (const auto& [name, rx] : order) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"input_main", "c", "b", "a"}));
  // The receivers are taken out of the map, so a caller cannot look them up in inputs afterwards.
  EXPECT_TRUE(inputs.empty());

  InputPorts plain;
  for (const char* name : {"z", "b", "a"}) plain.emplace(name, test::ended_input({}));
  std::vector<std::string> by_name;
  // A null configuration is accepted and names no order, so the inputs go by name alone.
  for (const auto& [name, rx] : union_input_order(Json(), plain)) by_name.push_back(name);
  EXPECT_EQ(by_name, (std::vector<std::string>{"a", "b", "z"}));
}

TEST(NodeDispatch, TmapWithoutMainInputFails) {
  NodeCall call = make_call("tmap", node_context("dispatch-tmap", "t1"));
  // A port whose name is an input_id of the lookups is claimed as a lookup, which leaves nothing
  // here to serve as the main input.
  call.ctx.spec["config"] = Json::parse(R"({"lookups":[{"input_id":"lk"}]})");
  call.inputs.emplace("lk", test::ended_input({}));  // a lookup is not a main input
  NodeOutcome outcome = node_dispatch(std::move(call));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "tmap t1 requires a connected main input");
}

TEST(NodeDispatch, TmapLookupNotConnectedReadsAnEndedInput) {
  NodeContext ctx = node_context("dispatch-tmap", "t2");
  ctx.spec["config"] = Json::parse(
      R"({"lookups":[{"input_id":"lk_missing"},{"input_id":"lk"}],"outputs":[{"output_id":"o1"},{"output_id":"o2"}]})");
  InputPorts inputs;
  auto [lk_tx, lk_rx] = row_channel();
  // lk_tx stays open to the end of the test, so this lookup is a live flow with one row queued, in
  // contrast to the unconnected one.
  lk_tx.send(test::text_row({{"k", Value(std::string("x"))}}));
  inputs.emplace("lk", std::move(lk_rx));
  auto [main_tx, main_rx] = row_channel();
  inputs.emplace("input_main", std::move(main_rx));
  OutputPorts outputs;
  auto [o1_tx, o1_rx] = row_channel();
  outputs.emplace("o1", o1_tx);

  auto ports = prepare_tmap_ports(ctx, inputs, outputs);
  ASSERT_TRUE(ports.has_value());
  // Lookups and outputs keep the order and number of the configuration, connected or not, so index
  // 0 is lk_missing and index 1 is lk.
  ASSERT_EQ(ports->lookups.size(), 2u);
  EXPECT_FALSE(ports->lookups[0].recv().has_value());  // ended at once, though nobody closed it
  EXPECT_TRUE(ports->lookups[1].try_recv().has_value());
  ASSERT_EQ(ports->outputs.size(), 2u);
  EXPECT_EQ(ports->outputs[0].send(row_new()), SendStatus::Sent);
  EXPECT_EQ(o1_rx.queued(), 1u);
  EXPECT_EQ(ports->outputs[1].send(row_new()), SendStatus::Sent);  // unconnected: discarded
  // Both the lookup and the main receiver have been taken over by ports.
  EXPECT_TRUE(inputs.empty());
}

TEST(NodeDispatch, TmapWithoutOutputIdsUsesItsMainOutput) {
  // This context has no "config" in its spec, so no output ids are configured.
  NodeContext ctx = node_context("dispatch-tmap", "t3");
  InputPorts inputs;
  inputs.emplace("input", test::ended_input({}));
  OutputPorts outputs;
  auto [tx, rx] = row_channel();
  outputs.emplace("output", tx);
  auto ports = prepare_tmap_ports(ctx, inputs, outputs);
  ASSERT_TRUE(ports.has_value());
  ASSERT_EQ(ports->outputs.size(), 1u);
  ports->outputs[0].send(row_new());
  EXPECT_EQ(rx.queued(), 1u);

  // With nothing connected there is still one output, which discards its rows and reports them as
  // Sent, so code may use outputs[0] in both cases. The second input map is needed because the
  // first call took its receiver.
  OutputPorts none;
  InputPorts in2;
  in2.emplace("input", test::ended_input({}));
  auto discard = prepare_tmap_ports(ctx, in2, none);
  ASSERT_TRUE(discard.has_value());
  ASSERT_EQ(discard->outputs.size(), 1u);
  EXPECT_EQ(discard->outputs[0].send(row_new()), SendStatus::Sent);
}

TEST(NodeDispatch, EngineLaneServicesRunTheDispatcher) {
  LaneServices services = engine_lane_services();
  ASSERT_TRUE(static_cast<bool>(services.dispatch));
  // An unknown type needs no ports and gives an error text that identifies the dispatcher, which
  // is enough to show what the service is bound to.
  NodeCall call = make_call("no_such_kind", node_context("dispatch-services", "n1"));
  NodeOutcome outcome = services.dispatch(std::move(call));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Unsupported node type: no_such_kind");
}

}  // namespace
}  // namespace kx
