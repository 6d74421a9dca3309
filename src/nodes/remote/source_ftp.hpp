// The FTP source node: takes the files of an FTP, FTPS or SFTP folder (listed once,
// listed until some appear, or handed over by the lane's FTP listening trigger),
// and emits either one row per listed entry or the rows of each fetched file
// (unpacked, read by the file readers, stamped with where it came from), then
// leaves, moves or deletes each file. Files handed over by the trigger are recorded
// in the node's state file, and only once every downstream node has succeeded.
// Blocking; runs on the node's own thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_source_ftp(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output);

}  // namespace kx
