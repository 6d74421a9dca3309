#include "connect/writes/master_detail_chunk.hpp"

#include <fmt/format.h>

#include "connect/postgres/pg_savepoint.hpp"

namespace kx {

std::expected<std::vector<Row>, std::string> master_detail_tx_chunk(MasterDetailState& state, PgConnection& conn,
                                                                    const std::string& savepoint,
                                                                    std::vector<MasterChunkEntry> entries,
                                                                    const NodeIdentity& node,
                                                                    WriteClock::time_point start,
                                                                    std::stop_token stop) {
  auto store = pg_transaction_key_store(conn, stop);
  auto done = pg_under_savepoint(conn, savepoint, [&]() -> std::expected<std::vector<Row>, std::string> {
    std::vector<Row> out;
    out.reserve(entries.size());
    for (auto& entry : entries) {
      auto row = master_detail_row(state, *store, node, std::move(entry.row), entry.object, start);
      if (!row) return std::unexpected(row.error());
      if (*row) out.push_back(std::move(**row));
    }
    return out;
  });
  if (!done) diag_line(fmt::format("[tx] master-detail {} failed (chunk rolled back)\n", node.node_id));
  return done;
}

}  // namespace kx
