// The database source's PostgreSQL reader: sends one query with its bound values in
// single-row mode and sends each row as it arrives, decoded by the column's type
// (integers, floats, booleans, numerics, JSON, dates and times, bytea; anything else
// as text). The first-row time-out and the node's stop cancel the query.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "connect/db_pools.hpp"
#include "engine/nodes/db/source_db_reading.hpp"

namespace kx {

std::expected<NodeStats, std::string> read_rows_postgres(PgPool& pool, const std::string& sql,
                                                         const std::vector<Value>& binds, SourceReadRun& run);

}  // namespace kx
