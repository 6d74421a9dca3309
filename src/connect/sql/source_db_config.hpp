// The database source's settings and the SQL work that needs no connection: the
// statement to run (the query as written, or SELECT * FROM a table with ordering and a
// row window in the dialect's syntax), the parameter values from the input row,
// numbered placeholders for PostgreSQL and the trimmed end of a statement.
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/pools/connection_fields.hpp"
#include "engine/config/db_config.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/row.hpp"

namespace kx {

struct SourceDbConfig {
  DbConnectionFields connection;  // dialect, host, port, database, user, password, ssl, connectTimeout, ODBC
  std::string sql;
  std::string resourceId;
  std::optional<CompiledQuery> queryCompiled;
  std::uint64_t queryTimeout = 0;
  bool pushdownOff = false;
  std::optional<PushdownCfg> pushdown;  // the conditions of the filter that follows, from `config`
  bool queryMode = false;               // `query` is the statement; the table settings are not read
  bool rowWindow = false;               // table mode with a limit or an offset
  std::string tableName;                // table mode: as the statement names it
  std::string orderSuffix;              // table mode: " ORDER BY ..." or empty
};

std::expected<SourceDbConfig, std::string> read_source_db_config(const NodeSpec& spec);

// One value per bind name, taken from the input row by exact column name.
std::expected<std::vector<Value>, std::string> source_db_bind_values(std::string_view node, const CompiledQuery& query,
                                                                     const Row* input);

// "?" -> "$1", "$2", ... for dialects starting with "postgres" (literals included).
std::string numbered_placeholders(std::string_view sql, std::string_view dialect);

// Trailing white space, then ";" characters, then white space again, cut off.
std::string trim_query_end(std::string_view sql);

// A 32-bit float widened through its shortest text, so 0.1f gives 0.1.
double float32_to_float64(float value);

}  // namespace kx
