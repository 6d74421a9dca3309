// The database source's SQLite reader: runs one query with bound values on a pooled
// connection and sends each result row as it is stepped (NULL as Null, integers as
// Int, reals as Float, text as String, blobs through bytes_to_text_value). The
// first-row time-out and the node's stop interrupt the statement.
#pragma once

#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "connect/pools/db_pools.hpp"
#include "nodes/db/source_db_reading.hpp"

namespace kx {

std::expected<NodeStats, std::string> read_rows_sqlite(SqlitePool& pool, const std::string& sql,
                                                       const std::vector<Value>& binds, SourceReadRun& run);

// The result columns of the query with their declared types ("" for an expression).
std::expected<std::vector<DescribedColumn>, std::string> describe_sqlite(SqlitePool& pool, const std::string& sql,
                                                                         std::stop_token stop);

}  // namespace kx
