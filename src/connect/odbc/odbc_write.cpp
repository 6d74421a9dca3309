/*
 * Writes rows through prepared statements on one ODBC connection. A request is first checked
 * against its dialect and mode; write_rows then drives an OdbcWriteTarget, which picks the
 * statements for a row by write mode and runs them through the statement cache the target holds.
 * Upsert is built from separate UPDATE, SELECT and INSERT statements, and merge takes the same
 * path except on Oracle, which gets a real MERGE. A row's result is either the key to report or
 * nullopt for none.
 */
#include "connect/odbc/odbc_write.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connect/sql/key_conditions.hpp"
#include "connect/odbc/odbc_generated_keys.hpp"
#include "connect/odbc/odbc_pool.hpp"
#include "connect/sql/row_key_values.hpp"
#include "connect/writes/row_writers.hpp"
#include "connect/sql/sql_identifiers.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

// Keeps the order of the values, which has to match the order of the "?" marks in the statement;
// the pointers must not be null.
std::vector<OdbcParam> params_of(const std::vector<const Json*>& values) {
  std::vector<OdbcParam> out;
  out.reserve(values.size());
  for (const Json* v : values) out.push_back(json_to_odbc_param(*v));
  return out;
}

}  // namespace

std::string odbc_dialect_display_name(std::string_view dialect) {
  if (dialect == "informix") return "Informix";
  if (dialect == "oracle") return "Oracle";
  return "generic ODBC";
}

// Keys id and code give "id = ? AND code = ?", so the key values have to be bound in the order of
// key_fields. An empty list gives no condition at all, which is why upsert refuses it beforehand.
std::string key_equality_where(const std::vector<std::string>& key_fields) {
  std::vector<std::string> parts;
  for (const auto& k : key_fields) parts.push_back(fmt::format("{} = ?", k));
  return join(parts, " AND ");
}

std::expected<void, std::string> odbc_write_plan(const DbWriteRequest& r) {
  const std::string& dialect = r.connection.dialect;
  const auto keys = r.key_fields.value_or(std::vector<std::string>{});
  // Custom SQL brings its own statement text, so the table and column name check is skipped for
  // it; the mode and key checks below still apply.
  if (!r.custom_sql)
    if (auto ok = check_table_name(request_table_text(r), keys, r.columns ? &*r.columns : nullptr, r.returning_column,
                                   dialect);
        !ok)
      return ok;
  if (auto ok = check_write_mode(r.mode, dialect); !ok) return ok;
  if (auto ok = check_key_conditions(r.mode, r.key_conditions); !ok) return ok;
  // A condition of blanks only counts as absent. Refusing a real one here matters because the
  // upsert that stands in for MERGE on other dialects never reads merge_condition and would match
  // on the key columns instead.
  if (r.mode == "merge" && r.merge_condition && !trim(*r.merge_condition).empty() && dialect != "oracle")
    return std::unexpected(fmt::format(
        "a custom MERGE ON condition is supported on Oracle and PostgreSQL; on {} MERGE works on the key columns "
        "(leave the condition empty)",
        odbc_dialect_display_name(dialect)));
  return {};
}

OdbcWriteTarget::OdbcWriteTarget(OdbcConnection& conn, const DbWriteRequest& request)
    : conn_(conn), request_(request), shape_(write_shape(SqlDialect::odbc, request)), cache_(conn) {}

// Goes straight to the connection, without the statement cache and without bound values.
std::expected<void, std::string> OdbcWriteTarget::run_plain(const std::string& sql) { return conn_.exec_direct(sql); }

// The bound values come from the statement itself; the other two arguments are not used.
std::expected<std::optional<Json>, StatementFailure> OdbcWriteTarget::run_row(const RowStatement& statement,
                                                                              const std::vector<BindValue>&, bool) {
  auto done = odbc_exec_prepared(cache_, statement.sql, odbc_statement_params(statement));
  if (!done) return std::unexpected(StatementFailure{done.error()});
  return std::nullopt;
}

std::expected<std::optional<Json>, StatementFailure> OdbcWriteTarget::run_entries(const std::vector<RowEntry>& row) {
  auto done = entries(row);
  if (!done) return std::unexpected(StatementFailure{done.error()});
  return std::move(*done);
}

// Both a plain insert and an upsert that found no row end here, so the two report a generated key
// in the same way.
std::expected<std::optional<Json>, std::string> OdbcWriteTarget::inserted(const std::vector<RowEntry>& row) {
  if (shape_.keys_wanted) {
    auto key = odbc_insert_with_key(cache_, shape_, row);
    if (!key) return std::unexpected(key.error());
    return std::move(*key);
  }
  if (auto ok = odbc_insert_row(cache_, shape_, row); !ok) return std::unexpected(ok.error());
  return std::nullopt;
}

std::expected<std::optional<Json>, std::string> OdbcWriteTarget::entries(const std::vector<RowEntry>& row) {
  const std::string& mode = request_.mode;
  // Both modes are the same for a single row; emptying the table is not done at this level.
  if (mode == "insert" || mode == "truncate_insert") return inserted(row);
  if (mode == "update" || mode == "delete") {
    auto st = row_statement(shape_, row);
    if (!st) return std::unexpected(st.error());
    if (auto ok = odbc_exec_prepared(cache_, st->sql, odbc_statement_params(*st)); !ok)
      return std::unexpected(ok.error());
    return std::nullopt;
  }
  if (mode == "upsert") return upsert(row);
  if (mode == "merge") return request_.connection.dialect == "oracle" ? oracle_merge(row) : upsert(row);
  return std::unexpected(fmt::format("unknown write mode '{}'", mode));
}

// Tries the UPDATE first and inserts only when the row is not there. With key id and the row id=7,
// name=A, it runs "SET name = ? WHERE id = ?" with A, 7; a count of 1 settles it, a count of 0
// leads to "SELECT 1", and if that finds nothing the full row is inserted.
std::expected<std::optional<Json>, std::string> OdbcWriteTarget::upsert(const std::vector<RowEntry>& row) {
  const auto& keys = shape_.key_fields;
  if (keys.empty()) return std::unexpected(std::string("UPSERT needs at least one key column"));
  // The result is checked just before each first use below, so a failure surfaces there and not at
  // this line.
  auto key_values = odbc_key_values(keys, row);
  const auto& ret = shape_.keys_wanted ? request_.returning_column : std::nullopt;
  std::vector<RowEntry> set_entries;
  // Key columns are matched on and not changed, and the returning column is left out when its
  // value is to be reported. A row with nothing else to set skips the UPDATE and goes to the
  // existence test.
  for (const auto& e : row)
    if (!is_key_column(keys, e.first) && !(ret && e.first == *ret)) set_entries.push_back(e);
  const std::string where = key_equality_where(keys);
  bool exists = false, known = false;
  if (!set_entries.empty()) {
    if (!key_values) return std::unexpected(key_values.error());
    std::vector<std::string> set;
    std::vector<const Json*> values;
    for (const auto& item : sql_value_placeholders(set_entries, request_.column_functions, true, 1)) {
      set.push_back(fmt::format("{} = {}", item.column, item.expr));
      // A column's expression may carry no bound value, so only those present are collected, in
      // step with the "?" marks.
      if (item.bound_value) values.push_back(item.bound_value);
    }
    // The key values go last because the WHERE clause follows the SET list in the text.
    values.insert(values.end(), key_values->begin(), key_values->end());
    auto count = odbc_exec_prepared(cache_, fmt::format("UPDATE {} SET {} WHERE {}", shape_.table, join(set, ", "), where),
                                    params_of(values));
    if (!count) return std::unexpected(count.error());
    // A count of 0 can mean "found but unchanged" (drivers that report changed rows):
    // the existence test decides then.
    if (*count && **count != 0) exists = known = true;
  }
  if (!known) {
    if (!key_values) return std::unexpected(key_values.error());
    auto found = odbc_row_exists(cache_, fmt::format("SELECT 1 FROM {} WHERE {}", shape_.table, where),
                                 params_of(*key_values));
    if (!found) return std::unexpected(found.error());
    exists = *found;
  }
  if (!exists) return inserted(row);
  if (!ret) return std::nullopt;
  // A key value the row already carries saves the extra query.
  if (auto own = row_key_value(request_, row)) return std::move(*own);
  auto text = odbc_query_scalar(cache_, fmt::format("SELECT {} FROM {} WHERE {}", *ret, shape_.table, where),
                                params_of(*key_values));
  if (!text) return std::unexpected(text.error());
  // JSON null says that a key was asked for but has no value, unlike nullopt, which reports no
  // key.
  if (!*text) return Json(nullptr);
  return text_to_json_scalar(**text);
}

// Offers the row as a one-line source selected from DUAL. With no columns to update, the WHEN
// MATCHED branch is dropped, so an existing row stays as it is. No key is reported in this mode.
std::expected<std::optional<Json>, std::string> OdbcWriteTarget::oracle_merge(const std::vector<RowEntry>& row) {
  auto parts = merge_clause(row, shape_.key_fields, request_.column_functions, request_.merge_condition, true);
  if (!parts) return std::unexpected(parts.error());
  std::string matched = parts->update_set.empty() ? "" : " WHEN MATCHED THEN UPDATE SET " + parts->update_set;
  std::string sql = fmt::format(
      "MERGE INTO {} target USING (SELECT {} FROM DUAL) source ON ({}){} WHEN NOT MATCHED THEN INSERT ({}) VALUES ({})",
      shape_.table, parts->select_list, parts->on_condition, matched, parts->insert_columns, parts->insert_values);
  if (auto ok = odbc_exec_prepared(cache_, sql, params_of(parts->binds)); !ok) return std::unexpected(ok.error());
  return std::nullopt;
}

WriterOptions odbc_writer_options() { return WriterOptions{.dialect = SqlDialect::odbc, .multi_row = false}; }

std::expected<DbWriteResult, std::string> odbc_write_loop(WriteClock::time_point start, OdbcConnection& conn,
                                                          const DbWriteRequest& request, std::stop_token stop,
                                                          std::size_t* prepared) {
  if (auto ok = odbc_write_plan(request); !ok) return std::unexpected(ok.error());
  OdbcWriteTarget target(conn, request);
  // Declared after target so that it is destroyed first: its destructor waits for a callback
  // running on another thread, which therefore cannot reach a dead target. If the stop was already
  // requested, the callback runs right here.
  std::stop_callback cancel(stop, [&target] { target.cancel(); });
  auto result = write_rows(start, target, request, odbc_writer_options(), stop);
  // Filled in even when write_rows failed, but not when the plan was refused above.
  if (prepared) *prepared = target.prepared();
  return result;
}

std::expected<DbWriteResult, std::string> odbc_write_rows(WriteClock::time_point start,
                                                          const std::shared_ptr<OdbcPool>& pool,
                                                          const DbWriteRequest& request, std::stop_token stop) {
  // Checked before borrowing, so a refused request never takes a connection from the pool. The
  // loop checks again because it can also be called directly with a connection.
  if (auto ok = odbc_write_plan(request); !ok) return std::unexpected(ok.error());
  auto lease = odbc_with_connection(pool, stop);
  if (!lease) return std::unexpected(lease.error());
  return odbc_write_loop(start, **lease, request, std::move(stop));
}

}  // namespace kx
