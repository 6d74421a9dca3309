// The SQL statement of one row (or of several insert-like rows sent together) for a
// write request, per dialect: INSERT, the upsert forms, UPDATE, DELETE, PostgreSQL
// MERGE, and the custom statement; the ODBC dialects take "?" and unquoted names and
// build their upsert and MERGE themselves. Names must have passed the identifier checks.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "connect/sql/db_request.hpp"
#include "connect/sql/sql_statement_helpers.hpp"

namespace kx {

enum class SqlDialect { postgresql, mysql, sqlite, odbc };

// What every statement of one write shares.
struct WriteShape {
  SqlDialect dialect;
  const DbWriteRequest* request;
  std::string table;  // as written into SQL (MySQL: `schema`.`table`)
  std::vector<std::string> key_fields;
  bool keys_wanted = false;
};

struct RowStatement {
  std::string sql;
  std::vector<const Json*> binds;
  std::optional<Json> owned;  // a value the statement binds that no row holds (the MERGE source)
  bool returning = false;
};

WriteShape write_shape(SqlDialect dialect, const DbWriteRequest& request);
std::string dialect_name(SqlDialect dialect);
// The table text of the request: "schema.table" when a schema is given.
std::string request_table_text(const DbWriteRequest& request);
// The row object's entries chosen by `columns` and `excludeColumns`, in the object's
// order; none for a row that is not an object.
std::vector<RowEntry> selected_row_entries(const DbWriteRequest& request, const Json& row);

// An insert-like statement ("insert", "truncate_insert", "upsert") for one or more rows that
// all have the same column names; PostgreSQL numbers the placeholders across the rows.
RowStatement insert_statement(const WriteShape& shape, const std::vector<const std::vector<RowEntry>*>& rows);
// "INSERT INTO {table} ({columns}) VALUES " for rows with the column names of `row`.
std::string insert_prefix(const WriteShape& shape, const std::vector<RowEntry>& row);
// PostgreSQL bulk loads of insert-like rows with the column names of `row`: the
// "COPY ... FROM STDIN" statement (text form), and a query giving no rows whose result
// columns have those columns' types.
std::string copy_statement(const WriteShape& shape, const std::vector<RowEntry>& row);
std::string column_types_query(const WriteShape& shape, const std::vector<RowEntry>& row);
// The statement of one row in the request's mode, or a text that fails that row.
std::expected<RowStatement, std::string> row_statement(const WriteShape& shape, const std::vector<RowEntry>& row);
// The custom statement's text and the row object's values of its fields, or
// "custom SQL: the field '{}' is not in the incoming row" (ends the write).
std::expected<RowStatement, std::string> custom_statement(const WriteShape& shape, const Json& row);

}  // namespace kx
