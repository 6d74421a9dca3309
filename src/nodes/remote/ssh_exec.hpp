// The SSH command node: runs its command template on a remote host once (for
// the first input row, or an empty row) or once per input row, each run on a
// fresh connection whose host key must be in known_hosts. Placeholders are
// filled from the row and the lane variables, each value written for the quoting
// context of its placeholder in the remote (POSIX) shell. Each run's rows start with ssh_host, ssh_user, ssh_command,
// ssh_exit_code and ssh_duration_ms, then the fields of the output mode
// ("summary", "json", "jsonl", else lines). timeoutSec bounds each run
// ("SSH: timeout after {}s"); a lane stop ends the wait. Failed runs and
// non-zero exits fail the node under onError "stop". Runs on the node's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// A copy of `input` with the five ssh_ fields set (row_set).
Row ssh_result_row(const Row& input, const std::string& host, const std::string& user, const std::string& command,
                   std::int32_t exit_code, std::uint64_t duration_ms);

NodeOutcome run_ssh_exec(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output);

}  // namespace kx
