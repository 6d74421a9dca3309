// Result rows of the desktop's database commands read from the client libraries: SQLite
// query rows as JSON objects (each value read by its storage class; a blob as the text of
// its bytes), the column entries of "PRAGMA index_info(...)", and the rows of the
// PostgreSQL constraint listing. Member order follows the result; a repeated column name
// keeps the first place and the last value. Used by one thread at a time per statement.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include "engine/json/json.hpp"
#include "engine/values/value_json.hpp"

namespace kx {

class PgTypeNames;
struct MysqlFetch;

struct ConstraintInfo {
  std::string name;
  std::string constraint_type;
  std::vector<std::string> columns;
};

struct IndexColumn {
  std::int64_t seqno = 0;
  std::string name;
};

// The rows of a finished result, text or binary per column, each value written by
// `to_json`; type names of columns not yet in `names` are read on `conn`, which must be idle.
std::expected<std::vector<Json>, std::string> pg_rows_to_json(PGconn* conn, PgTypeNames& names,
                                                              const PGresult* result,
                                                              ValueToJson to_json = value_to_json);
// Fetches the executed prepared statement to its end; a fetch error is returned as its text.
std::expected<std::vector<Json>, std::string> mysql_rows_to_json(MYSQL_STMT* stmt);
// Steps the prepared statement to its end; a step error is returned as its text.
std::expected<std::vector<Json>, std::string> sqlite_rows_to_json(sqlite3_stmt* stmt);
// One row at a time: the row last fetched into `fetch`, the row `stmt` stands on.
Json mysql_fetched_row_json(const MysqlFetch& fetch, ValueToJson to_json = value_to_json);
Json sqlite_row_to_json(sqlite3_stmt* stmt);
std::expected<std::vector<IndexColumn>, std::string> read_seqno_name_rows(sqlite3_stmt* stmt);
// Rows with the columns "name", "constraint_type" and "columns" (a text array).
std::vector<ConstraintInfo> constraint_info_rows(const PGresult* result);
// The elements of a PostgreSQL text array literal ("{a,\"b c\",NULL}"); NULL elements
// become empty texts.
std::vector<std::string> pg_text_array_elements(std::string_view literal);

}  // namespace kx
