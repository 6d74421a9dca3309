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
// A test tool: the class tests of the designer compare what panels write with
// what the engine reads. One process answers many plans: a sanitizer build pays
// a fifth of a second for each start.
#include <chrono>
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
#include "nodes/node_dispatch.hpp"

namespace {

using namespace kx;

constexpr auto kNodeTimeLimit = std::chrono::seconds(5);

Json readings_json(const UsedProps::Readings& readings) {
  Json out = Json::object();
  for (const auto& [key, defaults] : readings) out[key] = defaults;
  return out;
}

NodeCall probe_call(const LanePlan& lane, const NodePlan& node, std::shared_ptr<SettingsReading> reading,
                    std::stop_token cancel) {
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
  ctx.lane_abort_state = lane_abort_new();
  ctx.completion_registry = completion_registry_new({}, {node.node_id});
  ctx.cancel = cancel;
  ctx.settings_probe = std::move(reading);
  // Closed inputs: every input port an edge ends on; outputs nobody reads.
  for (const EdgePlan& e : lane.edges) {
    if (e.target_node == node.node_id && !call.inputs.contains(e.target_handle)) {
      auto [sender, receiver] = row_channel(1);
      call.inputs.emplace(e.target_handle, std::move(receiver));
    }
    if (e.source_node == node.node_id && e.source_handle != "catch" && !call.outputs.contains(e.source_handle)) {
      auto [sender, receiver] = row_channel(1);
      call.outputs.emplace(e.source_handle, std::move(sender));
    }
  }
  return call;
}

struct Probed {
  Json answer;
  /** The node did not end within its time limit: its thread may still run. */
  bool outlived = false;
};

Probed probe_node(const LanePlan& lane, const NodePlan& node) {
  auto reading = std::make_shared<SettingsReading>();
  auto stop = std::make_shared<std::stop_source>();
  auto done = std::make_shared<std::promise<NodeOutcome>>();
  std::future<NodeOutcome> outcome = done->get_future();
  std::thread([call = probe_call(lane, node, reading, stop->get_token()), done]() mutable {
    try {
      done->set_value(node_dispatch(std::move(call)));
    } catch (const std::exception& e) {
      done->set_value(std::unexpected(std::string("panic: ") + e.what()));
    }
  }).detach();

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
    const std::set<std::string> only = ids_of(ids_line);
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
        Probed probed = probe_node(lane, node);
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
