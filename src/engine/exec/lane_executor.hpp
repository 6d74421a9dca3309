// One run of one lane: builds the lane's shared services, joins the nodes' ports
// with row channels, runs one task per node, waits for every task, reports what
// became of each node, ends the lane's transaction groups, closes its connection
// pools and returns the lane's outcome.
//
// Thread safety: `execute_lane` is blocking and owns everything it creates; several
// lanes may run at once on different threads.
#pragma once

#include <expected>
#include <map>
#include <string>

#include "engine/exec/bridge_channel.hpp"
#include "engine/exec/node_context.hpp"
#include "engine/exec/run_event.hpp"
#include "engine/exec/stop_signal.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

// Node id → statistics on success; the lane error on failure.
using LaneOutcome = std::expected<std::map<std::string, NodeStats>, std::string>;

// Blocking: returns when every node task has ended and the lane's transactions and
// pools are finished. Bridge ends are taken out of the maps by the nodes that use them.
LaneOutcome execute_lane(const std::string& run_id, LanePlan lane, BridgeSenders senders, BridgeReceivers receivers,
                         StopSignal stop, const NodeDispatcher& dispatch);

}  // namespace kx
