// settings_probe: reads requests from standard input, each two lines: the ids of
// the nodes to probe (separated by spaces; an empty line probes every node), then
// a plan (JSON on one line). Runs each node named alone, through the engine's
// dispatcher, up to the end of its settings reading. Inputs are closed, outputs
// unread, nothing is opened. Answers each request with one line of JSON: per node
// whether the body reached the end of its settings reading, the refusal its start
// gave, and the props keys (with the defaults applied), top-level config keys and
// resource keys it read (up to its refusal, for one refused before that end). After an answer in which a node outlived its time limit
// (marked "ends": true) the probe ends, as that node may still hold its thread.
//
// A run request has "run" before the ids and a third line: a JSON object giving, per
// node id, the rows of its input ports ({"node": {"input": [{...}, ...]}}, or
// {"node": {"catch": "node_errors"}} for the error rows a lane hands its error
// handler). Each node
// named then runs alone to its end on those rows, with what its settings name
// opened as in a run (no Materialize dataset is published: readers of one fail at
// once). Its answer gives per node the outcome and, per output port an edge leaves
// it by, the rows it emitted there and their fields (see probe_rows.hpp).
//
// A test tool: the class tests of the designer compare what panels write with
// what the engine reads. One process answers many plans: a sanitizer build pays
// a fifth of a second for each start.
#include <chrono>
#include <map>
#include <cstdio>
#include <future>
#include <iostream>
#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "engine/exec/advanced_settings.hpp"
#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/lane_abort.hpp"
#include "engine/exec/lane_datasets.hpp"
#include "engine/exec/resource_pools.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "engine/exec/tx_registry.hpp"
#include "engine/json/json.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/plan/plan.hpp"
#include "engine/rows/row_json.hpp"
#include "nodes/file/materialize.hpp"
#include "nodes/node_dispatch.hpp"
#include "tools/probe_rows.hpp"

namespace {

using namespace kx;

constexpr auto kNodeTimeLimit = std::chrono::seconds(5);

Json readings_json(const UsedProps::Readings& readings) {
  Json out = Json::object();
  for (const auto& [key, defaults] : readings) out[key] = defaults;
  return out;
}

// The rows a run request gives a node, by input port; null for a settings request.
using PortInputs = std::map<std::string, std::vector<Row>>;

// The receivers of a run request's outputs, by port.
using PortOutputs = std::map<std::string, RowReceiver>;

NodeCall probe_call(const LanePlan& lane, const NodePlan& node, std::shared_ptr<SettingsReading> reading,
                    std::stop_token cancel, const PortInputs* inputs = nullptr, PortOutputs* outputs = nullptr) {
  NodeCall call;
  call.node_type = node.node_type;
  NodeContext& ctx = call.ctx;
  ctx.node.run_id = "settings_probe";
  ctx.node.lane_id = lane.lane_id;
  ctx.node.node_id = node.node_id;
  ctx.node.label = node.label;
  ctx.config = node.config;
  ctx.spec = node.spec;
  ctx.variables = lane.variables;
  std::vector<NodePlan> alone{node};
  ctx.pools = resource_pool_registry_new(lane_connection_table(alone));
  ctx.transactions = tx_registry_new(tx_group_seeds(lane.transactions, alone), "settings_probe");
  std::vector<std::string> datasets;
  for (const DatasetPlan& d : lane.datasets) datasets.push_back(d.name);
  ctx.datasets = dataset_registry_new(datasets);
  if (inputs) {
    // Nothing publishes a dataset the node reads: it fails at once instead of waiting.
    const std::string own = node.node_type == "materialize" ? materialize_dataset_name(node.spec) : "";
    for (const std::string& name : datasets)
      if (name != own) ctx.datasets->fail(name, "settings probe: no Materialize runs beside the node");
  }
  ctx.lane_abort_state = lane_abort_new();
  ctx.completion_registry = completion_registry_new({}, {node.node_id});
  ctx.cancel = cancel;
  ctx.settings_probe = std::move(reading);
  // Inputs: every input port an edge ends on (and, in a run, every port given rows),
  // closed after the rows given; outputs nobody reads, or, in a run, read by the caller.
  auto add_input = [&](const std::string& port) {
    if (call.inputs.contains(port)) return;
    std::vector<Row> rows;
    if (inputs) {
      if (auto it = inputs->find(port); it != inputs->end()) rows = it->second;
    }
    auto [sender, receiver] = row_channel(rows.size() + 1);
    for (Row& row : rows) sender.send(std::move(row));
    call.inputs.emplace(port, std::move(receiver));
  };
  if (inputs)
    for (const auto& [port, rows] : *inputs) add_input(port);
  for (const EdgePlan& e : lane.edges) {
    if (e.target_node == node.node_id) add_input(e.target_handle);
    if (e.source_node == node.node_id && e.source_handle != "catch" && !call.outputs.contains(e.source_handle)) {
      auto [sender, receiver] = row_channel(outputs ? kRowChannelCapacity : 1);
      call.outputs.emplace(e.source_handle, std::move(sender));
      if (outputs) outputs->emplace(e.source_handle, std::move(receiver));
    }
  }
  return call;
}

// Runs the node on a detached thread of its own: one that outlives its time limit is
// left behind, and the probe ends after that answer.
std::future<NodeOutcome> dispatch_detached(NodeCall call) {
  auto done = std::make_shared<std::promise<NodeOutcome>>();
  std::future<NodeOutcome> outcome = done->get_future();
  std::thread([call = std::move(call), done]() mutable {
    try {
      done->set_value(node_dispatch(std::move(call)));
    } catch (const std::exception& e) {
      done->set_value(std::unexpected(std::string("panic: ") + e.what()));
    }
  }).detach();
  return outcome;
}

struct Probed {
  Json answer;
  /** The node did not end within its time limit: its thread may still run. */
  bool outlived = false;
};

Probed probe_node(const LanePlan& lane, const NodePlan& node) {
  auto reading = std::make_shared<SettingsReading>();
  auto stop = std::make_shared<std::stop_source>();
  std::future<NodeOutcome> outcome = dispatch_detached(probe_call(lane, node, reading, stop->get_token()));

  Json out = Json::object();
  out["node_id"] = node.node_id;
  out["node_type"] = node.node_type;
  if (outcome.wait_for(kNodeTimeLimit) != std::future_status::ready) {
    stop->request_stop();
    out["boundary"] = false;
    out["refusal"] = "settings probe: the node did not end within its time limit";
    return {std::move(out), true};
  }
  NodeOutcome result = outcome.get();
  out["boundary"] = reading->reached;
  out["refusal"] = result ? Json() : Json(result.error());
  out["props"] = readings_json(reading->props);
  Json config = readings_json(reading->config);
  // The executor reads the advanced settings of every node itself.
  config["advanced"] = Json::array();
  for (std::string_view key : advanced_setting_keys()) config["advanced." + std::string(key)] = Json::array();
  out["config"] = std::move(config);
  out["resource"] = readings_json(reading->resource);
  return {std::move(out)};
}

// Runs the node alone to its end on the rows given, reading every output port.
Probed run_node(const LanePlan& lane, const NodePlan& node, const PortInputs& inputs) {
  auto stop = std::make_shared<std::stop_source>();
  PortOutputs outputs;
  NodeCall call = probe_call(lane, node, nullptr, stop->get_token(), &inputs, &outputs);
  // Each port is read on a thread of its own, so that no full channel holds the node.
  // The threads are detached: after a node that outlived its limit the probe ends.
  std::vector<std::pair<std::string, std::future<std::vector<Row>>>> readers;
  for (auto& [port, receiver] : outputs) {
    auto read = std::make_shared<std::promise<std::vector<Row>>>();
    readers.emplace_back(port, read->get_future());
    std::thread([rx = std::move(receiver), read]() mutable {
      std::vector<Row> rows;
      while (auto row = rx.recv()) rows.push_back(std::move(*row));
      read->set_value(std::move(rows));
    }).detach();
  }
  std::future<NodeOutcome> outcome = dispatch_detached(std::move(call));

  Json out = Json::object();
  out["node_id"] = node.node_id;
  out["node_type"] = node.node_type;
  if (outcome.wait_for(kNodeTimeLimit) != std::future_status::ready) {
    stop->request_stop();
    out["refusal"] = "settings probe: the node did not end within its time limit";
    return {std::move(out), true};
  }
  NodeOutcome result = outcome.get();
  out["refusal"] = result ? Json() : Json(result.error());
  Json ports = Json::object();
  for (auto& [port, rows] : readers) {
    // A sender the node handed on and left running keeps its port open.
    if (rows.wait_for(kNodeTimeLimit) != std::future_status::ready) {
      out["refusal"] = "settings probe: an output of the node stayed open after it ended";
      return {std::move(out), true};
    }
    ports[port] = port_rows_json(rows.get());
  }
  out["ports"] = std::move(ports);
  return {std::move(out)};
}

// The rows a run request's third line gives one node: a list of row objects, or the
// text "node_errors" for the rows a lane's error flow carries (a node's failure and a
// Stop's), as the engine makes them.
PortInputs inputs_of(const Json& request, const std::string& node_id, const std::string& lane_id) {
  PortInputs inputs;
  if (!request.is_object() || !request.contains(node_id) || !request[node_id].is_object()) return inputs;
  for (const auto& [port, rows] : request[node_id].items()) {
    std::vector<Row>& list = inputs[port];
    if (rows.is_array())
      for (const Json& row : rows) list.push_back(row_from_tagged_json_object(row));
    if (rows == "node_errors") {
      list.push_back(node_error_row("probe_node", "filter", "probe failure", {false, false}, lane_id));
      list.push_back(stop_error_row("probe_stop", "probe stop", lane_id));
    }
  }
  return inputs;
}

std::set<std::string> ids_of(std::string_view line) {
  std::set<std::string> ids;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) ids.emplace(line.substr(at, end - at));
    at = end + 1;
  }
  return ids;
}

}  // namespace

int main() {
  std::string ids_line;
  std::string text;
  while (std::getline(std::cin, ids_line) && std::getline(std::cin, text)) {
    const bool run = ids_line.starts_with("run") && (ids_line.size() == 3 || ids_line[3] == ' ');
    const std::set<std::string> only = ids_of(run ? std::string_view(ids_line).substr(3) : std::string_view(ids_line));
    Json rows;
    if (run) {
      std::string rows_line;
      if (!std::getline(std::cin, rows_line)) break;
      rows = Json::parse(rows_line, nullptr, false);
      if (rows.is_discarded()) {
        std::fprintf(stderr, "settings_probe: the rows of a run request are not JSON\n");
        return 2;
      }
    }
    auto plan = parse_plan(text);
    if (!plan) {
      std::fprintf(stderr, "settings_probe: %s\n", plan.error().c_str());
      return 2;
    }
    Json nodes = Json::array();
    bool outlived = false;
    for (const LanePlan& lane : plan->lanes) {
      for (const NodePlan& node : lane.nodes) {
        if (!only.empty() && !only.contains(node.node_id)) continue;
        Probed probed = run ? run_node(lane, node, inputs_of(rows, node.node_id, lane.lane_id)) : probe_node(lane, node);
        outlived = outlived || probed.outlived;
        nodes.push_back(std::move(probed.answer));
      }
    }
    Json out = Json::object();
    out["nodes"] = std::move(nodes);
    if (outlived) out["ends"] = true;
    const std::string written = json_dump(out) + "\n";
    std::fwrite(written.data(), 1, written.size(), stdout);
    std::fflush(stdout);
    if (outlived) break;
  }
  // A node that outlived its time limit may still hold its thread.
  std::_Exit(0);
}
