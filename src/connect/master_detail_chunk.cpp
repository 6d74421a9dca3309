/*
 * Writes one chunk of entries under a savepoint of a transaction that is already open, so that a
 * failing chunk can be undone alone. Each entry goes through master_detail_row; the first error
 * ends the loop and rolls the chunk back, otherwise the savepoint is released and the collected
 * rows are returned.
 */
#include "connect/master_detail_chunk.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "connect/row_writer.hpp"

namespace kx {

std::expected<std::vector<Row>, std::string> master_detail_tx_chunk(MasterDetailState& state, PgConnection& conn,
                                                                    const std::string& savepoint,
                                                                    std::vector<MasterChunkEntry> entries,
                                                                    const NodeIdentity& node,
                                                                    WriteClock::time_point start,
                                                                    std::stop_token stop) {
  if (auto ok = cancellable(stop, conn, [&] { return conn.exec(fmt::format("SAVEPOINT {}", savepoint)); }); !ok)
    return std::unexpected(fmt::format("SAVEPOINT failed: {}", ok.error()));
  auto store = pg_transaction_key_store(conn, stop);
  std::vector<Row> out;
  out.reserve(entries.size());
  std::optional<std::string> chunk_error;
  for (auto& entry : entries) {
    auto done = master_detail_row(state, *store, node, std::move(entry.row), entry.object, start);
    if (!done) {
      chunk_error = done.error();
      break;
    }
    // A row can succeed and still yield nothing, so the result may be shorter than entries.
    if (*done) out.push_back(std::move(**done));
  }
  const std::string closing =
      (chunk_error ? "ROLLBACK TO SAVEPOINT " : "RELEASE SAVEPOINT ") + savepoint;
  // The closing statement runs even after a stop: the savepoint must not stay open.
  if (auto ok = conn.exec(closing); !ok) {
    std::fprintf(stderr, "[tx] %s failed: %s\n", closing.c_str(), ok.error().c_str());
    // A row's own error is kept over one from the closing statement. A failed RELEASE alone still
    // fails the chunk, and the collected rows are dropped.
    if (!chunk_error) chunk_error = fmt::format("{} failed: {}", closing, ok.error());
  }
  if (chunk_error) {
    std::fprintf(stderr, "[tx] master-detail %s failed (chunk rolled back)\n", node.node_id.c_str());
    return std::unexpected(*chunk_error);
  }
  return out;
}

}  // namespace kx
