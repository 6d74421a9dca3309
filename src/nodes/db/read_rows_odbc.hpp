// The database source's ODBC reader (dialects "oracle", "informix", "odbc"): borrows a
// connection of the resource's pool, runs the query with its bound values and the
// statement's query time-out, fetches the rows in batches and sends each as it is
// built. A stop of the node cancels the statement. A failed read gives its connection
// up instead of pooling it again. Runs on the node's own thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "connect/odbc/odbc_pool.hpp"
#include "nodes/db/source_db_reading.hpp"

namespace kx {

std::expected<NodeStats, std::string> read_rows_odbc(const std::shared_ptr<OdbcPool>& pool, const std::string& sql,
                                                     const std::vector<Value>& binds, SourceReadRun& run);

}  // namespace kx
