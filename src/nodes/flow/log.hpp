// The log node: passes every row of its input on unchanged and reports a sample of
// them to the run's log panel, from a template with field placeholders or as the
// row's JSON. Its rows out are the rows sent on its output; without an output, the
// rows it hands to the designer's Log Viewer window when its target shows them there
// ("window", "both_window", "both"). One call per node run, on the node's own thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_log_node(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output);

}  // namespace kx
