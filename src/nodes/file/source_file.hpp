// The file source node: reads rows from files named by fixed paths, glob patterns
// or an incoming flow of rows, in any of the supported file formats, and sends
// them on in batches. Reading runs on a worker thread that honours `ctx.cancel`.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"
#include "engine/json/json.hpp"
#include "engine/values/value.hpp"

namespace kx {

NodeOutcome run_source_file(const NodeContext& ctx, std::optional<RowReceiver> input,
                            std::optional<RowSender> output);

// The settings of a file source whose glob matches files, narrowed to the first file
// its run reads (the first match in the run's order), for the designer's probes;
// any other settings as they are (the node reports their faults itself).
Json first_file_spec(Json spec, const Variables& variables);

}  // namespace kx
