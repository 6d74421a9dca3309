/*
 * Pulls rows in batches, asks a callback for the write each would make and hands it to the
 * preview's recorder. A callback error ends the loop at once: writes recorded before it stay, and
 * no completion event is emitted.
 */
#include "nodes/record_preview_writes.hpp"

#include <vector>

#include "engine/exec/node_events.hpp"
#include "engine/exec/preview_writes.hpp"

namespace kx {

NodeOutcome record_preview_writes(const NodeContext& ctx, std::optional<RowReceiver> input,
                                  const PreviewWriteOf& write_of) {
  NodeStats stats;
  std::vector<Row> rows;
  while (input && input->recv_many(rows, kRowChannelCapacity, ctx.cancel) > 0) {
    for (const Row& row : rows) {
      // Counted before the callback, so rows it passes over count too.
      ++stats.rows_in;
      auto write = write_of(row);
      if (!write) return std::unexpected(std::move(write.error()));
      if (*write) ctx.preview_writes->record(std::move(**write));
    }
    rows.clear();
  }
  emit_node_completed(ctx.node, stats);
  return stats;
}

Row preview_write_row(std::initializer_list<std::pair<const char*, std::string>> fields) {
  Row row = row_new();
  for (const auto& [name, text] : fields) row_insert(row, name, Value(text));
  return row;
}

}  // namespace kx
