// The transform node body: each input row gets its computed fields (`transform`
// with `mappings`, `transform_fields` with `fields`) and goes on to the output.
// One call per node run, on the node's own thread; fields that read nothing but
// their row are computed on a few worker threads where that pays, the rows leaving in
// input order.
#pragma once

#include <string_view>

#include "engine/exec/node_context.hpp"
#include "engine/exec/ordered_batch_workers.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// `node_type` is "transform" or "transform_fields"; `output` is the main output
// or discard_output() when none is connected.
NodeOutcome run_transform(const NodeContext& ctx, std::string_view node_type, RowReceiver input,
                          RowSender output);
// With the given choice of workers (the default: up to three by the machine's cores).
NodeOutcome run_transform(const NodeContext& ctx, std::string_view node_type, RowReceiver input, RowSender output,
                          WorkerTuning tuning);

}  // namespace kx
