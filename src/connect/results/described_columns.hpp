// The result columns of a prepared statement as the database describes them, in result
// order: the column name and the client's own name of its type (PostgreSQL catalogue
// names through the pool's cache, MySQL names built from the column metadata, SQLite
// declared types, empty for an expression), and whether it may hold NULL (MySQL from the
// column flags, SQLite from the table column it reads; PostgreSQL leaves it true). Used by one thread at a time per statement.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

namespace kx {

class PgTypeNames;
class PgConnection;

struct DescribedColumn {
  std::string name;
  std::string type_name;  // "int4", "BIGINT UNSIGNED", "VARCHAR(20)"
  bool nullable = true;   // false only when the column is known to be NOT NULL
};

// `described` is the result of PQdescribePrepared (or any result with fields). Unknown
// type ids are read on `conn`, which must be idle; `queried` tells when that ran (it
// replaces the connection's unnamed statement).
std::expected<std::vector<DescribedColumn>, std::string> pg_described_columns(PGconn* conn, PgTypeNames& names,
                                                                              const PGresult* described,
                                                                              bool* queried = nullptr);
// Prepares `sql` as the connection's unnamed statement (parameter types `types`) and
// describes its result columns, reading unknown type names while the connection is idle
// (so rows decoded later find them); the statement is prepared again when that read
// replaced it. `described`, when given, receives the description itself.
std::expected<std::vector<DescribedColumn>, std::string> pg_prepare_described(PgConnection& conn,
                                                                              const std::string& sql,
                                                                              const std::vector<Oid>& types,
                                                                              PGresult** described = nullptr);

// The prepared statement's result metadata; empty for a statement without a result.
std::vector<DescribedColumn> mysql_described_columns(MYSQL_STMT* stmt);
std::vector<DescribedColumn> sqlite_described_columns(sqlite3_stmt* stmt);

}  // namespace kx
