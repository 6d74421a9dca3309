/*
 * Executes parameterised SQL on statements that are prepared once for a SQL text and then kept in
 * the cache. One helper does the shared part, from finding the statement through binding to
 * execution, and leaves a cursor open; its callers read a count, a row or a cell and close it.
 * Parameters and slots live in the calling function because the driver reads them through their
 * addresses while executing.
 */
#include "connect/odbc/odbc_prepared.hpp"

#include <fmt/format.h>

#include "connect/odbc/odbc_connection_string.hpp"
#include "connect/odbc/odbc_environment.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

// Executes and leaves a result set open for the caller.
std::expected<SQLHSTMT, std::string> run(OdbcStatementCache& cache, const std::string& sql,
                                         std::vector<OdbcParam>& params, std::vector<OdbcParamSlot>& slots,
                                         OdbcOutputText* out = nullptr) {
  auto stmt = odbc_prepare_cached(cache, sql);
  if (!stmt) return stmt;
  // A reused statement may still hold a cursor and the addresses of the previous call's
  // parameters, which are gone by now. Both are cleared before new bindings are made.
  SQLFreeStmt(*stmt, SQL_CLOSE);
  SQLFreeStmt(*stmt, SQL_RESET_PARAMS);
  if (auto ok = odbc_bind_params(*stmt, params, slots); !ok) return std::unexpected(ok.error());
  // The output placeholder comes last: with three inputs it is number 4.
  if (out) {
    out->indicator = SQL_NULL_DATA;
    if (!SQL_SUCCEEDED(SQLBindParameter(*stmt, static_cast<SQLUSMALLINT>(params.size() + 1), SQL_PARAM_OUTPUT,
                                        SQL_C_CHAR, SQL_VARCHAR, sizeof out->buffer, 0, out->buffer,
                                        sizeof out->buffer, &out->indicator)))
      return std::unexpected(odbc_statement_error("ODBC bind", "SQLBindParameter", *stmt));
  }
  // Published only around the execution, so that a cancel from another thread reaches this
  // statement while it runs and finds none afterwards.
  cache.running(*stmt);
  SQLRETURN rc = SQLExecute(*stmt);
  cache.running(SQL_NULL_HSTMT);
  // SQL_NO_DATA is how ODBC reports an UPDATE or DELETE that touched no row, so it counts as
  // success.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return std::unexpected(odbc_statement_error("ODBC execute", "SQLExecute", *stmt));
  return stmt;
}

// Also guards SQLCloseCursor, which is an error when no cursor is open.
bool has_result(SQLHSTMT h) {
  SQLSMALLINT n = 0;
  return SQL_SUCCEEDED(SQLNumResultCols(h, &n)) && n > 0;
}

}  // namespace

std::expected<SQLHSTMT, std::string> OdbcStatementCache::prepare(const std::string& sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) return it->second.raw();
  auto st = odbc_alloc_statement(conn_);
  if (!st) return std::unexpected(st.error());
  std::u16string text = utf8_to_utf16(sql);
  if (!SQL_SUCCEEDED(SQLPrepareW(st->raw(), sqlw(text), static_cast<SQLINTEGER>(text.size()))))
    return std::unexpected(odbc_statement_error("ODBC prepare", "SQLPrepareW", st->raw()));
  // The handle is copied out before the move empties `st`. It stays valid while the map owns the
  // statement, even when the map rehashes.
  SQLHSTMT h = st->raw();
  statements_.emplace(sql, std::move(*st));
  return h;
}

void OdbcStatementCache::cancel() {
  // The statement stays allocated while the cache lives; cancelling an idle one is harmless.
  if (SQLHSTMT h = running_.load()) SQLCancel(h);
}

std::expected<SQLHSTMT, std::string> odbc_prepare_cached(OdbcStatementCache& cache, const std::string& sql) {
  return cache.prepare(sql);
}

std::expected<std::optional<std::int64_t>, std::string> odbc_exec_prepared(OdbcStatementCache& cache,
                                                                           const std::string& sql,
                                                                           std::vector<OdbcParam> params) {
  std::vector<OdbcParamSlot> slots;
  auto stmt = run(cache, sql, params, slots);
  if (!stmt) return std::unexpected(stmt.error());
  SQLLEN count = -1;
  // A driver that cannot tell the count gives -1, which becomes none, while 0 stays a real count.
  // It is read before the cursor closes, while it still belongs to this execution.
  const bool counted = SQL_SUCCEEDED(SQLRowCount(*stmt, &count)) && count >= 0;
  if (has_result(*stmt)) SQLCloseCursor(*stmt);
  if (!counted) return std::nullopt;
  return static_cast<std::int64_t>(count);
}

std::expected<void, std::string> odbc_exec_prepared_output(OdbcStatementCache& cache, const std::string& sql,
                                                           std::vector<OdbcParam> params, OdbcOutputText& out) {
  std::vector<OdbcParamSlot> slots;
  auto stmt = run(cache, sql, params, slots, &out);
  if (!stmt) return std::unexpected(stmt.error());
  if (has_result(*stmt)) SQLCloseCursor(*stmt);
  return {};
}

std::expected<bool, std::string> odbc_row_exists(OdbcStatementCache& cache, const std::string& sql,
                                                 std::vector<OdbcParam> params) {
  std::vector<OdbcParamSlot> slots;
  auto stmt = run(cache, sql, params, slots);
  if (!stmt) return std::unexpected(stmt.error());
  // A statement without a result set counts as no row. Otherwise a single fetch decides, and the
  // columns of the row are not read.
  if (!has_result(*stmt)) return false;
  SQLRETURN rc = SQLFetch(*stmt);
  SQLCloseCursor(*stmt);
  if (rc == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc_fetch_message(odbc_diag_text("SQLFetch", SQL_HANDLE_STMT, *stmt)));
  return true;
}

std::expected<std::optional<std::string>, std::string> odbc_query_scalar(OdbcStatementCache& cache,
                                                                         const std::string& sql,
                                                                         std::vector<OdbcParam> params) {
  std::vector<OdbcParamSlot> slots;
  auto stmt = run(cache, sql, params, slots);
  if (!stmt) return std::unexpected(stmt.error());
  if (!has_result(*stmt)) return std::nullopt;
  // Closes the cursor on each return below, but only after that return has built its message,
  // since closing would replace the diagnostics.
  struct Close {
    SQLHSTMT h;
    ~Close() { SQLCloseCursor(h); }
  } close{*stmt};
  SQLRETURN rc = SQLFetch(*stmt);
  if (rc == SQL_NO_DATA) return std::nullopt;
  if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc_fetch_message(odbc_diag_text("SQLFetch", SQL_HANDLE_STMT, *stmt)));
  // Read as wide text, in pieces until the driver has given all of it.
  std::u16string text;
  std::u16string piece(256, u'\0');
  for (;;) {
    SQLLEN ind = 0;
    rc = SQLGetData(*stmt, 1, SQL_C_WCHAR, piece.data(), static_cast<SQLLEN>(piece.size() * 2), &ind);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc_fetch_message(odbc_diag_text("SQLGetData", SQL_HANDLE_STMT, *stmt)));
    if (ind == SQL_NULL_DATA) return std::nullopt;
    // The last unit of a piece is the terminator, so 256 units carry 255, and `ind` gives the
    // bytes that were left before the call. A text of 600 units arrives as 255, 255 and 90; the
    // last call returns SQL_SUCCESS and ends the loop.
    std::size_t units = piece.size() - 1;
    if (ind != SQL_NO_TOTAL) units = std::min(units, static_cast<std::size_t>(ind) / 2);
    text.append(piece.data(), units);
    if (rc == SQL_SUCCESS) break;
  }
  return std::string(trim(utf16_to_utf8(text)));
}

std::vector<OdbcParam> odbc_statement_params(const RowStatement& st) {
  std::vector<OdbcParam> out;
  out.reserve(st.binds.size() + (st.owned ? 1 : 0));
  // The owned value goes first because its placeholder precedes those of the other values.
  if (st.owned) out.push_back(json_to_odbc_param(*st.owned));
  for (const Json* v : st.binds) out.push_back(json_to_odbc_param(*v));
  return out;
}

std::expected<std::optional<std::int64_t>, std::string> odbc_insert_row(OdbcStatementCache& cache,
                                                                        const WriteShape& shape,
                                                                        const std::vector<RowEntry>& row) {
  // Rows that give the same text share one prepared statement, so only the first of them pays for
  // the preparation.
  RowStatement st = insert_statement(shape, {&row});
  return odbc_exec_prepared(cache, st.sql, odbc_statement_params(st));
}

std::expected<std::optional<Json>, std::string> odbc_lookup_value(OdbcConnection& conn, const std::string& sql,
                                                                  const std::vector<Json>& params) {
  // A cache for this lookup alone: its statement is freed on return.
  OdbcStatementCache cache(conn);
  std::vector<OdbcParam> bound;
  bound.reserve(params.size());
  for (const Json& p : params) bound.push_back(json_to_odbc_param(p));
  auto text = odbc_query_scalar(cache, sql, std::move(bound));
  if (!text) return std::unexpected(fmt::format("identity map lookup failed: {}", text.error()));
  if (!*text) return std::nullopt;
  // "42" comes back as the number 42, "A-17" as a string.
  return text_to_json_scalar(**text);
}

}  // namespace kx
