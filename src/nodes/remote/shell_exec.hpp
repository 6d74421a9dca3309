// The shell command node: runs its command template on this machine through
// /bin/sh once (for the first input row, or a row without fields) or once per
// input row, placeholders filled from the row and the lane variables, each value
// written for the quoting context of its placeholder (command_placeholders.hpp);
// a row whose value cannot stand there is passed over, or fails the node under
// onError "stop". The working folder template is filled without quoting. What the command printed becomes rows by the output mode
// (shell_output_rows.hpp). A failed run or a non-zero exit fails the node under
// onError "stop" and is passed over otherwise. A time limit or a lane stop kills
// the command's process group. Runs on the node's own thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_shell_exec(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output);

}  // namespace kx
