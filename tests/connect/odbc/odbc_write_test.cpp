// ODBC row writing through the Debian drivers: every write mode, statements prepared once
// per distinct text, the upsert's existence test, Oracle's MERGE against a DUAL table and
// the generated keys per dialect (Informix emulated on PostgreSQL with systables and a
// dbinfo function).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "connect/odbc/odbc_generated_keys.hpp"
#include "connect/odbc/odbc_pool.hpp"
#include "connect/odbc/odbc_write.hpp"
#include "connect/writes/row_writers.hpp"
#include "connect/odbc/odbc_test_util.hpp"

namespace kx {
namespace odbc_write_test {

using testing_db::odbc_exec;
using testing_db::odbc_open;
using testing_db::odbc_texts;

// Builds the request the tests start from, and each test then changes the fields it needs. A batch
// size of 2 lets three rows already span two batches. The policy "error" makes a row that fails
// count in rows_errors while the write goes on, so tests that want the write itself to fail set
// "stop".
DbWriteRequest request(const std::string& dialect, const std::string& mode, std::vector<Json> rows,
                       std::vector<std::string> keys = {"id"}) {
  DbWriteRequest r;
  r.connection.dialect = dialect;
  r.table = "kx_ow";
  r.mode = mode;
  r.rows = std::move(rows);
  r.key_fields = std::move(keys);
  r.batch_size = 2;
  r.on_constraint_error = "error";
  return r;
}

Json row(const char* text) { return Json::parse(text); }

// Runs the write loop with an empty stop token, which can never ask for a stop. The cancel test
// therefore calls odbc_write_loop itself. When prepared is given, it receives the number of
// statements the loop prepared.
std::expected<DbWriteResult, std::string> write(OdbcConnection& c, const DbWriteRequest& r,
                                                std::size_t* prepared = nullptr) {
  return odbc_write_loop(WriteClock::now(), c, r, {}, prepared);
}

// The parameter names the driver: it selects the connection string, or a skip, and also decides
// whether the TRUNCATE steps run.
class OdbcWriteModes : public ::testing::TestWithParam<const char*> {};

// The steps share one table and build on each other: the update, upsert and delete work on the
// rows of the first insert, and the later SELECT checks their joint result. Moving or removing a
// step changes the rows expected further down.
TEST_P(OdbcWriteModes, EveryModeOnOneTable) {
  KX_ODBC_OR_SKIP(cs, GetParam());
  auto c = odbc_open(cs);
  ASSERT_TRUE(c);
  // The result is ignored because the table is normally absent. It clears what a run that ended
  // early may have left, which would make the CREATE fail.
  c->exec_direct("DROP TABLE kx_ow");
  odbc_exec(*c, "CREATE TABLE kx_ow (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER)");

  // Two rows with the same columns share one INSERT; a third with one more column
  // prepares a second.
  std::size_t prepared = 0;
  // With a batch size of 2 the three rows go out as 2 + 1, hence two batches. The statement texts
  // differ by columns, not by values: (id, name) is used for two rows and (id, name, qty) for one,
  // hence two prepared statements although the batch border falls elsewhere.
  auto ins = write(*c, request("odbc", "insert",
                               {row(R"({"id":1,"name":"a"})"), row(R"({"id":2,"name":"b"})"),
                                row(R"({"id":3,"name":"c","qty":7})")}),
                   &prepared);
  ASSERT_TRUE(ins.has_value()) << ins.error();
  EXPECT_EQ(ins->rows_written, 3u);
  EXPECT_EQ(ins->batches, 2u);
  EXPECT_EQ(prepared, 2u);

  // Row 9 does not exist. The update must not create it, which the SELECT after the delete
  // confirms by not listing it.
  auto upd = write(*c, request("odbc", "update", {row(R"({"id":2,"name":"B"})"), row(R"({"id":9,"name":"x"})")}));
  ASSERT_TRUE(upd.has_value()) << upd.error();
  EXPECT_EQ(upd->rows_written, 2u);  // a row that matched nothing still counts as written

  // Upsert: an existing row is updated (no INSERT), a new one inserted, and one whose
  // only entry is its key goes through the existence test alone.
  auto ups = write(*c, request("odbc", "upsert",
                               {row(R"({"id":1,"qty":5})"), row(R"({"id":4,"name":"d"})"), row(R"({"id":3})"),
                                row(R"({"id":5})")}),
                   &prepared);
  ASSERT_TRUE(ups.has_value()) << ups.error();
  // Rows 1 and 3 exist, 4 and 5 do not. Row 3 brings nothing to set besides its key and still
  // counts as written, as does row 5, which is inserted with its key alone.
  EXPECT_EQ(ups->rows_written, 4u);
  EXPECT_EQ(ups->rows_errors, 0u);

  auto del = write(*c, request("odbc", "delete", {row(R"({"id":3})")}));
  ASSERT_TRUE(del.has_value()) << del.error();
  // Row 1 keeps the name "a" from the insert and gains qty 5, so an upsert touches only the
  // columns the row carries. Row 2 has its name from the update, 4 and 5 come from the upsert, and
  // 3 is gone through the delete.
  EXPECT_EQ(odbc_texts(*c, "SELECT id, name, qty FROM kx_ow ORDER BY id"),
            (std::vector<std::string>{"1|a|5", "2|B|NULL", "4|d|NULL", "5|NULL|NULL"}));

  // A duplicate key is the row's error; "skip" and "stop" as the policy says.
  auto dup = request("odbc", "insert", {row(R"({"id":1,"name":"dup"})"), row(R"({"id":6,"name":"f"})")});
  // Row 6 must be written although row 1 failed before it. On PostgreSQL an error spoils the open
  // transaction for all later statements, so this holds only while a failed row is kept apart from
  // the ones after it.
  auto counted = write(*c, dup);
  ASSERT_TRUE(counted.has_value()) << counted.error();
  EXPECT_EQ(counted->rows_errors, 1u);
  EXPECT_EQ(counted->rows_written, 1u);
  dup.rows = {row(R"({"id":1,"name":"dup"})")};
  // The same duplicate that was merely counted above now ends the write, and the driver's message
  // comes back behind the row error prefix.
  dup.on_constraint_error = "stop";
  auto stopped = write(*c, dup);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().starts_with("SinkDB row error: ODBC execute: SQLExecute: [")) << stopped.error();

  if (std::string(GetParam()) != "sqlite") {  // SQLite has no TRUNCATE
    auto ti = request("odbc", "truncate_insert", {row(R"({"id":10,"name":"t"})")});
    // Several statements in one text, with an empty one between the two semicolons and a trailing
    // semicolon, must run without an error. The DROP in post_sql can succeed only if this CREATE
    // ran first, so one successful write covers both texts.
    ti.pre_sql = "CREATE TABLE kx_ow_log (n INTEGER);; INSERT INTO kx_ow_log VALUES (1);";
    ti.post_sql = "DROP TABLE kx_ow_log";
    auto done = write(*c, ti);
    ASSERT_TRUE(done.has_value()) << done.error();
    // Rows 1, 2, 4, 5 and 6 were still in the table before this write, so a single remaining row
    // shows that it was emptied first.
    EXPECT_EQ(odbc_texts(*c, "SELECT id, name FROM kx_ow"), (std::vector<std::string>{"10|t"}));
    // Even with no rows to write, post_sql runs, and its failure fails the whole write rather than
    // a row.
    ti.rows.clear();
    ti.pre_sql.reset();
    ti.post_sql = "SELECT * FROM kx_no_such_table";
    auto post = write(*c, ti);
    ASSERT_FALSE(post.has_value());
    EXPECT_TRUE(post.error().starts_with("Post-SQL failed: SQLExecDirectW: [")) << post.error();
  }
  c->exec_direct("DROP TABLE kx_ow");
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcWriteModes, ::testing::Values("pg", "mariadb", "sqlite"));

TEST(OdbcWrite, UpsertOfAnUnchangedRowOnADriverThatCountsChangedRows) {
  KX_ODBC_OR_SKIP(cs, "mariadb");
  auto c = odbc_open(cs);
  ASSERT_TRUE(c);
  c->exec_direct("DROP TABLE kx_ow_upsert");
  odbc_exec(*c, "CREATE TABLE kx_ow_upsert (id INTEGER PRIMARY KEY, name VARCHAR(20))");
  auto r = request("odbc", "upsert", {row(R"({"id":1,"name":"same"})")});
  r.table = "kx_ow_upsert";
  // Round 0 inserts the row and round 1 finds it with the same values. MariaDB may report 0
  // affected rows for that UPDATE. If 0 were taken to mean "no such row", an INSERT of id 1 would
  // follow, break the primary key and show up as a row error.
  for (int i = 0; i < 2; ++i) {
    auto done = write(*c, r);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(done->rows_written, 1u);
    EXPECT_EQ(done->rows_errors, 0u) << "round " << i;  // the UPDATE reports 0 rows: the existence test decides
  }
  EXPECT_EQ(odbc_texts(*c, "SELECT id, name FROM kx_ow_upsert"), (std::vector<std::string>{"1|same"}));
  c->exec_direct("DROP TABLE kx_ow_upsert");
}

TEST(OdbcWrite, OracleMergeFromDualAndRefusedConditionsElsewhere) {
  KX_ODBC_OR_SKIP(cs, "pg");
  ::testing::internal::CaptureStderr();
  auto c = odbc_open(cs, "oracle");  // its session statements fail on PostgreSQL and are skipped
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(c);
  c->exec_direct("DROP TABLE kx_ow_merge");
  c->exec_direct("DROP TABLE dual");
  odbc_exec(*c, "CREATE TABLE dual (dummy VARCHAR(1))");
  // DUAL has to hold exactly one row. An empty table would give the MERGE no source row and
  // nothing would be written, while a second row would offer the same key twice.
  odbc_exec(*c, "INSERT INTO dual VALUES ('X')");
  // Text keys: PostgreSQL types the source's parameters as text.
  odbc_exec(*c, "CREATE TABLE kx_ow_merge (id VARCHAR(10) PRIMARY KEY, name VARCHAR(20))");
  odbc_exec(*c, "INSERT INTO kx_ow_merge VALUES ('1', 'old')");
  // Row 1 matches the stored "old" and is updated, and row 2 is inserted. Row 3 carries only its
  // key, so there is nothing to update and it is inserted with a NULL name.
  auto merge = request("oracle", "merge", {row(R"({"id":"1","name":"new"})"), row(R"({"id":"2","name":"two"})"),
                                           row(R"({"id":"3"})")});
  merge.table = "kx_ow_merge";
  auto done = write(*c, merge);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->rows_written, 3u);
  EXPECT_EQ(done->rows_errors, 0u);
  EXPECT_EQ(odbc_texts(*c, "SELECT id, name FROM kx_ow_merge ORDER BY id"),
            (std::vector<std::string>{"1|new", "2|two", "3|NULL"}));

  merge.merge_condition = "target.id = source.id";
  // The dialect that decides here is the one in the request, since the connection stays the one
  // opened as "oracle". The refusal comes back as the write's own error, without the row error
  // prefix, although the policy is "error".
  for (auto [dialect, name] : {std::pair{"odbc", "generic ODBC"}, std::pair{"informix", "Informix"}}) {
    merge.connection.dialect = dialect;
    auto refused = write(*c, merge);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), fmt::format("a custom MERGE ON condition is supported on Oracle and PostgreSQL; on {} "
                                           "MERGE works on the key columns (leave the condition empty)",
                                           name));
  }
  // A condition of blanks counts as none. The request still has the "informix" dialect from the
  // last turn of the loop above, so this is the dialect that was just refused, now merging on the
  // key column.
  merge.merge_condition = "   ";
  EXPECT_TRUE(write(*c, merge).has_value());
  c->exec_direct("DROP TABLE kx_ow_merge");
  c->exec_direct("DROP TABLE dual");
}

// Works on the statement text and the row values alone, so it needs no database and is never
// skipped.
TEST(OdbcWrite, OracleReturningBlockText) {
  DbWriteRequest r = request("oracle", "insert", {row(R"({"a":1,"b":"x"})")});
  r.table = "T";
  r.returning_column = "id";
  WriteShape shape = write_shape(SqlDialect::odbc, r);
  std::vector<RowEntry> entries = selected_row_entries(r, r.rows[0]);
  RowStatement st = oracle_insert_returning(shape, entries);
  EXPECT_EQ(st.sql, "BEGIN INSERT INTO T (a, b) VALUES (?, ?) RETURNING id INTO ?; END;");
  // The text has three markers but only two binds: the last marker receives the generated key and
  // is not one of the row's values.
  EXPECT_EQ(st.binds.size(), 2u);
  // The row's own key: a decimal marker reads as a number when whole; null is no key;
  // a column function producing the column means the database makes it.
  for (auto [text, key] : {std::pair{R"({"id":{"$kx_decimal":"41"}})", "41"},
                           std::pair{R"({"id":{"$kx_decimal":"4.5"}})", "\"4.5\""},
                           std::pair{R"({"id":"A-1"})", "\"A-1\""}, std::pair{R"({"id":null})", ""}}) {
    Json carried = row(text);
    auto got = row_key_value(r, selected_row_entries(r, carried));
    // The text dump() gives for a JSON value is never empty, so "" can only stand for "no key".
    // The quotes in the expected texts belong to JSON strings: "41" becomes the number 41, while
    // "4.5" stays a string.
    EXPECT_EQ(got ? got->dump() : "", key) << text;
  }
  // The row does carry the value 5, but the function on the same column takes precedence, so 5
  // must not be reported as the key.
  r.column_functions = std::vector<DbColumnFunction>{{"id", "seq.nextval"}};
  Json carried = row(R"({"id":5})");
  EXPECT_FALSE(row_key_value(r, selected_row_entries(r, carried)).has_value());
}

TEST(OdbcWrite, GeneratedKeysPerDialect) {
  KX_ODBC_OR_SKIP(cs, "pg");
  auto c = odbc_open(cs, "informix");
  ASSERT_TRUE(c);
  for (const char* sql : {"DROP TABLE kx_ow_keys", "DROP TABLE systables", "DROP TABLE kx_dbinfo",
                          "DROP FUNCTION dbinfo(text)"})
    c->exec_direct(sql);
  odbc_exec(*c, "CREATE TABLE kx_ow_keys (id SERIAL PRIMARY KEY, name VARCHAR(20))");
  odbc_exec(*c, "CREATE TABLE systables (tabid INTEGER)");
  // One row is needed so that a query over systables yields one answer, also when it asks for
  // tabid 1.
  odbc_exec(*c, "INSERT INTO systables VALUES (1)");
  // Answers set by the test win; otherwise the session's last sequence value.
  odbc_exec(*c, "CREATE TABLE kx_dbinfo (what TEXT, answer BIGINT)");
  // The parameter is written dbinfo.what in the query because the table has a column of the same
  // name, and PL/pgSQL rejects a bare name that could mean either. A name without a stored answer
  // gives 0, except 'sqlca.sqlerrd1', which gives lastval().
  odbc_exec(*c,
            "CREATE FUNCTION dbinfo(what text) RETURNS bigint LANGUAGE plpgsql AS $$ DECLARE v bigint; BEGIN "
            "SELECT answer INTO v FROM kx_dbinfo d WHERE d.what = dbinfo.what; IF FOUND THEN RETURN v; END IF; "
            "IF what = 'sqlca.sqlerrd1' THEN RETURN lastval(); END IF; RETURN 0; END $$");

  auto keyed = request("informix", "insert", {row(R"({"name":"a"})"), row(R"({"id":41,"name":"own"})"),
                                              row(R"({"name":"b"})")});
  keyed.table = "kx_ow_keys";
  keyed.returning_column = "id";
  auto done = write(*c, keyed);
  ASSERT_TRUE(done.has_value()) << done.error();
  // The first row takes 1 from the sequence. The second brings its own 41, which leaves the
  // sequence alone, so the third gets 2. Asking the session after the second row would give 1
  // again, hence the row's own key has to win.
  EXPECT_EQ(Json(done->generated_keys).dump(), "[1,41,2]");

  // An answer of 0 means that this source knows no key, so the next one is asked and gives 17.
  // Once both answer 0, the key is reported as null, yet the row counts as written.
  odbc_exec(*c, "INSERT INTO kx_dbinfo VALUES ('sqlca.sqlerrd1', 0), ('bigserial', 17)");
  keyed.rows = {row(R"({"name":"c"})")};
  done = write(*c, keyed);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(Json(done->generated_keys).dump(), "[17]");
  odbc_exec(*c, "UPDATE kx_dbinfo SET answer = 0");
  done = write(*c, keyed);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(Json(done->generated_keys).dump(), "[null]");
  EXPECT_EQ(done->rows_written, 1u);

  // Upsert of an existing row reads its key back by the key columns.
  auto ups = request("informix", "upsert", {row(R"({"name":"a","id":1})")}, {"name"});
  ups.table = "kx_ow_keys";
  ups.returning_column = "id";
  // The new row leaves out the id, so the key cannot come from the row itself. It has to be read
  // from the table by name, where "a" was stored with id 1 by the first insert.
  ups.rows = {row(R"({"name":"a"})")};
  done = write(*c, ups);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(Json(done->generated_keys).dump(), "[1]");

  // Decimal markers carried by the row.
  auto odbc = request("odbc", "insert",
                      {row(R"({"id":{"$kx_decimal":"141"},"name":"m"})"), row(R"({"name":"none"})")});
  odbc.table = "kx_ow_keys";
  odbc.returning_column = "id";
  done = write(*c, odbc);
  ASSERT_TRUE(done.has_value()) << done.error();
  // The marker's text "141" comes back as a number. The row without an id is counted as an error
  // and adds no entry, unlike the Informix case above, where a written row without a known key
  // adds a null.
  EXPECT_EQ(Json(done->generated_keys).dump(), "[141]");
  EXPECT_EQ(done->rows_errors, 1u);  // generic ODBC cannot read a generated key
  odbc.rows = {row(R"({"name":"none"})")};
  // "stop" turns the row error into the write's error, so its whole text can be compared. The
  // message quotes the column function as the maker of the key.
  odbc.on_constraint_error = "stop";
  odbc.column_functions = std::vector<DbColumnFunction>{{"id", "nextval('kx_ow_keys_id_seq')"}};
  auto refused = write(*c, odbc);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "SinkDB row error: generated keys: generic ODBC has no portable way to read a key generated by the "
            "database (here by nextval('kx_ow_keys_id_seq')). Put the value of 'id' in the row, or use the Oracle or "
            "Informix dialect");

  for (const char* sql : {"DROP TABLE kx_ow_keys", "DROP TABLE systables", "DROP TABLE kx_dbinfo",
                          "DROP FUNCTION dbinfo(text)"})
    c->exec_direct(sql);
}

TEST(OdbcWrite, AStopCancelsTheRunningStatement) {
  KX_ODBC_OR_SKIP(cs, "pg");
  auto c = odbc_open(cs);
  ASSERT_TRUE(c);
  auto r = request("odbc", "insert", {row(R"({"s":30})")});  // one row: only a cancel can stop it
  // The statement sleeps for the number of seconds in the row's "s", here 30. The stop comes after
  // half a second, so it should find the statement running, and a write that ignored it would hold
  // the test for the full 30 seconds.
  r.custom_sql = PreparedCustomSql{"", {}, "SELECT pg_sleep(?)", {"s"}};
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop.request_stop();
  });
  auto done = odbc_write_loop(WriteClock::now(), *c, r, stop.get_token());
  // Joined before the first ASSERT, because an ASSERT that fails leaves the function, and
  // destroying a thread that was not joined ends the whole program.
  stopper.join();
  ASSERT_FALSE(done.has_value());
  // A stop is neither counted as a row error under the "error" policy nor given the row error
  // prefix: the text is exactly kWriteStopped.
  EXPECT_EQ(done.error(), kWriteStopped);
  EXPECT_EQ(odbc_texts(*c, "SELECT 1"), (std::vector<std::string>{"1"}));  // the connection is usable
}

TEST(OdbcWrite, RowWriterOnThePool) {
  KX_ODBC_OR_SKIP(cs, "sqlite");
  auto pool = odbc_connect(cs, "odbc", 10, 2);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  {
    // The borrowed connection goes back to the pool at the end of this block, before the writes
    // below borrow from it.
    auto c = odbc_with_connection(*pool);
    ASSERT_TRUE(c.has_value());
    (*c)->exec_direct("DROP TABLE kx_ow");
    odbc_exec(**c, "CREATE TABLE kx_ow (id INTEGER PRIMARY KEY, name VARCHAR(20))");
  }
  auto r = request("odbc", "insert", {row(R"({"id":1,"name":"a"})"), Json::array({1}), row(R"({"id":2,"order date":1})")});
  // The policy is "error", which would only count a row the database rejects. A column name with a
  // space is no such row error and fails the write as a whole.
  auto bad = odbc_write_rows(WriteClock::now(), *pool, r);
  ASSERT_FALSE(bad.has_value());  // a bad column name ends the write, even on the last row
  EXPECT_NE(bad.error().find("order date"), std::string::npos) << bad.error();
  // The bad row goes, and the first row needs a new key: id 1 is already in the table, so sending
  // it again would give one row error and no written row.
  r.rows.pop_back();
  r.rows[0] = row(R"({"id":2,"name":"b"})");  // the first write's first row stays written
  auto done = odbc_write_rows(WriteClock::now(), *pool, r);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->rows_written, 1u);
  EXPECT_EQ(done->rows_skipped, 1u);  // not an object
  odbc_pool_close(*pool);
}

}  // namespace
}  // namespace kx
