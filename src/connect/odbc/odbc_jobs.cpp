/*
 * Runs single blocking ODBC tasks and returns driver failures as error texts. The query, column
 * and key jobs open a connection of their own and release it on return, while the table probe
 * borrows its caller's. SQL goes through the shared statement functions; the key job calls the
 * catalog function itself and retries it with other spellings of the name. Nothing is kept between
 * calls.
 */
#include "connect/odbc/odbc_jobs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connect/odbc/odbc_connection_string.hpp"
#include "connect/odbc/odbc_environment.hpp"
#include "connect/odbc/odbc_statement.hpp"
#include "engine/text/case_mapping.hpp"

namespace kx {
namespace {

bool has_upper(const std::string& s) { return text_to_lower(s) != s; }

}  // namespace

std::expected<std::vector<Json>, std::string> odbc_job_query(const std::string& conn_string,
                                                             const std::string& dialect, const std::string& sql,
                                                             std::optional<std::uint64_t> timeout,
                                                             std::optional<std::size_t> limit) {
  auto conn = odbc_open_connection(conn_string, static_cast<std::uint32_t>(timeout.value_or(30)), dialect);
  if (!conn) return std::unexpected(conn.error());
  std::vector<Json> rows;
  // A time-out of 0 means no query time-out, yet it still reaches the login as 0. Without a value
  // the login gets 30 seconds and the query has no limit.
  std::optional<std::uint64_t> query_timeout;
  if (timeout && *timeout != 0) query_timeout = timeout;
  auto done = odbc_query_rows(**conn, sql, {}, query_timeout, limit, rows, value_to_json_tagged);
  if (!done) return std::unexpected(done.error());
  return rows;
}

std::expected<std::vector<InferredColumn>, std::string> odbc_job_infer_columns(const std::string& conn_string,
                                                                               const std::string& dialect,
                                                                               const std::string& sql) {
  auto conn = odbc_open_connection(conn_string, 10, dialect);
  if (!conn) return std::unexpected(conn.error());
  auto columns = odbc_describe_query(**conn, sql);
  if (!columns) return std::unexpected(columns.error());
  std::vector<InferredColumn> out;
  for (const auto& c : *columns) out.push_back({c.name, odbc_sql_type_name(c.data_type), c.nullable});
  return out;
}

std::expected<std::optional<PrimaryKeyInfo>, std::string> odbc_job_primary_keys(
    const std::string& conn_string, const std::string& dialect, const std::string& table,
    const std::optional<std::string>& schema_given) {
  auto conn = odbc_open_connection(conn_string, 10, dialect);
  if (!conn) return std::unexpected(conn.error());
  std::optional<std::string> schema = schema_given;
  if (schema && (schema->empty() || *schema == "public")) schema.reset();
  // For table "Orders" in schema "Sales" the tries are Sales.Orders, SALES.ORDERS and
  // sales.orders: the schema follows the case of the spelling, except when the spelling equals the
  // given name. The first one with key rows wins, and a driver error ends the search at once.
  for (const std::string& spelling : {table, text_to_upper(table), text_to_lower(table)}) {
    std::optional<std::string> with;
    if (schema) with = spelling == table ? *schema : has_upper(spelling) ? text_to_upper(*schema) : text_to_lower(*schema);
    auto st = odbc_alloc_statement(**conn);
    if (!st) return std::unexpected(st.error());
    std::u16string t = utf8_to_utf16(spelling), s = with ? utf8_to_utf16(*with) : u"";
    // A null pointer leaves the schema open, whereas an empty string would name tables that have
    // none.
    SQLRETURN rc = SQLPrimaryKeysW(st->raw(), nullptr, 0, with ? sqlw(s) : nullptr,
                                   with ? static_cast<SQLSMALLINT>(s.size()) : 0, sqlw(t),
                                   static_cast<SQLSMALLINT>(t.size()));
    if (!SQL_SUCCEEDED(rc))
      return std::unexpected(
          odbc_error_message("ODBC primary keys", odbc_diag_text("SQLPrimaryKeysW", SQL_HANDLE_STMT, st->raw())));
    std::vector<OdbcKeyEntry> entries;
    if (auto ok = odbc_read_primary_keys(st->raw(), entries); !ok) return std::unexpected(ok.error());
    if (entries.empty()) continue;
    // Column order is part of the key, so it must not depend on the order in which the driver sent
    // the rows.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const OdbcKeyEntry& a, const OdbcKeyEntry& b) { return a.sequence < b.sequence; });
    PrimaryKeyInfo info;
    for (const auto& e : entries) {
      if (info.name.empty() && !e.key_name.empty()) info.name = e.key_name;
      info.columns.push_back(e.column);
    }
    // The fallback uses the name as given: "Orders" found as ORDERS becomes "Orders_pkey".
    if (info.name.empty()) info.name = fmt::format("{}_pkey", table);
    return info;
  }
  return std::nullopt;
}

// The false condition makes the database resolve the name without returning rows. The name enters
// the SQL as written, so quoting and qualification are the caller's part.
bool odbc_job_table_exists(OdbcConnection& conn, const std::string& table) {
  return conn.exec_direct(fmt::format("SELECT 1 FROM {} WHERE 1 = 0", table)).has_value();
}

}  // namespace kx
