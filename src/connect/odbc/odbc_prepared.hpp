// The prepared statements of one ODBC write (or one lookup): each distinct SQL text is
// prepared once on the write's connection and reused for every row with the same text;
// the cache frees them when it is dropped. On it: executing with parameters (the
// affected-row count), the existence test, the first cell of the first row as text, the
// INSERT of a row, and the one-value lookup of the master-detail writers. Blocking; the
// connection is used by nothing else meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "connect/odbc/odbc_params.hpp"
#include "connect/odbc/odbc_statement.hpp"
#include "connect/sql/row_statements.hpp"

namespace kx {

class OdbcStatementCache {
public:
  explicit OdbcStatementCache(OdbcConnection& conn) : conn_(conn) {}
  OdbcConnection& connection() { return conn_; }
  // Statements prepared so far.
  std::size_t prepared() const { return statements_.size(); }
  std::expected<SQLHSTMT, std::string> prepare(const std::string& sql);
  // The statement being executed, cancelled by `cancel` from any thread.
  void running(SQLHSTMT stmt) { running_.store(stmt); }
  void cancel();

private:
  OdbcConnection& conn_;
  std::atomic<SQLHSTMT> running_{SQL_NULL_HSTMT};
  std::unordered_map<std::string, OdbcStatement> statements_;
};

// The prepared statement of `sql`; a failed preparation stores nothing.
std::expected<SQLHSTMT, std::string> odbc_prepare_cached(OdbcStatementCache& cache, const std::string& sql);
// Executes with `params` (a result set is closed); the affected-row count when the
// driver reports one.
std::expected<std::optional<std::int64_t>, std::string> odbc_exec_prepared(OdbcStatementCache& cache,
                                                                           const std::string& sql,
                                                                           std::vector<OdbcParam> params);
// A text output parameter of 128 bytes, NULL before the call.
struct OdbcOutputText {
  SQLCHAR buffer[128] = {0};
  SQLLEN indicator = SQL_NULL_DATA;
};
// As odbc_exec_prepared, with `out` bound after `params` as the last parameter.
std::expected<void, std::string> odbc_exec_prepared_output(OdbcStatementCache& cache, const std::string& sql,
                                                           std::vector<OdbcParam> params, OdbcOutputText& out);
// True when the statement gives at least one row.
std::expected<bool, std::string> odbc_row_exists(OdbcStatementCache& cache, const std::string& sql,
                                                 std::vector<OdbcParam> params);
// The first column of the first row as text, trimmed; none for no row or NULL.
std::expected<std::optional<std::string>, std::string> odbc_query_scalar(OdbcStatementCache& cache,
                                                                         const std::string& sql,
                                                                         std::vector<OdbcParam> params);
// The statement's JSON values as parameters, in placeholder order.
std::vector<OdbcParam> odbc_statement_params(const RowStatement& statement);
// "INSERT INTO {table} ({columns}) VALUES ({expressions})" for the row's entries.
std::expected<std::optional<std::int64_t>, std::string> odbc_insert_row(OdbcStatementCache& cache,
                                                                        const WriteShape& shape,
                                                                        const std::vector<RowEntry>& row);
// One value by a query with JSON parameters: none for no row or NULL, a whole number
// as a JSON number, other text as a JSON string; "identity map lookup failed: {}".
std::expected<std::optional<Json>, std::string> odbc_lookup_value(OdbcConnection& conn, const std::string& sql,
                                                                  const std::vector<Json>& params);

}  // namespace kx
