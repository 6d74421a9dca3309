// The report_generator node: every row of its main input becomes one report
// document (HTML page or xlsx workbook), sent on as one row carrying the content,
// its media type and file name. One call per node run, on the node's own thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_report_generator(const NodeContext& ctx, std::optional<RowReceiver> input, RowSender output);

}  // namespace kx
