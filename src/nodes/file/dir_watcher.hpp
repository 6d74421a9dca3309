// The directory watcher node: lists a local folder once (scan), or waits for one
// burst of file-system changes (one-shot watch), or takes the batch its lane's
// listening trigger queued (continuous watch), and emits one row per new file.
// The files it emitted are recorded as processed only when every row reached the
// output and every node downstream finished successfully. Blocking; runs on the
// node's own thread and honours the attempt's cancellation and the run's stop.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_dir_watcher(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output);

}  // namespace kx
