// The row loop of a writing node under a preview (engine/exec/preview_writes.hpp):
// every input row turned into the write the node would make, recorded, nothing
// sent. Runs on the node's thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// The write a row would make; none for a row the node would pass over; the node's
// error text for a row it would fail on.
using PreviewWriteOf = std::function<std::expected<std::optional<Row>, std::string>(const Row& row)>;

// Reads the whole input (none: no row) and ends with the node's statistics (no row
// out), or with the first error of `write_of`.
NodeOutcome record_preview_writes(const NodeContext& ctx, std::optional<RowReceiver> input,
                                  const PreviewWriteOf& write_of);

// A write of named texts, in order.
Row preview_write_row(std::initializer_list<std::pair<const char*, std::string>> fields);

}  // namespace kx
