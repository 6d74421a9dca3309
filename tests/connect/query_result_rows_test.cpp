// Result rows of the database commands: SQLite rows by storage class, index column
// entries, PostgreSQL constraint rows and their text arrays.
#include "connect/query_result_rows.hpp"

#include <gtest/gtest.h>

#include "connect/db_pools.hpp"
#include "db_servers.hpp"

namespace kx {
namespace {

// Runs the row readers against real SQLite statements in memory, against a live PostgreSQL result
// and, for text arrays, against plain literals. Lite owns the database handle for one test, while
// each statement it prepares belongs to the test. A statement must be finalized before Lite goes
// out of scope, because sqlite3_close refuses to close a connection that still has open
// statements.
struct Lite {
  sqlite3* db = nullptr;
  Lite() { sqlite3_open(":memory:", &db); }
  ~Lite() { sqlite3_close(db); }
  // Uses EXPECT because ASSERT cannot return from a non-void function. After an SQL error the
  // failure is recorded and the returned statement is null.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    return st;
  }
};

TEST(QueryResultRows, SqliteValuesByStorageClass) {
  Lite lite;
  sqlite3_exec(lite.db, "CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT);"
                        "INSERT INTO t VALUES (3, 2.0, '12', x'4869', NULL), (4, 0.5, 'x', x'00ff', 'y');",
               nullptr, nullptr, nullptr);
  // The name i comes up twice. Both rows sort the same by integer (3, 4) or by text ('12', 'x').
  sqlite3_stmt* st = lite.prepare("SELECT i, r, s, b, n, s AS i FROM t ORDER BY i");
  auto rows = sqlite_rows_to_json(st);
  sqlite3_finalize(st);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  // The later i wins but keeps the first position. Bytes 48 69 read as text, while 00 ff falls
  // back to hex.
  EXPECT_EQ(Json(*rows).dump(),
            R"([{"i":"12","r":2.0,"s":"12","b":"Hi","n":null},{"i":"x","r":0.5,"s":"x","b":"\\x00ff","n":"y"}])");
  st = lite.prepare("SELECT * FROM t WHERE 0");
  EXPECT_TRUE(sqlite_rows_to_json(st)->empty());
  sqlite3_finalize(st);
}

TEST(QueryResultRows, IndexColumnsWithAnExpression) {
  Lite lite;
  sqlite3_exec(lite.db, "CREATE TABLE t (a INTEGER, b TEXT); CREATE INDEX ix ON t (b, lower(b), a);", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* st = lite.prepare("PRAGMA index_info(ix)");
  auto cols = read_seqno_name_rows(st);
  sqlite3_finalize(st);
  ASSERT_TRUE(cols.has_value()) << cols.error();
  ASSERT_EQ(cols->size(), 3u);
  EXPECT_EQ((*cols)[0].name, "b");
  // SQLite reports a NULL name for an expression, and the reader turns it into an empty string.
  EXPECT_EQ((*cols)[1].name, "");  // the expression column
  EXPECT_EQ((*cols)[2].seqno, 2);
  EXPECT_EQ((*cols)[2].name, "a");
}

TEST(QueryResultRows, TextArrays) {
  struct Case {
    const char* literal;
    std::vector<std::string> want;
  } cases[] = {{"{}", {}},
               {"{a}", {"a"}},
               {"{id,\"order date\",NULL}", {"id", "order date", ""}},
               {"{\"q\\\"uote\",\"a,b\"}", {"q\"uote", "a,b"}}};
  for (const auto& c : cases) EXPECT_EQ(pg_text_array_elements(c.literal), c.want) << c.literal;
}

TEST(QueryResultRows, PostgresConstraintRows) {
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");
  auto conn = pg_connect(testing_db::pg_url(pg), std::chrono::seconds(5));
  ASSERT_TRUE(conn.has_value()) << conn.error();
  PgResult r(PQexec((*conn)->raw(),
                    "SELECT 't_pkey' AS name, 'primary_key' AS constraint_type, ARRAY['b', 'a'] AS columns "
                    "UNION ALL SELECT 't_u', 'unique', ARRAY['order date']"));
  ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(r.get());
  auto rows = constraint_info_rows(r.get());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "t_pkey");
  EXPECT_EQ(rows[0].constraint_type, "primary_key");
  // The order b, a must survive, since it is the key's column order.
  EXPECT_EQ(rows[0].columns, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(rows[1].columns, (std::vector<std::string>{"order date"}));
}

}  // namespace
}  // namespace kx
