// The row writers against the real test databases: every mode written and read back,
// typed binds, the row-error policy across multi-row statements, generated keys and the
// savepoint writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "connect/sql/sql_statement_helpers.hpp"
#include "connect/writes/row_writers.hpp"
#include "support/db/db_servers.hpp"

namespace kx {
namespace row_writers_test {

using testing_db::TestDb;

// Builds the request that the tests then adjust. A batch size of 100 keeps these small inputs in
// one batch, and the "skip" policy counts a row that breaks a constraint instead of ending the
// write; a test that needs other limits or another policy sets the field after the call.
DbWriteRequest request(const std::string& dialect, const std::string& table, const std::string& mode,
                       const char* rows_json, std::vector<std::string> keys = {}) {
  DbWriteRequest r;
  r.connection.dialect = dialect;
  r.table = table;
  r.mode = mode;
  for (auto& row : Json::parse(rows_json)) r.rows.push_back(row);
  if (!keys.empty()) r.key_fields = keys;
  r.batch_size = 100;
  r.on_constraint_error = "skip";
  return r;
}

std::string text_type(const std::string& d) { return d == "mysql" ? "VARCHAR(100)" : "TEXT"; }

// The parameter is the dialect name. The fixture holds no state, so each test drops and creates
// its own table, with the dialect as a suffix to its name.
class Writers : public ::testing::TestWithParam<const char*> {};

TEST_P(Writers, EveryModeWrittenAndReadBack) {
  KX_DB_OR_SKIP(db, GetParam());
  const std::string d = db.dialect();
  const std::string t = "kx_modes_" + d;
  db.exec("DROP TABLE IF EXISTS " + t);
  db.exec(fmt::format("CREATE TABLE {} (id INT PRIMARY KEY, name {}, qty INT)", t, text_type(d)));
  // Each row comes back as one string with its columns joined by "|" and a null shown as NULL. The
  // ORDER BY makes the comparisons, and front() and back() below, depend on the id alone.
  auto rows = [&] { return db.rows("SELECT id, name, qty FROM " + t + " ORDER BY id"); };

  auto ins = db.write(request(d, t, "insert", R"([{"id":1,"name":"a","qty":1},{"id":2,"name":"b","qty":2},
                                                  {"id":3,"name":"c","qty":3}])"));
  ASSERT_TRUE(ins.has_value()) << ins.error();
  EXPECT_EQ(ins->rows_written, 3u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|a|1", "2|b|2", "3|c|3"}));

  // SQLite's upsert replaces the whole row: the missing qty takes its default.
  auto up = db.write(request(d, t, "upsert", R"([{"id":2,"name":"B"},{"id":4,"name":"d","qty":4}])", {"id"}));
  ASSERT_TRUE(up.has_value()) << up.error();
  EXPECT_EQ(up->rows_written, 2u);
  // Row 2 arrives without qty. PostgreSQL and MySQL update only the fields given and keep the
  // stored 2; row 4 matches nothing and is inserted.
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|a|1", d == "sqlite" ? "2|B|NULL" : "2|B|2", "3|c|3", "4|d|4"}));

  auto upd = db.write(request(d, t, "update", R"([{"id":1,"name":"A"},{"id":9,"name":"none"}])", {"id"}));
  ASSERT_TRUE(upd.has_value()) << upd.error();
  EXPECT_EQ(upd->rows_written, 2u);  // a statement that matches nothing still ran
  auto del = db.write(request(d, t, "delete", R"([{"id":3}])", {"id"}));
  ASSERT_TRUE(del.has_value()) << del.error();
  // Ids 1, 2 and 4 are left. A fourth row would mean that the delete missed id 3 or that the
  // update had inserted the unmatched id 9.
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_EQ(rows().front(), "1|A|1");

  if (d == "postgresql") {
    // Both branches of a merge: id 1 matches and takes the new name and qty, id 7 matches nothing
    // and is inserted, which makes it the last row in id order.
    auto merge = db.write(request(d, t, "merge", R"([{"id":1,"name":"M","qty":10},{"id":7,"name":"n","qty":7}])", {"id"}));
    ASSERT_TRUE(merge.has_value()) << merge.error();
    EXPECT_EQ(rows().front(), "1|M|10");
    EXPECT_EQ(rows().back(), "7|n|7");
  } else {
    // Outside PostgreSQL the mode itself is refused: the whole call returns an error even though
    // the request says "skip", which covers only row failures.
    auto merge = db.write(request(d, t, "merge", R"([{"id":1}])", {"id"}));
    EXPECT_FALSE(merge.has_value());
  }

  auto trunc = db.write(request(d, t, "truncate_insert", R"([{"id":5,"name":"e","qty":5}])"));
  ASSERT_TRUE(trunc.has_value()) << trunc.error();
  EXPECT_EQ(rows(), (std::vector<std::string>{"5|e|5"}));
  // Without rows the mode still empties the table, although no batch is counted: row 5 from the
  // step before must be gone.
  auto empty = db.write(request(d, t, "truncate_insert", "[]"));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(empty->batches, 0u);
  EXPECT_TRUE(rows().empty());
}

TEST_P(Writers, BindsKeepTextDecimalsAndLargeIntegers) {
  KX_DB_OR_SKIP(db, GetParam());
  const std::string d = db.dialect();
  const std::string t = "kx_binds_" + d;
  db.exec("DROP TABLE IF EXISTS " + t);
  // SQLite's NUMERIC affinity would turn the texts into numbers: TEXT columns show what was bound.
  std::string big = d == "mysql" ? "BIGINT UNSIGNED" : d == "sqlite" ? "TEXT" : "NUMERIC(20,0)";
  // Four decimals leave 26 digits before the point, enough for the 20 of the first amount. The
  // fixed scale is also why 1.5e3 reads back as 1500.0000 below, while a TEXT column returns it as
  // bound.
  std::string amount = d == "sqlite" ? "TEXT" : "NUMERIC(30,4)";
  db.exec(fmt::format("CREATE TABLE {} (id INT PRIMARY KEY, txt {}, amount {}, big {}, flag {})", t, text_type(d),
                      amount, big, d == "postgresql" ? "BOOLEAN" : "INT"));
  // Each value would show a lossy bind. The texts look like timestamps but must keep their "T",
  // fraction and missing time part; the first decimal has 24 digits, more than a double can hold;
  // 18446744073709551615 is the largest unsigned 64-bit integer and does not fit a signed one.
  auto r = request(d, t, "insert",
                   R"([{"id":1,"txt":"2024-03-01T10:00:00.5","amount":{"$kx_decimal":"12345678901234567890.1234"},
                        "big":18446744073709551615,"flag":true},
                       {"id":2,"txt":"2024-03-01","amount":{"$kx_decimal":"1.5e3"},"big":1,"flag":false},
                       {"id":3,"txt":"2024-03-01 10:00:00","amount":null,"big":null,"flag":null}])");
  auto w = db.write(r);
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->rows_written, 3u);
  auto got = db.rows("SELECT txt, amount, big FROM " + t + " ORDER BY id");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], "2024-03-01 10:00:00|NULL|NULL");
  if (d == "sqlite") {
    // SQLite as specified: decimals as their text, integers beyond 64 bits as floats.
    EXPECT_EQ(got[0], "2024-03-01T10:00:00.5|12345678901234567890.1234|1.84467440737096e+19");
    EXPECT_EQ(got[1], "2024-03-01|1.5e3|1");
  } else {
    EXPECT_EQ(got[0], "2024-03-01T10:00:00.5|12345678901234567890.1234|18446744073709551615");
    EXPECT_EQ(got[1], "2024-03-01|1500.0000|1");
  }
}

TEST_P(Writers, PolicyAcrossMultiRowStatements) {
  KX_DB_OR_SKIP(db, GetParam());
  const std::string d = db.dialect();
  const std::string t = "kx_policy_" + d;
  db.exec("DROP TABLE IF EXISTS " + t);
  db.exec(fmt::format("CREATE TABLE {} (id INT PRIMARY KEY, name {} NOT NULL)", t, text_type(d)));
  // Two of the six rows are bad: the third repeats id 1 and the fourth has a null in a NOT NULL
  // column. Ids 1, 2, 4 and 5 are valid.
  const char* rows = R"([{"id":1,"name":"a"},{"id":2,"name":"b"},{"id":1,"name":"dup"},{"id":3,"name":null},
                         {"id":4,"name":"d"},{"id":5,"name":"e"}])";
  auto skip = request(d, t, "insert", rows);
  // Batches of four put both bad rows in the first batch, next to the valid ids 1 and 2, and leave
  // 4 and 5 for the second. All four valid rows must be stored, so a failure may not take its
  // batch down with it.
  skip.batch_size = 4;
  auto s = db.write(skip);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->rows_written, 4u);
  EXPECT_EQ(s->rows_skipped, 2u);
  EXPECT_EQ(s->batches, 2u);
  EXPECT_EQ(db.rows("SELECT id FROM " + t + " ORDER BY id"), (std::vector<std::string>{"1", "2", "4", "5"}));

  db.exec("DELETE FROM " + t);
  auto other = request(d, t, "insert", rows);
  other.on_constraint_error = "";
  auto o = db.write(other);
  ASSERT_TRUE(o.has_value());
  // The same two bad rows count as errors here instead of skips, and the call still returns a
  // result.
  EXPECT_EQ(o->rows_errors, 2u);

  db.exec("DELETE FROM " + t);
  auto stop = request(d, t, "insert", rows);
  stop.on_constraint_error = "stop";
  // The read of ids 1 and 2 below is what proves this: had the statement run, the table would be
  // empty.
  stop.post_sql = "DELETE FROM " + t;  // must not run after a stop
  auto st = db.write(stop);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().starts_with("SinkDB row error: ")) << st.error();
  // All six rows share one batch here, yet those ahead of the repeated id stay stored. A plain
  // write does not undo earlier rows on a stop, unlike write_committed, which is tested further
  // down.
  EXPECT_EQ(db.rows("SELECT id FROM " + t + " ORDER BY id"), (std::vector<std::string>{"1", "2"}));
  // The shared pool stays open after a stop.
  auto again = db.write(request(d, t, "insert", R"([{"id":9,"name":"z"}])"));
  EXPECT_TRUE(again.has_value());
}

TEST_P(Writers, RowsWithoutColumnsAndBadNames) {
  KX_DB_OR_SKIP(db, GetParam());
  const std::string d = db.dialect();
  const std::string t = "kx_shape_" + d;
  db.exec("DROP TABLE IF EXISTS " + t);
  db.exec(fmt::format("CREATE TABLE {} (id INT, secret INT)", t));
  // The first three rows leave no column to insert: an array, a bare number, and an object whose
  // only field is excluded. The last one loses its secret field and is stored with id alone, hence
  // "1|NULL".
  auto r = request(d, t, "insert", R"([[1], 5, {"secret": 1}, {"id": 1, "secret": 2}])");
  r.exclude_columns = std::vector<std::string>{"secret"};
  // A batch size of zero must not loop forever or divide by zero: the expected four batches for
  // four rows show that it works as one row per batch, skipped rows included.
  r.batch_size = 0;
  auto w = db.write(r);
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->rows_skipped, 3u);
  EXPECT_EQ(w->batches, 4u);
  EXPECT_EQ(db.rows("SELECT id, secret FROM " + t), (std::vector<std::string>{"1|NULL"}));

  // The bad name sits in the second row, so the write fails only after id 2 is stored, as the read
  // below shows. The error ends the call despite the "skip" policy. MySQL gets a backtick, the
  // character that quotes names there; the others get a semicolon.
  auto bad = request(d, t, "insert", d == "mysql" ? R"([{"id": 2}, {"id`x": 3}])" : R"([{"id": 2}, {"id; DROP TABLE x": 3}])");
  auto b = db.write(bad);
  ASSERT_FALSE(b.has_value());
  EXPECT_TRUE(b.error().starts_with("invalid column/key name")) << b.error();
  EXPECT_EQ(db.rows("SELECT id FROM " + t + " ORDER BY id"), (std::vector<std::string>{"1", "2"}));
  auto bad_table = request(d, d == "mysql" ? "x`; DROP TABLE " + t : "x; DROP TABLE " + t, "insert", R"([{"id": 2}])");
  EXPECT_TRUE(db.write(bad_table).error().starts_with("invalid table name")) << d;
}

TEST_P(Writers, GeneratedKeysAndCustomStatement) {
  KX_DB_OR_SKIP(db, GetParam());
  const std::string d = db.dialect();
  const std::string t = "kx_keys_" + d;
  db.exec("DROP TABLE IF EXISTS " + t);
  // Each definition lets the database fill in the id. In SQLite an INTEGER PRIMARY KEY is the
  // rowid itself and needs no further keyword.
  std::string id = d == "postgresql" ? "id SERIAL PRIMARY KEY"
                   : d == "mysql"    ? "id INT AUTO_INCREMENT PRIMARY KEY"
                                     : "id INTEGER PRIMARY KEY";
  db.exec(fmt::format("CREATE TABLE {} ({}, name {})", t, id, text_type(d)));
  auto r = request(d, t, "insert", R"([{"name":"a"},{"name":"b"}])");
  r.returning_column = "id";
  auto w = db.write(r);
  ASSERT_TRUE(w.has_value()) << w.error();
  // The keys come back in row order. They start at 1 only because the table, and with it its
  // counter, was created just above.
  EXPECT_EQ(Json(w->generated_keys).dump(), "[1,2]");

  // The second row has no field n, which the statement asks for. That ends the write with an error
  // instead of a skip, but the first row, "x" joined with "y", has been stored by then and is the
  // last name read.
  auto c = request(d, t, "insert", R"([{"n":"x","m":"y"},{"m":"z"}])");
  c.custom_sql = prepare_custom_sql("INSERT INTO " + t + " (name) VALUES ({n} || {m})").value();
  // MySQL by default reads || as a logical OR, so joining the two texts takes CONCAT there.
  if (d == "mysql") c.custom_sql = prepare_custom_sql("INSERT INTO " + t + " (name) VALUES (CONCAT({n}, {m}))").value();
  auto cw = db.write(c);
  ASSERT_FALSE(cw.has_value());
  EXPECT_EQ(cw.error(), "custom SQL: the field 'n' is not in the incoming row");
  EXPECT_EQ(db.rows("SELECT name FROM " + t + " ORDER BY id").back(), "xy");
}

// How each dialect holds a lock that blocks the writer's second row, how to see that the
// writer waits for it, and the rows written before the stop (SQLite locks the whole file,
// so its first row already waits).
struct BlockedCase {
  const char* begin;
  const char* waiting;  // a count of waiting statements; empty: wait a moment instead
  std::vector<std::string> written;
};

// PostgreSQL and MySQL lock single rows, so id 1 is written before id 2 has to wait. Their queries
// count waiting statements on the whole server, and the test looks for a count of exactly 1.
BlockedCase blocked_case(const std::string& d) {
  if (d == "postgresql") return {"BEGIN", "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'", {"1"}};
  if (d == "mysql")
    return {"BEGIN", "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE = 'Update' AND INFO LIKE 'INSERT%'",
            {"1"}};
  // BEGIN IMMEDIATE takes SQLite's write lock at once, so the writer cannot store any row and
  // nothing is expected in the table.
  return {"BEGIN IMMEDIATE", "", {}};
}

TEST_P(Writers, StopCancelsStatementWaitingForLock) {
  KX_DB_OR_SKIP(db, GetParam());
  const std::string d = db.dialect();
  const std::string t = "kx_stop_" + d;
  const BlockedCase c = blocked_case(d);
  db.exec("DROP TABLE IF EXISTS " + t);
  db.exec(fmt::format("CREATE TABLE {} (id INT PRIMARY KEY)", t));
  auto r = request(d, t, "insert", R"([{"id":1},{"id":2},{"id":3}])");
  // One row per statement lets id 1 be stored before id 2 blocks. In a larger batch both could
  // travel in the same statement, and cancelling it would lose id 1 as well.
  r.batch_size = 1;

  // A failed ASSERT inside this lambda leaves only the lambda; the read after it still runs.
  testing_db::with_sql_pool(db.pool(), [&](auto& pool) {
    auto blocker = pool->acquire();
    ASSERT_TRUE(blocker.has_value()) << blocker.error();
    ASSERT_TRUE((*blocker)->exec(c.begin).has_value());
    // The insert stays uncommitted on a connection of its own. The writer's insert of the same key
    // has to wait, since only the end of this transaction decides whether id 2 is a duplicate.
    ASSERT_TRUE((*blocker)->exec(fmt::format("INSERT INTO {} (id) VALUES (2)", t)).has_value());
    // The stop source, the result and the flag are declared before the thread that uses them. When
    // an ASSERT returns early, the jthread is destroyed first and joins, so the writer does not
    // touch dead variables.
    std::stop_source stop;
    std::expected<DbWriteResult, std::string> w;
    std::atomic<bool> done = false;
    // The lambda takes no stop token, so the jthread's own stop request has no effect on the
    // write; only the stop source above can end it.
    std::jthread writer([&] {
      w = db.write(r, stop.get_token());
      done = true;
    });
    // Without a way to see the wait, a moment is enough for the first statement to start.
    for (int i = 0; i < 600 && *c.waiting && db.rows(c.waiting) != std::vector<std::string>{"1"}; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // With no query to poll, the loop above ends at once and this pause is the whole wait.
    // Otherwise the loop allows up to 600 times 50 ms, 30 s, and the pause gives the write time to
    // finish if it is not really blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // If the write had already ended, the stop below would have nothing to cancel and the test
    // would prove nothing.
    EXPECT_FALSE(done);
    stop.request_stop();
    // The lock is held until the write has ended, or for 5 s: well before the servers'
    // own lock time-outs (SQLite's busy time-out here is 10 s, MariaDB's 50 s) would
    // end the statement.
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(done) << "the stop did not end the waiting statement";
    // Rolling back keeps the blocker's id 2 out of the final read. It also frees the lock, so a
    // writer that ignored the stop can go on and the join does not hang.
    ASSERT_TRUE((*blocker)->exec("ROLLBACK").has_value());
    writer.join();
    // The result is read only after the join, when the writer thread can no longer be assigning
    // it.
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error(), "the write was stopped");
  });
  EXPECT_EQ(db.rows("SELECT id FROM " + t + " ORDER BY id"), c.written);
}

TEST(PgWriters, StopCancelsRunningPreSqlAndSavepointRow) {
  KX_DB_OR_SKIP(db, "postgresql");
  db.exec("DROP TABLE IF EXISTS kx_stop_sp");
  db.exec("CREATE TABLE kx_stop_sp (id INT PRIMARY KEY)");
  auto& pool = std::get<std::shared_ptr<PgPool>>(db.pool().pool);
  // Requests a stop 300 ms from now. The detached thread holds its own shared pointer, so the
  // source outlives a test that returns before the time is up.
  auto stop_soon = [] {
    auto source = std::make_shared<std::stop_source>();
    std::thread([source] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      source->request_stop();
    }).detach();
    return source;
  };

  auto r = request("postgresql", "kx_stop_sp", "insert", R"([{"id":1}])");
  // The sleep is far longer than the 300 ms before the stop, so a prompt return means that the
  // running statement was cancelled. No row may be stored, because this statement comes before the
  // rows.
  r.pre_sql = "SELECT pg_sleep(60)";
  auto s1 = stop_soon();
  auto w = db.write(r, s1->get_token());
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), "the write was stopped");
  EXPECT_TRUE(db.rows("SELECT id FROM kx_stop_sp").empty());

  auto lease = pool->acquire();
  ASSERT_TRUE(lease.has_value());
  // The caller owns the transaction: the savepoint writer works on this connection and leaves the
  // COMMIT or ROLLBACK to the test.
  ASSERT_TRUE((*lease)->exec("BEGIN").has_value());
  auto c = request("postgresql", "kx_stop_sp", "insert",
                   R"([{"id":1,"wait":0},{"id":2,"wait":60},{"id":3,"wait":0}])");
  // The wait field sets how long each row's statement runs. Id 1 is inserted at once, id 2 is
  // still sleeping when the stop arrives, and id 3 must not be tried.
  c.custom_sql = prepare_custom_sql("INSERT INTO kx_stop_sp (id) SELECT {id} FROM pg_sleep({wait})").value();
  auto s2 = stop_soon();
  auto sp = pg_write_rows_savepoint(WriteClock::now(), **lease, c, s2->get_token());
  ASSERT_FALSE(sp.has_value());
  EXPECT_EQ(sp.error(), "the write was stopped");
  // PostgreSQL accepts a COMMIT in an aborted transaction but turns it into a rollback, so its
  // success proves little. Finding id 1 afterwards does: the cancelled row was undone to its
  // savepoint and the transaction stayed usable.
  ASSERT_TRUE((*lease)->exec("COMMIT").has_value());
  EXPECT_EQ(db.rows("SELECT id FROM kx_stop_sp ORDER BY id"), (std::vector<std::string>{"1"}));
}

// A chunk and the statements after it, in one transaction: stored together, or, when a
// statement after it or a row under "stop" fails, not at all; a row skipped under "skip"
// leaves the rest to be committed.
TEST_P(Writers, ChunkWithItsStatementsIsCommittedAllOrNothing) {
  KX_DB_OR_SKIP(db, GetParam());
  const std::string d = db.dialect();
  const std::string t = "kx_committed_" + d;
  const std::string marks = "kx_committed_marks_" + d;
  for (const std::string& table : {t, marks}) {
    db.exec("DROP TABLE IF EXISTS " + table);
    db.exec(fmt::format("CREATE TABLE {} (id INT PRIMARY KEY, name {} NOT NULL)", table, text_type(d)));
  }
  // Id 9 is taken in advance so that mark(9) breaks the primary key, while the other marks
  // succeed.
  db.exec("INSERT INTO " + marks + " (id, name) VALUES (9, 'taken')");
  const auto committed = [&](const DbWriteRequest& r, const std::vector<ChunkStatement>& after) {
    return db.write_committed(r, after);
  };
  // Makes the list of statements that follow a chunk, here a single insert into the marks table.
  // Its id shows later whether the chunk's transaction was committed.
  const auto mark = [&](int id) {
    return std::vector<ChunkStatement>{{fmt::format("INSERT INTO {} (id, name) VALUES ({}, 'm')", marks, id), {}}};
  };
  // Joins the ids of a table with spaces in numeric order, so that ids 1 and 2 read as "1 2" and
  // an empty table as an empty text.
  const auto ids = [&](const std::string& table) {
    std::string out;
    for (const std::string& id : db.rows("SELECT id FROM " + table + " ORDER BY id")) out += (out.empty() ? "" : " ") + id;
    return out;
  };

  auto both = committed(request(d, t, "insert", R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])"), mark(1));
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(both->rows_written, 2u);
  EXPECT_EQ(ids(t), "1 2");
  EXPECT_EQ(ids(marks), "1 9");

  // Row 3 is valid by itself; only the mark after it fails. Its absence therefore shows that the
  // rows and the mark share one transaction.
  auto refused = committed(request(d, t, "insert", R"([{"id":3,"name":"c"}])"), mark(9));
  EXPECT_FALSE(refused.has_value());
  EXPECT_EQ(ids(t), "1 2") << "the rows go with their failed mark";

  // The duplicate stands between two valid rows, so 4 and 5 test both sides of a skip: what came
  // before it is kept and what comes after it still runs, followed by the mark.
  auto skipped = committed(request(d, t, "insert", R"([{"id":4,"name":"d"},{"id":1,"name":"dup"},{"id":5,"name":"e"}])"),
                           mark(4));
  ASSERT_TRUE(skipped.has_value()) << skipped.error();
  EXPECT_EQ(skipped->rows_written, 2u);
  EXPECT_EQ(skipped->rows_skipped, 1u);
  EXPECT_EQ(ids(t), "1 2 4 5");
  EXPECT_EQ(ids(marks), "1 4 9");

  // Id 6 is valid and precedes the duplicate. A plain write under "stop" would keep it; here it
  // has to go, and mark 6 must not run or must be undone.
  auto stop = request(d, t, "insert", R"([{"id":6,"name":"f"},{"id":1,"name":"dup"}])");
  stop.on_constraint_error = "stop";
  auto stopped = committed(stop, mark(6));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().starts_with("SinkDB row error: ")) << stopped.error();
  EXPECT_EQ(ids(t), "1 2 4 5") << "the rows before the failed one are not kept";
  EXPECT_EQ(ids(marks), "1 4 9");
}

// A failed row whose conflict clause rolls the whole transaction back ends the chunk:
// neither the rows after it nor the statements after the chunk are committed alone.
TEST(SqliteWriters, AChunkWhoseTransactionTheDatabaseEndedStoresNothing) {
  KX_DB_OR_SKIP(db, "sqlite");
  db.exec("DROP TABLE IF EXISTS kx_ended");
  db.exec("DROP TABLE IF EXISTS kx_ended_marks");
  // This clause makes a duplicate key end the whole transaction, not just the statement. SQLite
  // then commits each further statement on its own, so a writer that carried on would store id 3
  // and the mark separately.
  db.exec("CREATE TABLE kx_ended (id INTEGER PRIMARY KEY ON CONFLICT ROLLBACK, name TEXT)");
  db.exec("CREATE TABLE kx_ended_marks (id INTEGER PRIMARY KEY)");
  // The middle row of both inputs collides with this one, leaving one row before the rollback and
  // one after it.
  db.exec("INSERT INTO kx_ended (id) VALUES (2)");
  auto pool = std::get<std::shared_ptr<SqlitePool>>(db.pool().pool);
  for (const char* rows : {R"([{"id":1},{"id":2},{"id":3}])", R"([{"id":1,"name":"a"},{"id":2},{"id":3,"name":"c"}])"}) {
    SCOPED_TRACE(rows);  // the second: each row a statement of its own
    auto r = request("sqlite", "kx_ended", "insert", rows);
    // With an ordinary duplicate this policy would commit the other rows. Here it must not apply,
    // because the transaction they belonged to is gone.
    r.on_constraint_error = "skip";
    auto written = sqlite_write_rows_committed(WriteClock::now(), pool, r,
                                               {{"INSERT INTO kx_ended_marks (id) VALUES (1)", {}}});
    EXPECT_FALSE(written.has_value());
    // Only the row from the setup remains: id 1 was rolled back by the database and id 3 was not
    // written afterwards.
    EXPECT_EQ(db.rows("SELECT id FROM kx_ended ORDER BY id"), std::vector<std::string>{"2"});
    EXPECT_EQ(db.rows("SELECT id FROM kx_ended_marks"), std::vector<std::string>{});
  }
}

// Runs every TEST_P above once per dialect; the plain TEST cases are not affected. A name added
// here would fall into the last branch of blocked_case and of the generated id column, which are
// written for SQLite.
INSTANTIATE_TEST_SUITE_P(Dialects, Writers, ::testing::Values("postgresql", "mysql", "sqlite"));

// A header "Amount" names the column amount in every mode; a field naming no column is
// refused by merge with the same text as by insert and upsert.
TEST(PgWriters, MergeMapsFieldsToColumnsAsInsertAndUpsertDo) {
  KX_DB_OR_SKIP(db, "postgresql");
  const std::string t = "kx_merge_case";
  db.exec("DROP TABLE IF EXISTS " + t);
  // PostgreSQL folds unquoted names to lower case, so the fields ID and Amount find id and amount.
  // The quoted column keeps its capital, and the field that names it has to carry the quotes
  // itself.
  db.exec(fmt::format("CREATE TABLE {} (id INT PRIMARY KEY, amount NUMERIC, \"Note\" TEXT)", t));
  struct Step {
    const char* mode;
    const char* rows;
  };
  // The two merges cover both outcomes: id 3 is new and inserted, while id 1 exists from the
  // insert step and is updated from 5 and "i" to 8 and "M".
  for (const Step& step : {Step{"insert", R"([{"ID":1,"Amount":5,"\"Note\"":"i"}])"},
                           Step{"upsert", R"([{"ID":2,"Amount":6,"\"Note\"":"u"}])"},
                           Step{"merge", R"([{"ID":3,"Amount":7,"\"Note\"":"m"}])"},
                           Step{"merge", R"([{"ID":1,"Amount":8,"\"Note\"":"M"}])"}}) {
    // The key is spelled "ID" as well, so key names have to be mapped like the fields of a row.
    auto w = db.write(request("postgresql", t, step.mode, step.rows, {"ID"}));
    ASSERT_TRUE(w.has_value()) << step.mode << ": " << w.error();
  }
  EXPECT_EQ(db.rows(fmt::format("SELECT id, amount, \"Note\" FROM {} ORDER BY id", t)),
            (std::vector<std::string>{"1|8|M", "2|6|u", "3|7|m"}));

  std::vector<std::string> refusals;
  for (const char* mode : {"insert", "upsert", "merge"}) {
    auto r = request("postgresql", t, mode, R"([{"id":4,"amount":1,"Bogus":2}])", {"id"});
    // Under "stop" the server's refusal becomes the error of the call, which is the text to
    // compare.
    r.on_constraint_error = "stop";
    auto w = db.write(r);
    ASSERT_FALSE(w.has_value()) << mode;
    // Keeps the first line only, so that details further down cannot make the modes differ. An
    // error without a line break is kept whole.
    refusals.push_back(w.error().substr(0, w.error().find('\n')));
  }
  EXPECT_NE(refusals[0].find("column \"bogus\" of relation \"kx_merge_case\" does not exist"), std::string::npos)
      << refusals[0];
  EXPECT_EQ(refusals[1], refusals[0]);
  EXPECT_EQ(refusals[2], refusals[0]);
  // The three rows of the first part are all there is: no mode stored anything of the refused row.
  EXPECT_EQ(db.rows(fmt::format("SELECT count(*) FROM {}", t)), (std::vector<std::string>{"3"}));
}

// A batch is loaded in one go where that stores what row statements store; every value
// below, written in a batch of four, ends up as the same text with the same counts as when
// written one row at a time (integers into a boolean or interval column, doubles into
// numeric and JSON into json are the values a bulk load would read differently).
TEST(PgWriters, BatchesStoreWhatRowStatementsStore) {
  KX_DB_OR_SKIP(db, "postgresql");
  struct Case {
    const char* type;
    const char* values;  // four values for one column
  };
  const Case cases[] = {
      {"TEXT", R"(["tab\there", "line\nfeed\r", "back\\slash \\N", null])"},
      {"TEXT", R"([7, true, {"$kx_decimal":"01.50"}, "2024-03-01T10:00:00.5"])"},
      {"BOOLEAN", R"([true, 1, "yes", null])"},
      {"INTERVAL", R"(["5 minutes", 5, null, "1 day"])"},
      {"NUMERIC", R"([0.30000000000000004, 7, {"$kx_decimal":"1.5e3"}, "2.5"])"},
      {"DOUBLE PRECISION", R"([0.30000000000000004, 7, 1e300, "2.5"])"},
      {"NUMERIC", R"([18446744073709551615, -9223372036854775808, "-0.5", null])"},
      {"INT", R"([1.5, 3000000000, 7, "8"])"},
      {"JSON", R"([{"b": 1,   "a": [1, 2]}, "[1,  2]", 3, null])"},
      {"JSONB", R"([{"b": 1,   "a": [1, 2]}, {"$kx_json": "[1,  2]"}, 3, "x"])"},
      {"DATE", R"(["2024-03-01", 20240301, "2024-03-01 10:00:00", null])"},
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.type);
    const std::string t = fmt::format("kx_bulk_{}", n);  // a table of its own: statements stay prepared
    std::string rows = "[";
    int id = 0;
    // Wraps each value into a row with ids from 1. The BOOLEAN case, for example, starts as
    // [{"id":1,"v":true},{"id":2,"v":1}, and so on. The doubled braces are how fmt writes a single
    // one.
    for (const auto& v : Json::parse(c.values)) {
      rows += fmt::format("{}{{\"id\":{},\"v\":{}}}", id ? "," : "", id + 1, v.dump());
      ++id;
    }
    rows += "]";
    std::vector<std::vector<std::string>> stored;
    std::vector<std::uint64_t> written;
    // The first pass sends the four rows as one batch, the second sends each alone and serves as
    // the reference. The table is created afresh in between, so both start empty.
    for (std::uint64_t batch : {4, 1}) {
      db.exec("DROP TABLE IF EXISTS " + t);
      db.exec(fmt::format("CREATE TABLE {} (id INT PRIMARY KEY, v {})", t, c.type));
      auto r = request("postgresql", t, "insert", rows.c_str());
      r.batch_size = batch;
      auto w = db.write(r);
      ASSERT_TRUE(w.has_value()) << w.error();
      // A value the column refuses may be skipped, but each of the four rows must be accounted
      // for. Which ones are refused is not fixed here; the two passes only have to agree.
      EXPECT_EQ(w->rows_written + w->rows_skipped, 4u);
      written.push_back(w->rows_written);
      stored.push_back(db.rows("SELECT id, v FROM " + t + " ORDER BY id"));
    }
    EXPECT_EQ(written[0], written[1]);
    EXPECT_EQ(stored[0], stored[1]);
  }
}

// The statements the server ran, as a statement trigger saw them: a batch of plain
// inserts is one COPY; a batch the server refuses is sent again one row at a time.
TEST(PgWriters, BatchIsOneCopyAndRefusedBatchGoesRowByRow) {
  KX_DB_OR_SKIP(db, "postgresql");
  db.exec("DROP TABLE IF EXISTS kx_copied");
  db.exec("CREATE TABLE kx_copied (id INT PRIMARY KEY, name TEXT)");
  db.exec("CREATE TABLE IF NOT EXISTS kx_copied_log (statement TEXT)");
  // The log table survives from earlier runs, unlike kx_copied, whose DROP also removes its
  // trigger. Old entries would spoil the exact comparison.
  db.exec("DELETE FROM kx_copied_log");
  db.exec("CREATE OR REPLACE FUNCTION kx_copied_note() RETURNS trigger LANGUAGE plpgsql AS "
          "$$BEGIN INSERT INTO kx_copied_log VALUES (substring(current_query() from '(COPY|INSERT)')); RETURN NULL; END$$");
  // A statement-level trigger fires once however many rows arrive, so the three rows of one COPY
  // leave one entry, while three inserts would leave three.
  db.exec("CREATE TRIGGER kx_copied_seen AFTER INSERT ON kx_copied FOR EACH STATEMENT EXECUTE FUNCTION "
          "kx_copied_note()");
  auto w = db.write(request("postgresql", "kx_copied", "insert", R"([{"id":1,"name":"a"},{"id":2,"name":"b"},
                                                                   {"id":3,"name":"c"}])"));
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(db.rows("SELECT statement FROM kx_copied_log"), (std::vector<std::string>{"COPY"}));

  db.exec("DELETE FROM kx_copied_log");
  auto dup = db.write(request("postgresql", "kx_copied", "insert", R"([{"id":4,"name":"d"},{"id":1,"name":"again"},
                                                                     {"id":5,"name":"e"}])"));
  ASSERT_TRUE(dup.has_value()) << dup.error();
  EXPECT_EQ(dup->rows_written, 2u);
  EXPECT_EQ(dup->rows_skipped, 1u);
  // The refused COPY and the refused INSERT of id 1 leave no trace, because a failed statement
  // takes its trigger's work with it. Only the inserts of ids 4 and 5 remain.
  EXPECT_EQ(db.rows("SELECT statement FROM kx_copied_log"), (std::vector<std::string>{"INSERT", "INSERT"}));
  EXPECT_EQ(db.rows("SELECT id, name FROM kx_copied ORDER BY id"),
            (std::vector<std::string>{"1|a", "2|b", "3|c", "4|d", "5|e"}));
}

TEST(PgSavepointWriter, FailingRowRolledBackInsideTransaction) {
  KX_DB_OR_SKIP(db, "postgresql");
  db.exec("DROP TABLE IF EXISTS kx_sp");
  db.exec("CREATE TABLE kx_sp (id INT PRIMARY KEY)");
  auto& pool = std::get<std::shared_ptr<PgPool>>(db.pool().pool);
  auto lease = pool->acquire();
  ASSERT_TRUE(lease.has_value());
  ASSERT_TRUE((*lease)->exec("BEGIN").has_value());
  // The second row repeats the first. In PostgreSQL a failed statement blocks the rest of the
  // transaction until a rollback, so storing id 2 afterwards needs the failed row undone to its
  // savepoint.
  auto r = request("postgresql", "kx_sp", "insert", R"([{"id":1},{"id":1},{"id":2}])");
  r.pre_sql = "DROP TABLE kx_sp";  // never run by the savepoint writer
  auto w = pg_write_rows_savepoint(WriteClock::now(), **lease, r);
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->rows_written, 2u);
  EXPECT_EQ(w->rows_skipped, 1u);
  ASSERT_TRUE((*lease)->exec("COMMIT").has_value());
  // Being able to read the table at all also shows that the DROP in pre_sql did not run.
  EXPECT_EQ(db.rows("SELECT id FROM kx_sp ORDER BY id"), (std::vector<std::string>{"1", "2"}));

  ASSERT_TRUE((*lease)->exec("BEGIN").has_value());
  // Both ids are stored by now, so under "stop" the very first row already fails.
  r.on_constraint_error = "stop";
  auto s = pg_write_rows_savepoint(WriteClock::now(), **lease, r);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().starts_with("SinkDB row error:"));
  // The writer leaves the transaction open after an error. Ending it here gives the connection
  // back to the pool without one.
  ASSERT_TRUE((*lease)->exec("ROLLBACK").has_value());
}

}  // namespace
}  // namespace kx
