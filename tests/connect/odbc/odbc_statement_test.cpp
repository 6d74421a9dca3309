// ODBC statements through the Debian drivers: batch sizes from the described columns,
// the read-buffer message, cell values per driver, row limits and repeated names,
// primary keys, scripts, the wide-text lookup and the jobs of the desktop commands.
#include <clocale>
#include <thread>

#include <gtest/gtest.h>

#include "connect/odbc/odbc_jobs.hpp"
#include "connect/odbc/odbc_prepared.hpp"
#include "connect/odbc/odbc_transaction.hpp"
#include "connect/odbc/odbc_statement.hpp"
#include "engine/values/value_json.hpp"
#include "connect/odbc/odbc_test_util.hpp"

namespace kx {
namespace odbc_statement_test {

using testing_db::odbc_exec;
using testing_db::odbc_open;
using testing_db::odbc_texts;

// A failed describe is recorded without ending the test and gives an empty list, so the caller's
// comparison fails as well and shows what was expected.
std::vector<std::string> described(OdbcConnection& c, const std::string& sql) {
  auto cols = odbc_describe_query(c, sql);
  EXPECT_TRUE(cols.has_value()) << (cols ? std::string() : cols.error());
  std::vector<std::string> out;
  if (cols)
    for (const auto& col : *cols) out.push_back(col.name + " " + odbc_sql_type_name(col.data_type));
  return out;
}

TEST(OdbcStatement, BatchSizesAndTheReadBufferMessage) {
  KX_ODBC_OR_SKIP(cs, "pg");
  auto c = odbc_open(cs);
  ASSERT_TRUE(c);
  // Called directly, not through odbc_exec, because the drop fails when no earlier run left the
  // table behind and that must not fail the test.
  c->exec_direct("DROP TABLE kx_os");
  odbc_exec(*c, "CREATE TABLE kx_os (id INTEGER, v VARCHAR(10), t TEXT, b BYTEA)");
  // PostgreSQL reads the hex form \x4869 as the two bytes 48 and 69, which come back as "Hi" when
  // the cell is read below.
  odbc_exec(*c, "INSERT INTO kx_os VALUES (1, 'x', repeat('y', 600), '\\x4869')");
  auto narrow = odbc_describe_query(*c, "SELECT id, v FROM kx_os");
  ASSERT_TRUE(narrow.has_value()) << narrow.error();
  // Both columns have a declared size, so the large batch of 1000 rows is used. Column b has none,
  // and that one column brings the batch down to 64 rows below.
  EXPECT_EQ(odbc_batch_size(*narrow), 1000u);
  auto wide = odbc_describe_query(*c, "SELECT id, b FROM kx_os");
  ASSERT_TRUE(wide.has_value()) << wide.error();
  EXPECT_EQ(described(*c, "SELECT id, v, b FROM kx_os"),
            (std::vector<std::string>{"id INTEGER", "v NVARCHAR(10)", "b LONGVARBINARY"}));
  EXPECT_EQ(odbc_batch_size(*wide), 64u);
  EXPECT_EQ(odbc_texts(*c, "SELECT id, b FROM kx_os"), (std::vector<std::string>{"1|Hi"}));

  // text is reported with the driver's 255-character limit: 600 characters do not fit.
  std::vector<Json> rows;
  // The sixth argument collects the rows. Truncation must end the read with an error, otherwise a
  // shortened value would pass as the real one.
  auto read = odbc_query_rows(*c, "SELECT t FROM kx_os", {}, std::nullopt, std::nullopt, rows);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().starts_with("ODBC: a value is longer than the read buffer (65536 characters for columns "
                                       "of undeclared size, e.g. CLOB/TEXT): SQLFetch: [01004]"))
      << read.error();
  // The failed fetch must not leave an open cursor or a broken session behind, so the same
  // connection runs another query.
  EXPECT_EQ(odbc_texts(*c, "SELECT 'still usable'"), (std::vector<std::string>{"still usable"}));
  c->exec_direct("DROP TABLE kx_os");
}

TEST(OdbcStatement, CellValuesPerDriver) {
  struct Case {
    const char* driver;
    const char* sql;
    const char* want;  // the row's values, tagged JSON
  } cases[] = {
      {"pg",
       "SELECT CAST(1234567890123456789012345678901234567890 AS NUMERIC(40,0)) AS n, CAST(12.50 AS NUMERIC(6,2)) AS d, "
       "true AS f, DATE '2024-03-01' AS day, TIMESTAMP '2024-03-01 10:20:30.5' AS ts, CAST(NULL AS INTEGER) AS z, "
       "CAST(2.5 AS DOUBLE PRECISION) AS x, 'Zürich ✓' AS s",
       R"(["1234567890123456789012345678901234567890",{"$kx_decimal":"12.50"},true,"2024-03-01","2024-03-01 10:20:30.500",null,2.5,"Zürich ✓"])"},
      {"mariadb",
       "SELECT CAST(18446744073709551615 AS UNSIGNED) AS u, CAST(3.25 AS DECIMAL(5,2)) AS d, "
       "CAST('2024-03-01 10:20:30' AS DATETIME) AS ts, 'Zürich ✓' AS s",
       // reported as BIGINT: beyond 64 bits it stays text
       R"(["18446744073709551615",{"$kx_decimal":"3.25"},"2024-03-01 10:20:30","Zürich ✓"])"},
      {"sqlite", "SELECT 42 AS i, 2.5 AS x, 'Zürich ✓' AS s, NULL AS z", R"([42,2.5,"Zürich ✓",null])"},
  };
  for (const auto& k : cases) {
    // The macro declares cs in the loop body, so each driver gets its own string. Its skip returns
    // from the whole test, so one missing driver also leaves out the rows after it.
    KX_ODBC_OR_SKIP(cs, k.driver);
    auto c = odbc_open(cs);
    ASSERT_TRUE(c);
    Json got = Json::array();
    // The cells go into one flat array without row borders, so each query of the table must return
    // exactly one row.
    auto read = odbc_stream_rows(*c, k.sql, {}, 0, [&](Row&& row) {
      for (const auto& v : row.values) got.push_back(value_to_json_tagged(v));
      return true;
    });
    ASSERT_TRUE(read.has_value()) << k.driver << ": " << read.error();
    EXPECT_EQ(got.dump(), k.want) << k.driver;
  }
}

TEST(OdbcStatement, LimitsRepeatedNamesParametersAndStops) {
  KX_ODBC_OR_SKIP(cs, "pg");
  auto c = odbc_open(cs);
  ASSERT_TRUE(c);
  std::vector<Json> rows;
  // The limit is 10 rows, and the 5 before it skips nothing: the last row has g = 10. Both columns
  // are called id and a JSON object holds one of them, so the later value stays, 10 * 2 = 20. The
  // column list still counts two.
  auto cols = odbc_query_rows(*c, "SELECT g AS id, g * 2 AS id FROM generate_series(1, 1000) g", {}, 5, 10, rows);
  ASSERT_TRUE(cols.has_value()) << cols.error();
  EXPECT_EQ(cols->size(), 2u);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[9].dump(), R"({"id":20})");
  rows.clear();
  c->exec_direct("DROP TABLE kx_os_empty");
  odbc_exec(*c, "CREATE TABLE kx_os_empty (id INTEGER)");
  // A statement without a result set succeeds with an empty column list, so callers tell it from a
  // query by the columns and not by an error.
  cols = odbc_query_rows(*c, "UPDATE kx_os_empty SET id = 1", {}, std::nullopt, std::nullopt, rows);
  ASSERT_TRUE(cols.has_value()) << cols.error();
  EXPECT_TRUE(cols->empty());
  EXPECT_TRUE(rows.empty());

  // Parameters of every form, one per "?".
  std::vector<Value> params{Value(std::int64_t{7}), Value(std::string("t")), Value(Null{}), Value(*decimal_parse("1.50"))};
  std::vector<std::string> got;
  // Each placeholder is cast so that the server knows its type. The values go in by position: 7 +
  // 1 gives 8, "t" gives "tx", the null makes IS NULL true, and 1.50 keeps its scale.
  auto read = odbc_stream_rows(*c, "SELECT CAST(? AS BIGINT) + 1 AS a, CAST(? AS TEXT) || 'x' AS b, CAST(? AS INTEGER) IS NULL AS c, "
                               "CAST(? AS NUMERIC(4,2)) AS d",
                               params, 0, [&](Row&& row) {
                                 for (const auto& v : row.values) got.push_back(value_to_json_tagged(v).dump());
                                 return true;
                               });
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(got, (std::vector<std::string>{"8", R"("tx")", "true", R"({"$kx_decimal":"1.50"})"}));

  // The sink stops the reading: no error, no more rows.
  std::size_t seen = 0;
  // The sink returns false on the 1500th row, which still counts. That is past the 1000 rows of a
  // narrow batch, so the stop falls inside a later batch and its remaining rows must not reach the
  // sink.
  read = odbc_stream_rows(*c, "SELECT g FROM generate_series(1, 5000) g", {}, 0, [&](Row&&) { return ++seen < 1500; });
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(seen, 1500u);
  c->exec_direct("DROP TABLE kx_os_empty");
}

TEST(OdbcStatement, ScriptsStopAtTheFirstFailure) {
  KX_ODBC_OR_SKIP(cs, "sqlite");
  auto c = odbc_open(cs);
  ASSERT_TRUE(c);
  c->exec_direct("DROP TABLE kx_script");
  // Covers the splitting of a script: the empty statement between the two semicolons is passed
  // over, and the semicolon inside 'a;b' does not end the INSERT.
  ASSERT_TRUE(odbc_exec_script(*c, "CREATE TABLE kx_script (a INT, s TEXT);; INSERT INTO kx_script VALUES (1, 'a;b');",
                               "Pre-SQL")
                  .has_value());
  EXPECT_EQ(odbc_texts(*c, "SELECT a, s FROM kx_script"), (std::vector<std::string>{"1|a;b"}));
  // The script is not a transaction. Row 2 is inserted before the failure and stays, and the third
  // statement is not run, so the final query finds 1 and 2 but no 3.
  auto failed = odbc_exec_script(*c, "INSERT INTO kx_script VALUES (2, 'b'); INSERT INTO nowhere VALUES (1); "
                                     "INSERT INTO kx_script VALUES (3, 'c')",
                                 "Post-SQL");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Post-SQL failed: SQLExecDirectW: [")) << failed.error();
  // An empty label drops the whole "... failed: " prefix and leaves the bare driver error.
  auto bare = odbc_exec_script(*c, "INSERT INTO nowhere VALUES (1)", "");
  EXPECT_TRUE(bare.error().starts_with("SQLExecDirectW: [")) << bare.error();
  EXPECT_EQ(odbc_texts(*c, "SELECT a FROM kx_script ORDER BY a"), (std::vector<std::string>{"1", "2"}));
  c->exec_direct("DROP TABLE kx_script");
}

TEST(OdbcStatement, LookupReadsWideText) {
  KX_ODBC_OR_SKIP(cs, "pg");
  auto c = odbc_open(cs);
  ASSERT_TRUE(c);
  // The result is an optional inside an expected, hence the two stars below: the outer one tells
  // failure from success, the inner one whether a value was found.
  auto found = odbc_lookup_value(*c, "SELECT CAST(? AS TEXT) || ' ✓'", {Json("Zürich")});
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(**found, Json("Zürich ✓"));
  // Text that holds an integer comes back as a number, here without its blanks and leading zeros.
  EXPECT_EQ(**odbc_lookup_value(*c, "SELECT ' 00123 '", {}), Json(123));
  // No row and a NULL value look the same to the caller: success without a value.
  EXPECT_FALSE(odbc_lookup_value(*c, "SELECT 1 WHERE false", {})->has_value());
  EXPECT_FALSE(odbc_lookup_value(*c, "SELECT NULL", {})->has_value());
  // Either step may report the missing table, as a driver can put off the server's check until the
  // statement is executed.
  auto failed = odbc_lookup_value(*c, "SELECT * FROM kx_nowhere", {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("identity map lookup failed: ODBC prepare: ") ||
              failed.error().starts_with("identity map lookup failed: ODBC execute: "))
      << failed.error();
}

TEST(OdbcJobs, PrimaryKeysColumnsQueriesAndTableProbe) {
  KX_ODBC_OR_SKIP(cs, "pg");
  auto c = odbc_open(cs);
  ASSERT_TRUE(c);
  c->exec_direct("DROP TABLE kx_orders");
  odbc_exec(*c, "CREATE TABLE kx_orders (a INTEGER NOT NULL, b VARCHAR(5) NOT NULL, n NUMERIC(10,2), PRIMARY KEY (b, a))");
  // PostgreSQL folds the name to lower case: found at the third spelling.
  auto pk = odbc_job_primary_keys(cs, "odbc", "KX_Orders", std::string("public"));
  ASSERT_TRUE(pk.has_value()) << pk.error();
  ASSERT_TRUE(pk->has_value());
  EXPECT_EQ((*pk)->name, "kx_orders_pkey");
  // The columns come in the order of the key, PRIMARY KEY (b, a), and not in the order of the
  // table. Code that pairs them with key values depends on this.
  EXPECT_EQ((*pk)->columns, (std::vector<std::string>{"b", "a"}));
  // An unknown table is no error: it reads like a table without a primary key, as success with an
  // empty optional.
  auto none = odbc_job_primary_keys(cs, "odbc", "kx_no_table", std::nullopt);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());

  auto cols = odbc_job_infer_columns(cs, "odbc", "SELECT a, b, n FROM kx_orders");
  ASSERT_TRUE(cols.has_value()) << cols.error();
  ASSERT_EQ(cols->size(), 3u);
  // The driver describes VARCHAR as a wide type, so the name is NVARCHAR although the table was
  // created with VARCHAR(5).
  EXPECT_EQ((*cols)[1].type_name, "NVARCHAR(5)");
  EXPECT_EQ((*cols)[2].type_name, "NUMERIC(10,2)");
  EXPECT_FALSE((*cols)[0].nullable);

  // The number has 19 significant digits, more than a double can hold, so it must travel as a
  // tagged decimal text to arrive unchanged.
  auto rows = odbc_job_query(cs, "odbc", "SELECT 1 AS one, 'x' AS s, CAST(12345678901234567.89 AS NUMERIC(20,2)) AS n", 5,
                             std::nullopt);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(Json(*rows).dump(), R"([{"one":1,"s":"x","n":{"$kx_decimal":"12345678901234567.89"}}])");
  auto bad = odbc_job_query(cs, "odbc", "SELECT * FROM kx_nowhere", std::nullopt, std::nullopt);
  ASSERT_FALSE(bad.has_value());
  // 42P01 is PostgreSQL's state for an undefined table; the job puts its own prefix before the
  // driver's text.
  EXPECT_TRUE(bad.error().starts_with("ODBC query failed: SQLExecDirectW: [42P01]")) << bad.error();

  // A statement without result columns is described without being run.
  auto insert = odbc_job_infer_columns(cs, "odbc", "INSERT INTO kx_orders VALUES (1, 'x', 2)");
  // Both an error and an empty column list are accepted here. What matters is the count on the
  // next line: describing the INSERT must not add a row.
  EXPECT_FALSE(insert.has_value() && !insert->empty());
  EXPECT_EQ(odbc_texts(*c, "SELECT count(*) FROM kx_orders"), (std::vector<std::string>{"0"}));

  // The probe takes the open connection instead of a connection string, so a missing table must
  // not spoil the session for its caller.
  EXPECT_TRUE(odbc_job_table_exists(*c, "kx_orders"));
  EXPECT_FALSE(odbc_job_table_exists(*c, "kx_nowhere"));
  EXPECT_EQ(odbc_texts(*c, "SELECT 1"), (std::vector<std::string>{"1"}));  // still usable
  c->exec_direct("DROP TABLE kx_orders");
}

TEST(OdbcJobs, PrimaryKeyWithoutANameOnSqlite) {
  KX_ODBC_OR_SKIP(cs, "sqlite");
  auto c = odbc_open(cs);
  ASSERT_TRUE(c);
  c->exec_direct("DROP TABLE kx_keys");
  odbc_exec(*c, "CREATE TABLE kx_keys (x INTEGER, y INTEGER, PRIMARY KEY (y, x))");
  auto pk = odbc_job_primary_keys(cs, "odbc", "kx_keys", std::nullopt);
  ASSERT_TRUE(pk.has_value()) << pk.error();
  ASSERT_TRUE(pk->has_value());
  // Checks just the number of columns, not their order. The name is made from the table name and
  // "_pkey", since a caller expects one even when the driver reports none.
  EXPECT_EQ((*pk)->columns.size(), 2u);
  EXPECT_EQ((*pk)->name, "kx_keys_pkey") << "the driver names no key";
  c->exec_direct("DROP TABLE kx_keys");
}

TEST(OdbcJobs, TransactionsCommitRollBackAndRestoreAutocommit) {
  KX_ODBC_OR_SKIP(cs, "pg");
  auto pool = odbc_connect(cs, "odbc", 10, 2);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  // The watcher is opened outside the pool, so it has its own session and sees only what the
  // pooled connection has committed.
  auto watcher = odbc_open(cs);
  ASSERT_TRUE(watcher);
  watcher->exec_direct("DROP TABLE kx_tx");
  odbc_exec(*watcher, "CREATE TABLE kx_tx (n INTEGER)");
  {
    // The borrow lasts as long as c, so the closing brace gives the connection back to the pool.
    // The blocks of this test exist for that reason.
    auto c = odbc_with_connection(*pool);
    ASSERT_TRUE(c.has_value()) << c.error();
    ASSERT_TRUE(odbc_job_begin(*c).has_value());
    odbc_exec(**c, "INSERT INTO kx_tx VALUES (1)");
    EXPECT_TRUE(odbc_texts(*watcher, "SELECT n FROM kx_tx").empty());  // not committed yet
    // The flag chooses the end of the transaction: false rolls back and row 1 is gone, true
    // commits row 2 below.
    ASSERT_TRUE(odbc_job_end_tx(*c, false).has_value());
    ASSERT_TRUE(odbc_job_begin(*c).has_value());
    odbc_exec(**c, "INSERT INTO kx_tx VALUES (2)");
    ASSERT_TRUE(odbc_job_end_tx(*c, true).has_value());
    odbc_exec(**c, "INSERT INTO kx_tx VALUES (3)");  // automatic commit again
  }
  EXPECT_EQ(odbc_texts(*watcher, "SELECT n FROM kx_tx ORDER BY n"), (std::vector<std::string>{"2", "3"}));
  {
    // Released in the middle of a transaction: the next borrow gets another connection
    // and the open work is rolled back.
    auto c = odbc_with_connection(*pool);
    ASSERT_TRUE(odbc_job_begin(*c).has_value());
    odbc_exec(**c, "INSERT INTO kx_tx VALUES (4)");
  }
  {
    auto c = odbc_with_connection(*pool);
    ASSERT_TRUE(c.has_value()) << c.error();
    // A connection still inside a transaction would hold back the next insert. Row 5 is visible to
    // the watcher without a commit, and row 4 stays missing.
    EXPECT_FALSE((*c)->autocommit_off());
    odbc_exec(**c, "INSERT INTO kx_tx VALUES (5)");
  }
  EXPECT_EQ(odbc_texts(*watcher, "SELECT n FROM kx_tx ORDER BY n"), (std::vector<std::string>{"2", "3", "5"}));
  odbc_pool_close(*pool);
  watcher->exec_direct("DROP TABLE kx_tx");
}

// The driver manager converts an ANSI driver's texts with the calling thread's character
// type; a process that never set a locale runs in "C", where letters outside ASCII were lost
// from the statement and its parameters.
TEST(OdbcStatement, TextKeepsItsLettersInAProcessOfTheCLocale) {
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string was = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C");
  Json got = Json::array();
  std::string failure;
  // The locale is set for the whole process, and a new thread starts with that global locale
  // instead of one chosen earlier for the test's own thread. The join comes before got and failure
  // are read, so they need no lock.
  std::thread([&] {
    auto c = odbc_open_connection(testing_db::sqlite_odbc_string(), 10, "odbc");
    // The error is carried out in a string, as a gtest ASSERT in here would leave only the lambda
    // and not the test.
    if (!c) return void(failure = c.error());
    // The parameter's literal is split before the d because a hex escape takes all hex digits that
    // follow, so \xB8d would be read as one escape.
    auto read = odbc_stream_rows(**c, "SELECT 'Z\xC3\xBCrich \xE2\x9C\x93' AS s, ? AS p",
                                 {Value(std::string("\xC3\x9Cn\xC3\xAF\xC3\xA7\xC3\xB8" "d\xC3\xA9"))}, 0, [&](Row&& row) {
                                   for (const auto& v : row.values) got.push_back(value_to_json_tagged(v));
                                   return true;
                                 });
    if (!read) failure = read.error();
  }).join();
  // Put back before the first ASSERT, which returns on failure and would leave later tests in the
  // "C" locale.
  std::setlocale(LC_CTYPE, was.c_str());
  ASSERT_EQ(failure, "");
  EXPECT_EQ(got.dump(), "[\"Z\xC3\xBCrich \xE2\x9C\x93\",\"\xC3\x9Cn\xC3\xAF\xC3\xA7\xC3\xB8" "d\xC3\xA9\"]");
}

}  // namespace
}  // namespace kx
