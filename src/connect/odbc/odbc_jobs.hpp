// The ODBC work of the desktop's database commands and the sink's table preparation,
// each a blocking call run on the caller's thread: an interactive query and the columns
// of a query on a connection of their own, the primary key of a table (tried as given,
// in upper and in lower case), and the probe that tells whether a table exists.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connect/odbc/odbc_connection.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct InferredColumn {
  std::string name;
  std::string type_name;
  bool nullable = true;
};

struct PrimaryKeyInfo {
  std::string name;
  std::vector<std::string> columns;
};

// Login time-out: `timeout` seconds, 30 without; the query time-out `timeout` when not 0.
// The rows are written in the tagged form (decimals exact).
std::expected<std::vector<Json>, std::string> odbc_job_query(const std::string& conn_string,
                                                             const std::string& dialect, const std::string& sql,
                                                             std::optional<std::uint64_t> timeout,
                                                             std::optional<std::size_t> limit);
std::expected<std::vector<InferredColumn>, std::string> odbc_job_infer_columns(const std::string& conn_string,
                                                                               const std::string& dialect,
                                                                               const std::string& sql);
// None when no spelling of the table has a primary key; a schema "public" counts as none.
std::expected<std::optional<PrimaryKeyInfo>, std::string> odbc_job_primary_keys(
    const std::string& conn_string, const std::string& dialect, const std::string& table,
    const std::optional<std::string>& schema);
// "SELECT 1 FROM {table} WHERE 1 = 0" succeeds.
bool odbc_job_table_exists(OdbcConnection& conn, const std::string& table);

}  // namespace kx
