// Pre-SQL and Post-SQL scripts cut as each server reads them: every script runs once
// through the server's own multi-statement run and once as the cut pieces, each
// piece alone (a piece holding two statements is refused), and both leave the same rows.
#include "connect/sql/sql_script.hpp"

#include <mysql.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "connect/postgres/pg_client.hpp"
#include "support/db/db_servers.hpp"

namespace kx {
namespace sql_script_test {

// One script and the number of statements the cut must find in it. The count is stated by hand, so
// a wrong cut shows even when the rows happen to agree.
struct Script {
  const char* text;
  std::size_t pieces;
};

// Runs one text; returns the server's error, or an empty text.
using RunSql = std::function<std::string(const std::string&)>;

// The rows of kx_split after `script` ran whole, and after its pieces ran one by one.
void check_scripts(SqlSyntax syntax, const std::vector<Script>& scripts, const std::string& reset, const RunSql& whole,
                   const RunSql& alone, const std::function<std::string()>& rows) {
  for (const Script& script : scripts) {
    // The reset text holds two statements, so it has to go through `whole`; `alone` would refuse
    // it. A failed ASSERT leaves this helper only, and the calling test goes on after it.
    ASSERT_EQ(whole(reset), "");
    ASSERT_EQ(whole(script.text), "") << script.text;
    // Read before the second reset, which drops the table and these rows with it.
    const std::string expected = rows();
    ASSERT_EQ(whole(reset), "");
    const std::vector<std::string> pieces = split_sql_script(script.text, syntax);
    EXPECT_EQ(pieces.size(), script.pieces) << script.text;
    // A piece that fails does not stop the loop, so the later pieces still run and the row
    // comparison is still made.
    for (const std::string& piece : pieces) EXPECT_EQ(alone(piece), "") << piece;
    EXPECT_EQ(rows(), expected) << script.text;
  }
}

TEST(SqlScript, PostgresqlPiecesRunAsTheWholeScript) {
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");
  auto conn = pg_connect(testing_db::pg_url(pg), std::chrono::seconds(5));
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // Borrowed from `conn`, which must outlive the three lambdas. All of them use this one session
  // because a temporary table is visible only to the session that made it.
  PGconn* raw = (*conn)->raw();
  const RunSql whole = [&](const std::string& sql) {
    // PQexec accepts several statements in one text and returns the result of the last one run, or
    // the error that stopped the run.
    PgResult r(PQexec(raw, sql.c_str()));
    const auto status = PQresultStatus(r.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? "" : std::string(PQerrorMessage(raw));
  };
  // One statement per call: the extended protocol refuses two.
  const RunSql alone = [&](const std::string& sql) {
    PgResult r(PQexecParams(raw, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    const auto status = PQresultStatus(r.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? "" : std::string(PQerrorMessage(raw));
  };
  const auto rows = [&] {
    // Ordering by id makes the joined text depend on insertion order. For an empty table the
    // aggregate is NULL, which PQgetvalue gives as an empty text.
    PgResult r(PQexec(raw, "SELECT string_agg(v, '|' ORDER BY id) FROM kx_split"));
    return std::string(PQgetvalue(r.get(), 0, 0));
  };
  const std::vector<Script> scripts = {
      {"INSERT INTO kx_split(v) VALUES (E'it\\'s; x'); INSERT INTO kx_split(v) VALUES ('b')", 2},
      {"INSERT INTO kx_split(v) VALUES ('a' /* /* */ ; */); INSERT INTO kx_split(v) VALUES ('b')", 2},
      {"INSERT INTO kx_split(v) VALUES ($\xC3\xA9$ ; it's $\xC3\xA9$); INSERT INTO kx_split(v) VALUES ('c')", 2},
      {"INSERT INTO kx_split(v) VALUES ('x' --;\n); INSERT INTO kx_split(v) VALUES ('y')", 2},
      {"CREATE TEMP TABLE IF NOT EXISTS a$$b (x int); INSERT INTO kx_split(v) VALUES ('after $$')", 2},
      {"INSERT INTO kx_split(v) SELECT 'q' AS \"a;b\"; INSERT INTO kx_split(v) VALUES (U&'d\\0061;')", 2},
      {"INSERT INTO kx_split(v) SELECT $q$'$q$ AS \"$$\"", 1},
  };
  // Making the table anew restarts the serial ids, so both runs number their rows alike.
  check_scripts(SqlSyntax::PostgreSql, scripts,
                "DROP TABLE IF EXISTS kx_split; CREATE TEMP TABLE kx_split (id serial, v text)", whole, alone, rows);
}

struct MysqlClose {
  void operator()(MYSQL* m) const { mysql_close(m); }
};

// Returns an owned handle. A failed connect is recorded with ADD_FAILURE because the ASSERT macros
// can only be used in functions that return void.
std::unique_ptr<MYSQL, MysqlClose> mysql_open(const testing_db::TestServer& s, unsigned long flags) {
  std::unique_ptr<MYSQL, MysqlClose> m(mysql_init(nullptr));
  if (!mysql_real_connect(m.get(), s.host.c_str(), s.user.c_str(), s.password.c_str(), s.database.c_str(), s.port,
                          nullptr, flags))
    ADD_FAILURE() << mysql_error(m.get());
  return m;
}

// Every result of a multi-statement run is read, so that an error in a later statement shows.
std::string mysql_run(MYSQL* m, const std::string& sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return mysql_error(m);
  for (;;) {
    // Each result has to be taken before the connection accepts another command. A statement
    // without rows gives a null result here, and there is nothing to free.
    if (MYSQL_RES* res = mysql_store_result(m)) mysql_free_result(res);
    // Zero means another result is waiting, a negative value means the run is over, and a positive
    // one means that a later statement failed.
    const int next = mysql_next_result(m);
    if (next > 0) return mysql_error(m);
    if (next < 0) return "";
  }
}

TEST(SqlScript, MysqlPiecesRunAsTheWholeScript) {
  KX_SERVER_OR_SKIP(my, "KX_TEST_MY");
  // The server accepts several statements in one text only on a connection opened with this flag,
  // so `single` refuses a piece that holds two.
  auto multi = mysql_open(my, CLIENT_MULTI_STATEMENTS);
  auto single = mysql_open(my, 0);
  ASSERT_TRUE(multi && single);
  const RunSql whole = [&](const std::string& sql) { return mysql_run(multi.get(), sql); };
  const RunSql alone = [&](const std::string& sql) { return mysql_run(single.get(), sql); };
  const auto rows = [&] {
    // A failed query returns its error as the row text, so the comparison in check_scripts shows
    // it.
    if (mysql_query(single.get(), "SELECT GROUP_CONCAT(v ORDER BY id SEPARATOR '|') FROM kx_split") != 0)
      return std::string(mysql_error(single.get()));
    MYSQL_RES* res = mysql_store_result(single.get());
    MYSQL_ROW row = mysql_fetch_row(res);
    // GROUP_CONCAT over no rows gives one row holding NULL, so the field is tested as well as the
    // row.
    std::string out = row && row[0] ? row[0] : "";
    mysql_free_result(res);
    return out;
  };
  // In MySQL -- opens a comment only when white space follows, so 1--1 is 1 minus -1 and stores 2.
  // Dollar signs quote nothing here: read as a PostgreSQL quote, the text between '$$' and 'c$$'
  // would swallow a semicolon and give two pieces instead of three.
  const std::vector<Script> scripts = {
      {"INSERT INTO kx_split(v) VALUES ('it\\'s; here'); INSERT INTO kx_split(v) VALUES ('b')", 2},
      {"INSERT INTO kx_split(v) VALUES (\"dq\\\";x\"); INSERT INTO kx_split(v) VALUES ('b')", 2},
      {"# don't\nINSERT INTO kx_split(v) VALUES ('a'); INSERT INTO kx_split(v) VALUES ('b')", 2},
      {"INSERT INTO kx_split(v) VALUES (1--1); INSERT INTO kx_split(v) VALUES ('b')", 2},
      {"INSERT INTO kx_split(v) VALUES ('a') -- ;\n; INSERT INTO kx_split(v) VALUES ('b')", 2},
      {"INSERT INTO kx_split(v) SELECT 'x' AS `a;b`; INSERT INTO kx_split(v) VALUES ('$$'); "
       "INSERT INTO kx_split(v) VALUES ('c$$')",
       3},
  };
  // An ordinary table, not a temporary one, because two connections have to see it. It therefore
  // outlives them and is dropped by hand below.
  check_scripts(SqlSyntax::MySql, scripts,
                "DROP TABLE IF EXISTS kx_split; CREATE TABLE kx_split (id int AUTO_INCREMENT PRIMARY KEY, v text)",
                whole, alone, rows);
  mysql_run(multi.get(), "DROP TABLE IF EXISTS kx_split");
}

TEST(SqlScript, SqlitePiecesRunAsTheWholeScript) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // sqlite3_close refuses while a statement is still open, so the lambdas below finalize each
  // statement they prepare.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(db, sqlite3_close);
  const RunSql whole = [&](const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return std::string();
    // The message is copied first, since sqlite3_free releases the buffer SQLite allocated for it.
    std::string text = error ? error : "error";
    sqlite3_free(error);
    return text;
  };
  // One statement: what follows the first one must be empty.
  const RunSql alone = [&](const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // Compiles the first statement only and leaves `tail` at the text after it.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, &tail) != SQLITE_OK) return std::string(sqlite3_errmsg(db));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
    // Finalize returns the error of the last step, so a failure while running is caught here
    // without checking inside the loop.
    const int done = sqlite3_finalize(stmt);
    if (done != SQLITE_OK) return std::string(sqlite3_errmsg(db));
    return sqlite3_complete(tail) ? std::string("a second statement: ") + tail : std::string();
  };
  const auto rows = [&] {
    sqlite3_stmt* stmt = nullptr;
    // The inner query fixes the order, because group_concat has no order of its own in this form.
    sqlite3_prepare_v2(db, "SELECT group_concat(v, '|') FROM (SELECT v FROM kx_split ORDER BY id)", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    // The text belongs to the statement, so it is copied into `out` before the finalize. It is
    // null when the table is empty.
    const auto* text = sqlite3_column_text(stmt, 0);
    std::string out = text ? reinterpret_cast<const char*>(text) : "";
    sqlite3_finalize(stmt);
    return out;
  };
  // SQLite starts a comment at any --, so 1--1; stores 1 and the semicolon is skipped up to the
  // line end. A backslash is a plain character, so 'b\' ends at its second quote. The trigger body
  // has a semicolon of its own and must stay in one piece up to END; its WHEN lets the 'fire' row
  // add 'fired; once', while that added row does not match.
  const std::vector<Script> scripts = {
      {"INSERT INTO kx_split(v) SELECT 'x' AS [a;b]; INSERT INTO kx_split(v) VALUES ('b')", 2},
      {"INSERT INTO kx_split(v) SELECT 'x' AS `a;b`; INSERT INTO kx_split(v) VALUES ('it''s;')", 2},
      {"INSERT INTO kx_split(v) VALUES (1--1;\n); INSERT INTO kx_split(v) VALUES ('b\\')", 2},
      {"CREATE TRIGGER IF NOT EXISTS kx_t AFTER INSERT ON kx_split WHEN new.v = 'fire' "
       "BEGIN INSERT INTO kx_split(v) VALUES ('fired; once'); END; INSERT INTO kx_split(v) VALUES ('fire')",
       2},
      {"INSERT INTO kx_split(v) VALUES ('a') /* ; */; INSERT INTO kx_split(\"v\") VALUES ('$$')", 2},
  };
  check_scripts(SqlSyntax::Sqlite, scripts,
                "DROP TABLE IF EXISTS kx_split; CREATE TABLE kx_split (id INTEGER PRIMARY KEY, v text)", whole, alone,
                rows);
}

}  // namespace sql_script_test
}  // namespace kx
