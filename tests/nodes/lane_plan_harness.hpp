// Runs one lane through the lane executor and the engine's dispatcher with rows
// fed in and taken out through bridges that the test plays: a feed is a
// `bridge_in` node whose rows the test sends, a collector a `bridge_out` node whose
// rows the test gathers. Feeding and gathering run on threads of their own, so
// flows larger than a channel do not block the lane.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/exec/lane_executor.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"
#include "engine/values/value_text.hpp"

namespace kx::test {

struct LaneRun {
  std::string run_id;
  LaneOutcome outcome;
  std::map<std::string, std::vector<Row>> collected;  // by collector node id
  std::map<std::string, NodeStats> completed;          // NodeCompleted stats by node id
  std::map<std::string, std::map<std::string, std::uint64_t>> output_stats;  // NodeOutputStats by node id
  std::map<std::string, std::vector<std::string>> logs;  // NodeLog messages by node id, in order

  const std::vector<Row>& rows(const std::string& collector) const {
    static const std::vector<Row> none;
    auto it = collected.find(collector);
    return it == collected.end() ? none : it->second;
  }
};

class LaneBuilder {
public:
  explicit LaneBuilder(std::string topic) : topic_(std::move(topic)) { lane_.lane_id = "lane-" + topic_; }

  LaneBuilder& feed(const std::string& id, std::vector<Row> rows) {
    node(id, "bridge_in", Json{{"bridge_id", id}});
    feeds_.emplace(id, std::move(rows));
    return *this;
  }
  LaneBuilder& collect(const std::string& id) {
    node(id, "bridge_out", Json{{"bridge_id", id}});
    collectors_.push_back(id);
    return *this;
  }
  // A node with its panel settings `props` and its plan and envelope `config`.
  LaneBuilder& node(const std::string& id, const std::string& type, Json config = Json::object(),
                    Json props = Json::object()) {
    Json spec{{"props", std::move(props)}};
    if (!config.is_null() && !(config.is_object() && config.empty())) spec["config"] = config;
    lane_.nodes.push_back(NodePlan{id, type, id, std::move(config), std::move(spec)});
    return *this;
  }
  // Sets `key` of a node's settings envelope (a connection resource, its id).
  LaneBuilder& envelope(const std::string& id, const std::string& key, Json value) {
    for (NodePlan& n : lane_.nodes)
      if (n.node_id == id) n.spec[key] = std::move(value);
    return *this;
  }
  // Connects a node to a connection resource: the resource and its id in the envelope.
  LaneBuilder& connection(const std::string& id, Json resource, const std::string& resource_id = "res") {
    envelope(id, "resource", std::move(resource));
    return envelope(id, "resourceId", resource_id);
  }
  LaneBuilder& edge(const std::string& from, const std::string& to, const std::string& from_handle = "output",
                    const std::string& to_handle = "input") {
    lane_.edges.push_back(EdgePlan{from + ":" + from_handle + "-" + to + ":" + to_handle, from, from_handle, to,
                                   to_handle});
    return *this;
  }
  // A lane variable, as the plan's lane carries the shared and lane variables of a run.
  LaneBuilder& variable(const std::string& name, Value value) {
    lane_.variables.insert_or_assign(name, std::move(value));
    return *this;
  }
  LaneBuilder& transaction(TransactionPlan transaction) {
    lane_.transactions.push_back(std::move(transaction));
    return *this;
  }
  LaneBuilder& dataset(const std::string& name, const std::string& node_id) {
    lane_.datasets.push_back(DatasetPlan{name, node_id});
    return *this;
  }

  // Runs the nodes through `dispatch` instead of the engine's dispatcher.
  LaneBuilder& dispatcher(NodeDispatcher dispatch) {
    dispatch_ = std::move(dispatch);
    return *this;
  }

  // Runs the lane; one still running after `limit` is stopped, so a lane that would
  // wait forever fails the test on its outcome instead of hanging it.
  LaneRun run_or_stop_after(std::chrono::seconds limit) {
    StopSignal done;
    StopSignal stop;
    std::thread guard([&] {
      if (!done.wait_for(limit)) stop.cancel();
    });
    LaneRun result = run(stop);
    done.cancel();
    guard.join();
    return result;
  }

  LaneRun run(StopSignal stop = StopSignal()) {
    std::vector<BridgePlan> bridges;
    for (const auto& [id, rows] : feeds_) bridges.push_back(BridgePlan{id, "outside", "src", lane_.lane_id, id});
    for (const std::string& id : collectors_) bridges.push_back(BridgePlan{id, lane_.lane_id, id, "outside", "dst"});
    auto [senders, receivers] = bridge_channels_new(bridges);
    BridgeSenders lane_senders;
    BridgeReceivers lane_receivers;
    std::vector<std::thread> threads;
    LaneRun result;
    result.run_id = unique_run_id(topic_);
    for (auto& [id, rows] : feeds_) {
      lane_receivers.emplace(id, std::move(receivers.at(id)));
      threads.emplace_back([end = std::move(senders.at(id)), rows = std::move(rows)]() mutable {
        send_rows(end.rows, std::move(rows));
        end.completion.fire();
        end.rows = RowSender();
      });
    }
    for (const std::string& id : collectors_) {
      lane_senders.emplace(id, std::move(senders.at(id)));
      std::vector<Row>& out = result.collected[id];
      threads.emplace_back([end = std::move(receivers.at(id)), &out]() mutable {
        while (auto row = end.rows.recv()) out.push_back(std::move(*row));
      });
    }
    result.outcome = execute_lane(result.run_id, lane_, std::move(lane_senders), std::move(lane_receivers),
                                  std::move(stop), dispatch_);
    for (std::thread& t : threads) t.join();
    for (const NodeCompleted& e : events_of<NodeCompleted>(result.run_id)) result.completed[e.node_id] = e.stats;
    for (const NodeLog& e : events_of<NodeLog>(result.run_id)) result.logs[e.node_id].push_back(e.message);
    for (const NodeOutputStats& e : events_of<NodeOutputStats>(result.run_id))
      result.output_stats[e.node_id] = std::map<std::string, std::uint64_t>(e.counts.begin(), e.counts.end());
    return result;
  }

private:
  std::string topic_;
  LanePlan lane_;
  std::map<std::string, std::vector<Row>> feeds_;
  std::vector<std::string> collectors_;
  NodeDispatcher dispatch_ = &node_dispatch;
};

// One text per row: the values' texts joined with ",", a Null as "-".
inline std::vector<std::string> row_texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& row : rows) {
    std::string text;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      if (i) text += ",";
      text += is_null(row.values[i]) ? std::string("-") : value_to_text(row.values[i]);
    }
    out.push_back(std::move(text));
  }
  return out;
}

inline std::string column_names(const Row& row) {
  std::string out;
  for (const std::string& c : row.schema->columns) out += (out.empty() ? "" : ",") + c;
  return out;
}

}  // namespace kx::test
