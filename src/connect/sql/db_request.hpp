// The records that every database writer takes and returns: the connection description,
// the write request with its key conditions, column functions and prepared custom
// statement, and the write result. Plain values; safe to copy between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/json/json.hpp"
#include "engine/values/db_key_condition.hpp"

namespace kx {

struct DbConnectionParams {
  std::string dialect;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> database;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> schema;
  std::optional<std::string> service_name;
  std::optional<std::string> db_server_name;
  std::optional<std::string> charset;
  std::optional<std::string> ssl;
  std::optional<std::uint64_t> connect_timeout;
  std::optional<std::string> odbc_driver;
  std::optional<std::string> dsn;
  std::optional<std::string> connection_string;
  std::optional<std::string> odbc_params;
};

struct DbColumnFunction {
  std::string column;
  std::string expr;  // "$VALUE" stands for the column's bound value
};

// A user statement with "{field}" placeholders in two forms: numbered ("$1" per distinct
// name, PostgreSQL) and question marks (one per occurrence).
struct PreparedCustomSql {
  std::string numbered_sql;
  std::vector<std::string> numbered_fields;
  std::string question_sql;
  std::vector<std::string> question_fields;
};

struct DbWriteRequest {
  DbConnectionParams connection;
  std::string table;
  std::optional<std::string> schema;
  std::string mode;
  std::vector<Json> rows;
  std::optional<std::vector<std::string>> key_fields;
  std::optional<std::vector<DbKeyCondition>> key_conditions;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::vector<std::string>> exclude_columns;
  std::optional<std::vector<DbColumnFunction>> column_functions;
  std::optional<std::string> merge_condition;
  std::optional<std::string> pre_sql;
  std::optional<std::string> post_sql;
  std::size_t batch_size = 0;
  std::string on_constraint_error;
  std::optional<std::string> dead_letter_table;
  std::optional<std::string> returning_column;
  // Set only by the database sink in its custom-query modes; no JSON key.
  std::optional<PreparedCustomSql> custom_sql;
};

struct DbWriteResult {
  std::uint64_t rows_written = 0;
  std::uint64_t rows_skipped = 0;
  std::uint64_t rows_errors = 0;
  std::uint64_t batches = 0;
  std::vector<Json> generated_keys;
  unsigned __int128 elapsed_ms = 0;
};

using WriteClock = std::chrono::steady_clock;

// The five counters with elapsed_ms measured now from `start`.
DbWriteResult write_result_elapsed(std::uint64_t rows_written, std::uint64_t rows_skipped,
                                   std::uint64_t rows_errors, std::uint64_t batches,
                                   std::vector<Json> generated_keys, WriteClock::time_point start);

// {"rows_written":..,"rows_skipped":..,"rows_errors":..,"batches":..,"elapsed_ms":..,"generated_keys":[..]}
Json db_write_result_json(const DbWriteResult& result);

}  // namespace kx
