// A sink node body for benchmark lanes: takes every row of its main input and
// counts it, so a lane's end measures the nodes before it.
#pragma once

#include <optional>
#include <vector>

#include "engine/exec/node_context.hpp"

namespace kx {

inline NodeStats count_input_rows(NodeCall& call) {
  NodeStats stats;
  std::optional<RowReceiver> in = take_main_input(call.inputs);
  std::vector<Row> batch;
  while (in && in->recv_many(batch, kRowChannelCapacity, call.ctx.cancel) > 0) {
    stats.rows_in += batch.size();
    batch.clear();
  }
  return stats;
}

}  // namespace kx
