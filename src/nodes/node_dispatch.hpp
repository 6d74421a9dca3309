// The node dispatcher: runs one node of a lane by its type id. It announces the
// node, hands the node kind's body exactly the ports that kind takes, and returns
// the body's outcome unchanged. Each call owns its NodeCall and runs on the node's
// own thread; nothing here is shared.
#pragma once

#include <string_view>
#include <vector>

#include "engine/exec/lane_services.hpp"
#include "engine/exec/node_context.hpp"

namespace kx {

// The 48 node type ids, in the order of the engine's list of node kinds.
const std::vector<std::string_view>& node_type_ids();

NodeOutcome node_dispatch(NodeCall call);

// The engine's lane services: the dispatcher above and the real trigger checks.
LaneServices engine_lane_services();

}  // namespace kx
