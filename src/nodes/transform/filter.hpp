// The filter node: routes each input row to the first (or every) branch whose
// condition holds, rows matching none to the "reject" port.
// One call per node run on the node's own thread; no shared state. Rows of visual
// conditions are judged on worker threads where timing the first rows shows that pays.
#pragma once

#include "engine/exec/node_context.hpp"
#include "engine/exec/ordered_batch_workers.hpp"
#include "engine/exec/ports.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_filter(const NodeContext& ctx, RowReceiver input, OutputPorts outputs);
// With the given choice of workers (the default: up to two by the machine's cores).
NodeOutcome run_filter(const NodeContext& ctx, RowReceiver input, OutputPorts outputs, WorkerTuning tuning);

}  // namespace kx
