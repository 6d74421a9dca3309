// The file sink node: writes the rows of its input into local files (one file,
// or one per partition), runs the completion actions once every file is closed,
// and emits either its input rows again or one result row per written file.
// The body runs on the node's own task; blocking waits honour `ctx.cancel`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// Delimited rows (CSV, TSV without a column mapping) are formatted on up to
// `workers` threads once `after_rows` rows were written on the node's own thread,
// which then writes the formatted lines in input order; 0 workers formats every row
// on the node's thread. The bytes, counts and events are the same either way.
struct SinkFileWorkers {
  std::size_t workers = 0;
  std::uint64_t after_rows = 0;
};

// For this machine: none with few cores, and not before a few thousand rows, so a
// short input starts no thread.
SinkFileWorkers default_sink_file_workers();

NodeOutcome run_sink_file(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output);
NodeOutcome run_sink_file(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output,
                          SinkFileWorkers workers);

}  // namespace kx
