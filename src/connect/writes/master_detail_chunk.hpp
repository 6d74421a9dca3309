// One chunk of master rows inside an open PostgreSQL transaction: "SAVEPOINT {name}", each
// row's key resolved on the transaction's connection (identity map, insert-mode lookup,
// one-row write under the savepoint writer), then "RELEASE SAVEPOINT {name}", or, at the
// first failure, "ROLLBACK TO SAVEPOINT {name}" so none of the chunk's writes stays. The
// caller holds the connection for the whole call and sends the rows only after it.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "connect/writes/master_detail_rows.hpp"
#include "connect/postgres/pg_client.hpp"

namespace kx {

struct MasterChunkEntry {
  Row row;
  Json object;  // the row's write object
};

// The enriched rows in chunk order (refused rows left out), or the chunk's failure text.
std::expected<std::vector<Row>, std::string> master_detail_tx_chunk(MasterDetailState& state, PgConnection& conn,
                                                                    const std::string& savepoint,
                                                                    std::vector<MasterChunkEntry> entries,
                                                                    const NodeIdentity& node,
                                                                    WriteClock::time_point start,
                                                                    std::stop_token stop);

}  // namespace kx
