// What a consuming source (one that deletes, moves, acknowledges or releases what it
// took) asks before it consumes: has every node behind it ended well, so that every
// sink there committed the rows. Called once the source has sent its last row and
// dropped its outputs.
#pragma once

#include "engine/exec/node_context.hpp"

namespace kx {

// Waits for every node downstream of the calling node (however far on) and returns
// true when all ended well; false when one failed, was cut off, or the attempt is
// given up first. Without a completion registry (a node run alone) there is nothing
// behind it: true.
bool downstream_committed(const NodeContext& ctx);

}  // namespace kx
