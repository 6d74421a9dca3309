// The transform node body: each input row gets its computed fields (`transform`
// with `mappings`, `transform_fields` with `fields`) and goes on to the output.
// One call per node run, on the node's own thread; fields that read nothing but
// their row are computed on a few worker threads where that pays, the rows leaving in
// input order.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/exec/node_context.hpp"
#include "engine/exec/ordered_batch_workers.hpp"
#include "engine/exec/row_channel.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

// Where the computed fields go: "add" writes only the names a row lacks, "replace"
// every name, "select" a new row of the computed fields alone.
enum class TransformMode : std::uint8_t { Add, Replace, Select };

// The config's "mode": "replace" and "select" exactly; anything else is "add".
TransformMode transform_mode(const NodeSpec& spec);

// `node_type` is "transform" or "transform_fields"; `output` is the main output
// or discard_output() when none is connected.
NodeOutcome run_transform(const NodeContext& ctx, std::string_view node_type, RowReceiver input,
                          RowSender output);
// With the given choice of workers (the default: up to three by the machine's cores).
NodeOutcome run_transform(const NodeContext& ctx, std::string_view node_type, RowReceiver input, RowSender output,
                          WorkerTuning tuning);

}  // namespace kx
