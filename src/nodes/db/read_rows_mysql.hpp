// The database source's MySQL reader: prepares the query as a server-side statement,
// binds its values, and fetches the rows unbuffered one at a time, each cell decoded by
// the column's type name (mysql_column_value) and the row sent as soon as it is read.
// The first-row time-out and the node's stop kill the running query. Runs on the
// node's own thread.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <vector>

#include "connect/pools/db_pools.hpp"
#include "nodes/db/source_db_reading.hpp"

namespace kx {

std::expected<NodeStats, std::string> read_rows_mysql(MysqlPool& pool, const std::string& sql,
                                                      const std::vector<Value>& binds, SourceReadRun& run);

// The result columns of the query with their type names, from the prepared statement.
std::expected<std::vector<DescribedColumn>, std::string> describe_mysql(MysqlPool& pool, const std::string& sql,
                                                                        std::stop_token stop);

}  // namespace kx
