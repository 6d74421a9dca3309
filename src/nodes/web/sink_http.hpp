// The HTTP sink node: one request per input row (method, URL and body templates
// filled from the row), the answers dropped. A request that fails, also by a final
// status outside 200-299, counts as an error; the sixth error fails the node. With a
// connected output it ends with one summary row. Blocking; runs on the node's thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// Errors a run tolerates; one more fails the node.
inline constexpr std::uint64_t kSinkHttpErrorLimit = 5;

NodeOutcome run_sink_http(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output);

}  // namespace kx
