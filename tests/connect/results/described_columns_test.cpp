// Described result columns of a prepared statement per dialect: names in result order and
// the client's type names.
#include "connect/results/described_columns.hpp"

#include <gtest/gtest.h>

#include "connect/pools/db_pools.hpp"
#include "connect/postgres/pg_type_names.hpp"
#include "support/db/db_servers.hpp"

namespace kx {
namespace described_columns_test {

using Columns = std::vector<std::pair<std::string, std::string>>;

// Reduces each described column to name and type name, keeping the order, so that one comparison
// covers the number of columns, their order and both texts.
Columns pairs(const std::vector<DescribedColumn>& described) {
  Columns out;
  for (const auto& c : described) out.emplace_back(c.name, c.type_name);
  return out;
}

TEST(DescribedColumns, Postgres) {
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");
  auto conn = pg_connect(testing_db::pg_url(pg), std::chrono::seconds(5));
  ASSERT_TRUE(conn.has_value()) << conn.error();
  PGconn* raw = (*conn)->raw();
  // Prepares the unnamed statement, which the describe call below finds by the same empty name. No
  // parameter types are passed, so the cast in $1::text is what fixes the type of p.
  PgResult prepared(PQprepare(raw, "",
                              "SELECT 1::int8 AS id, 'x'::varchar AS \"Name\", ARRAY[1.5::numeric] AS a, "
                              "now() AS at, $1::text AS p",
                              0, nullptr));
  ASSERT_EQ(PQresultStatus(prepared.get()), PGRES_COMMAND_OK) << PQresultErrorMessage(prepared.get());
  // Describing returns column metadata without running the statement, so $1 never needs a value.
  PgResult described(PQdescribePrepared(raw, ""));
  bool queried = false;
  auto cols = pg_described_columns(raw, (*conn)->type_names(), described.get(), &queried);
  ASSERT_TRUE(cols.has_value()) << cols.error();
  EXPECT_EQ(pairs(*cols), (Columns{{"id", "int8"}, {"Name", "varchar"}, {"a", "numeric[]"}, {"at", "timestamptz"},
                                   {"p", "text"}}));
  EXPECT_TRUE(queried);
  // Set to true first, so that the check below proves the call itself writes false and does not
  // just leave the flag alone.
  queried = true;
  ASSERT_TRUE(pg_described_columns(raw, (*conn)->type_names(), described.get(), &queried).has_value());
  EXPECT_FALSE(queried);  // all names now come from the cache
}

TEST(DescribedColumns, Mysql) {
  KX_SERVER_OR_SKIP(my, "KX_TEST_MY");
  auto conn = mysql_connect(testing_db::mysql_url(my), std::chrono::seconds(5));
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // A temporary table is visible only to the connection that created it, so the statement must be
  // prepared on this same one.
  ASSERT_TRUE((*conn)
                  ->exec("CREATE TEMPORARY TABLE kx_dc (id BIGINT UNSIGNED, flag TINYINT(1), amount DECIMAL(9,2), "
                         "name VARCHAR(20), raw VARBINARY(8), doc JSON)")
                  .has_value());
  MYSQL_STMT* stmt = mysql_stmt_init((*conn)->raw());
  const std::string sql = "SELECT id, flag, amount, name, raw, doc FROM kx_dc WHERE id = ?";
  ASSERT_EQ(mysql_stmt_prepare(stmt, sql.data(), sql.size()), 0) << mysql_stmt_error(stmt);
  // The statement is prepared but not executed, so the parameter stays unbound. The columns are
  // compared after the statement is closed, so they must not depend on it.
  auto cols = mysql_described_columns(stmt);
  mysql_stmt_close(stmt);
  // Widths and scales are dropped: TINYINT(1) reads as TINYINT and DECIMAL(9,2) as DECIMAL.
  EXPECT_EQ(pairs(cols), (Columns{{"id", "BIGINT UNSIGNED"}, {"flag", "TINYINT"}, {"amount", "DECIMAL"},
                                  {"name", "VARCHAR"}, {"raw", "VARBINARY"}, {"doc", "JSON"}}));
}

TEST(DescribedColumns, Sqlite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE t (id INTEGER, name VARCHAR(20), any_thing)", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, name AS n, any_thing, id + 1 AS e FROM t", -1, &st, nullptr), SQLITE_OK);
  // SQLite gives the type as declared, so VARCHAR(20) keeps its length, and an alias does not
  // change it. A column declared without a type and an expression have none, which reads as an
  // empty string.
  EXPECT_EQ(pairs(sqlite_described_columns(st)),
            (Columns{{"id", "INTEGER"}, {"n", "VARCHAR(20)"}, {"any_thing", ""}, {"e", ""}}));
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
}  // namespace kx
