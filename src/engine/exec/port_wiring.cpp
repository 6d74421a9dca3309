/*
 * Turns a lane's edges into channels, plus the tasks that must run between them. Each target port
 * gets one channel, and edges into the same port share its sender. Where inputs of a node trace
 * back to a common source, a spilling buffer is put in front of the port; where a source port has
 * several targets, a fan-out task copies its rows. The tasks are only collected here, as callables
 * taking a stop token, and nothing moves until the caller runs them.
 */
#include "engine/exec/port_wiring.hpp"

#include "engine/exec/spilling_buffer.hpp"

#include <deque>
#include <map>
#include <set>
#include <utility>

namespace kx {
namespace {

using PortKey = std::pair<std::string, std::string>;

}  // namespace

// Finds input ports of nodes where two ports are reached by the same node. With A feeding B, B
// feeding J's "left" and A feeding J's "right", the reach is {A, B} and {A}; A occurs twice, so
// both ports of J are returned. Without a buffer, A could block on one full channel while J waits
// for rows on the other.
std::set<PortKey> meeting_input_ports(const std::vector<EdgePlan>& edges, const std::vector<EdgePlan>& waits) {
  std::map<std::string, std::vector<const EdgePlan*>> into;  // edges and waits by target node
  for (const EdgePlan& e : edges) into[e.target_node].push_back(&e);
  // Waits are told apart by address, so both vectors must stay unchanged while these pointers are
  // in use.
  std::set<const EdgePlan*> is_wait;
  for (const EdgePlan& w : waits) {
    into[w.target_node].push_back(&w);
    is_wait.insert(&w);
  }
  // Every node with a path to `node`, `node`'s own sources included.
  const auto ancestors_of = [&](const std::string& node) {
    // A source is queued only when first seen, which ends the walk even if the edges form a cycle.
    std::set<std::string> seen;
    std::deque<std::string> queue{node};
    while (!queue.empty()) {
      const std::string at = std::move(queue.front());
      queue.pop_front();
      auto it = into.find(at);
      if (it == into.end()) continue;
      for (const EdgePlan* e : it->second)
        if (seen.insert(e->source_node).second) queue.push_back(e->source_node);
    }
    return seen;
  };
  std::map<std::string, std::set<std::string>> ancestors;
  const auto ancestors_cached = [&](const std::string& node) -> const std::set<std::string>& {
    auto it = ancestors.find(node);
    // References handed out earlier stay valid, as adding to a std::map does not move its entries.
    if (it == ancestors.end()) it = ancestors.emplace(node, ancestors_of(node)).first;
    return it->second;
  };
  std::set<PortKey> meeting;
  for (const auto& [node, entering] : into) {
    // Per port: the nodes whose rows reach it.
    std::map<std::string, std::set<std::string>> reach;
    for (const EdgePlan* e : entering) {
      std::set<std::string>& from = reach[e->target_handle];
      from.insert(e->source_node);
      const std::set<std::string>& further = ancestors_cached(e->source_node);
      from.insert(further.begin(), further.end());
    }
    // With a single input port there is no second one to meet, however many edges enter it.
    if (reach.size() < 2) continue;
    std::set<std::string> seen_once;
    bool meets = false;
    for (const auto& [port, from] : reach) {
      for (const std::string& n : from) {
        // Each port's set holds a node once, so a failed insert means that another port has it
        // too.
        if (!seen_once.insert(n).second) meets = true;
      }
    }
    if (!meets) continue;
    // Waits count towards reach but carry no channel, so only the ports of real edges are
    // returned.
    for (const EdgePlan* e : entering)
      if (!is_wait.contains(e)) meeting.emplace(node, e->target_handle);
  }
  return meeting;
}

// Makes a pseudo-edge from a dataset's node to each other node that names the dataset in its
// "materializeName". If A feeds both N and dataset node D, and N names D's dataset, N has one real
// input, but the wait adds a second port reached by A, so the real one gets buffered.
std::vector<EdgePlan> dataset_waits(const std::vector<NodePlan>& nodes, const std::vector<DatasetPlan>& datasets) {
  std::vector<EdgePlan> waits;
  for (const NodePlan& node : nodes) {
    if (!node.spec.is_object()) continue;
    auto props = node.spec.find("props");
    if (props == node.spec.end() || !props->is_object()) continue;
    auto name = props->find("materializeName");
    if (name == props->end() || !name->is_string()) continue;
    for (const DatasetPlan& d : datasets) {
      // The node that supplies the dataset is left out, as it would otherwise wait for itself.
      if (d.name == name->get_ref<const std::string&>() && d.node_id != node.node_id)
        waits.push_back(EdgePlan{"", d.node_id, "dataset", node.node_id, "dataset " + d.name});
    }
  }
  return waits;
}

LanePorts wire_lane_ports(const std::vector<EdgePlan>& edges, const std::vector<EdgePlan>& waits) {
  LanePorts ports;
  const std::set<PortKey> buffered = meeting_input_ports(edges, waits);
  std::map<PortKey, RowSender> target_senders;
  for (const EdgePlan& e : edges) {
    PortKey target{e.target_node, e.target_handle};
    // A later edge into a port already wired reuses its channel; its sender is copied further
    // down.
    if (target_senders.contains(target)) continue;
    auto [sender, receiver] = row_channel(kLaneChannelCapacity);
    ports.inputs[e.target_node].emplace(e.target_handle, std::move(receiver));
    if (buffered.contains(target)) {
      auto [intake, buffer_source] = row_channel(kLaneChannelCapacity);
      ports.buffers.emplace_back([rx = std::move(buffer_source), tx = std::move(sender)](std::stop_token stop) mutable {
        spill_rows(std::move(rx), std::move(tx), stop);
      });
      // Edges now feed the intake, while the sender of the node's own channel belongs to the
      // buffer task: source, intake, spill_rows, then the input port.
      sender = std::move(intake);
    }
    target_senders.emplace(std::move(target), std::move(sender));
  }
  // Source pairs in first-seen order, each with its targets' senders in edge order.
  std::vector<PortKey> source_order;
  std::map<PortKey, std::vector<RowSender>> source_lists;
  for (const EdgePlan& e : edges) {
    PortKey source{e.source_node, e.source_handle};
    auto [it, inserted] = source_lists.try_emplace(source);
    if (inserted) source_order.push_back(source);
    // The lookup cannot fail, because the loop above made a sender for the target of every edge.
    it->second.push_back(target_senders.at(PortKey{e.target_node, e.target_handle}));
  }
  // Lets go of the map's own copies, leaving the senders to the source ports and fan-outs that use
  // them.
  target_senders.clear();
  for (const PortKey& source : source_order) {
    std::vector<RowSender>& list = source_lists.at(source);
    RowSender port;
    // A lone target is sent to directly, which saves a channel and a task.
    if (list.size() == 1) {
      port = std::move(list.front());
    } else {
      auto [sender, receiver] = row_channel(kRowChannelCapacity);
      port = std::move(sender);
      ports.fan_outs.emplace_back([rx = std::move(receiver), targets = std::move(list)](std::stop_token stop) mutable {
        fan_out_rows(std::move(rx), std::move(targets), stop);
      });
    }
    ports.outputs[source.first].insert_or_assign(source.second, std::move(port));
  }
  return ports;
}

// Uses the first "error_handler" node and gives none when there is none. For handler H with edges
// H to A and A to B, downstream is {A, B}; H itself is in it only if edges lead back to it.
std::optional<ErrorFlowPlan> plan_error_flow(const std::vector<NodePlan>& nodes, const std::vector<EdgePlan>& edges) {
  const NodePlan* handler = nullptr;
  for (const NodePlan& n : nodes) {
    if (n.node_type == "error_handler") {
      handler = &n;
      break;
    }
  }
  if (!handler) return std::nullopt;
  ErrorFlowPlan plan;
  plan.handler = handler->node_id;
  std::deque<std::string> queue;
  auto visit = [&](const std::string& from) {
    for (const EdgePlan& e : edges) {
      // The insert doubles as the visited check, so shared paths and cycles are walked once.
      if (e.source_node == from && plan.downstream.insert(e.target_node).second) queue.push_back(e.target_node);
    }
  };
  visit(plan.handler);
  while (!queue.empty()) {
    std::string next = std::move(queue.front());
    queue.pop_front();
    visit(next);
  }
  auto [sender, receiver] = row_channel(kRowChannelCapacity);
  plan.sender = std::move(sender);
  plan.receiver = std::move(receiver);
  return plan;
}

// Runs until the source gives no more rows or a stop is requested. With no targets it still drains
// the source, so the sending side is not held up by a full channel.
void fan_out_rows(RowReceiver source, std::vector<RowSender> targets, std::stop_token stop) {
  std::vector<Row> batch;
  batch.reserve(kFanOutBatch);
  while (source.recv_many(batch, kFanOutBatch, stop) > 0) {
    // Writing i + 1 < size keeps an empty list from wrapping around. The last target is left out
    // because it gets the batch by move, after the others have been served from it.
    for (std::size_t i = 0; i + 1 < targets.size(); ++i) {
      if (targets[i].is_closed()) continue;
      (void)send_rows(targets[i], batch, stop);  // a gone receiver is ignored
    }
    if (!targets.empty()) (void)send_rows(targets.back(), std::move(batch), stop);
    // After the move the vector's contents are unspecified and its storage may be gone, so it is
    // emptied and given its capacity again.
    batch.clear();
    batch.reserve(kFanOutBatch);
    // Send results are ignored above, so a stop that cut a send short is noticed here.
    if (stop.stop_requested()) return;
  }
}

}  // namespace kx
