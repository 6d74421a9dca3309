// What every database command does before it talks to a database: the connection
// description with its "${NAME}" secret references expanded, an SQLite description
// without a database file refused (it would open a throw-away database), and the
// address from `db_params_url` (a URL, or an ODBC connection string). Also the
// one-connection pool of a command on the native dialects (idle 600 s, lifetime
// 1800 s, tested before hand-out) with its "PostgreSQL connection failed: {}" texts.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "connect/pools/db_pools.hpp"
#include "connect/sql/db_request.hpp"

namespace kx {

struct DbCommandAddress {
  DbConnectionParams params;  // secrets expanded
  std::string address;
};

std::expected<DbCommandAddress, std::string> db_command_address(const DbConnectionParams& params);

bool is_odbc_dialect(std::string_view dialect);
// "PostgreSQL", "MySQL", "SQLite"; the dialect text itself otherwise.
std::string_view dialect_label(std::string_view dialect);

// A native pool of one connection, opened at once within `acquire_seconds` (at least 1).
std::expected<PoolHandle, std::string> open_command_pool(const std::string& dialect, const std::string& url,
                                                         std::uint64_t acquire_seconds);

// Closes the pool of any dialect and waits until its connection is closed.
void close_command_pool(const PoolHandle& pool);

}  // namespace kx
