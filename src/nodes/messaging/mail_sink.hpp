// The mail sink node: takes its whole input, then sends one mail per row (or one
// mail for all rows in "batch" mode) over SMTP with retries, and ends with one
// summary row of its counts. Blocking; runs on the node's own thread and checks the
// stop request between mails and during the pauses between attempts.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_mail_sink(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output);

}  // namespace kx
