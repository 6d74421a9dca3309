// Port wiring of a lane run: the row channels between the nodes' ports, made from
// the lane's edges, and the lane's error flow into its error handler. Every input
// port has one channel (kLaneChannelCapacity) shared by all edges entering it; an output
// port with one edge writes straight into its target's channel, one with several
// edges gets a fan-out task that copies each batch (of at most 64 rows) to every
// target but the last, which gets the batch itself.
//
// Thread safety: the functions build new values; the fan-out tasks run on their
// own threads and touch only their own channel ends.
#pragma once

#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/exec/ports.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

inline constexpr std::size_t kFanOutBatch = 64;
// Room for two lists of kRowChannelCapacity rows: while the receiver works on one list
// the sender queues the next, so neither side sleeps and is woken for every list.
inline constexpr std::size_t kLaneChannelCapacity = 2 * kRowChannelCapacity;

struct LanePorts {
  std::unordered_map<std::string, InputPorts> inputs;    // by node id
  std::unordered_map<std::string, OutputPorts> outputs;  // by node id
  // The fan-out tasks. Each ends by itself when its source port's senders are all
  // gone; keep them until the lane's nodes have ended, since destroying them
  // cancels and joins the tasks.
  std::vector<std::jthread> fan_outs;
  // The spilling buffers in front of the ports of meeting_input_ports; kept and
  // ended as the fan-out tasks are.
  std::vector<std::jthread> buffers;
};

struct ErrorFlowPlan {
  std::string handler;              // first "error_handler" node in plan order
  std::set<std::string> downstream;  // nodes reachable from the handler
  RowSender sender;
  RowReceiver receiver;
};

// `waits` are links that carry no rows but make their target wait for their source
// (a node reading a lane dataset waits for its Materialize); they take part in
// finding meeting_input_ports only.
LanePorts wire_lane_ports(const std::vector<EdgePlan>& edges, const std::vector<EdgePlan>& waits = {});

// The input ports (node id, port name) of the nodes where two paths from one node
// meet again on different ports (or on a port and a wait): every input port of
// such a node. A node that reads one of those ports before the others would hold
// the shared producer back through the port it does not read yet, so each gets a
// spilling buffer.
std::set<std::pair<std::string, std::string>> meeting_input_ports(const std::vector<EdgePlan>& edges,
                                                                  const std::vector<EdgePlan>& waits = {});

// The waits of a lane's dataset readers: from the node that publishes a declared
// dataset to every other node whose "materializeName" names it.
std::vector<EdgePlan> dataset_waits(const std::vector<NodePlan>& nodes, const std::vector<DatasetPlan>& datasets);

std::optional<ErrorFlowPlan> plan_error_flow(const std::vector<NodePlan>& nodes, const std::vector<EdgePlan>& edges);

// Copies every row of `source` to each target in list order; a target whose
// receiver is gone is skipped, the others keep receiving. Ends at end of stream
// or on a stop request.
void fan_out_rows(RowReceiver source, std::vector<RowSender> targets, std::stop_token stop = {});

}  // namespace kx
