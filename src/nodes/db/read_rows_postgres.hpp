// The database source's PostgreSQL reader: prepares the query with its bound values,
// names the result columns' types from the pool's catalogue cache, then streams the rows
// in single-row mode with binary results (text results when a column has a type the
// binary decoder does not know); rows already received go out together (at most 64)
// before the reader waits on the server again. The first-row
// time-out and the node's stop cancel the query. Runs on the node's own thread.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <vector>

#include "connect/pools/db_pools.hpp"
#include "nodes/db/source_db_reading.hpp"

namespace kx {

std::expected<NodeStats, std::string> read_rows_postgres(PgPool& pool, const std::string& sql,
                                                         const std::vector<Value>& binds, SourceReadRun& run);

// The result columns of the query, described without running it.
std::expected<std::vector<DescribedColumn>, std::string> describe_postgres(PgPool& pool, const std::string& sql,
                                                                           const std::vector<Value>& binds,
                                                                           std::stop_token stop);

}  // namespace kx
