// The FTP sink node: collects every input row, then writes them as one file to
// an FTP, FTPS or SFTP server. The "Connection" step probes which candidate
// names exist and picks the final path by write mode (overwrite, append, a new
// numbered name, or error when the file exists); the "Upload" step sends the
// rendered bytes in one transfer, through a temporary name when atomic. Both
// steps retry by the node's retry policy (an upload in append mode never does).
// Ends with one status row, or the input rows passed through. Runs on the
// node's own thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_sink_ftp(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output);

}  // namespace kx
