// Open interactive transactions: begin, writes over several calls, commit and rollback,
// the exclusivity of one id and the idle time-out.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "commands/db_command_test_util.hpp"
#include "commands/db_transactions.hpp"

namespace kx {
namespace db_transactions_test {

using db_cmd_test::kNativeDialects;
using db_cmd_test::fresh_table;
using db_cmd_test::sql;

// Requests and the direct SQL checks both take the table name from here, so they always mean the
// same table.
std::string tx_table() { return db_cmd_test::test_table("kx_cmd_tx"); }

// Leaves out "keyFields", which the test of the default key relies on. A batch size of 10 is
// larger than any row list used here, so each write fits in one batch.
Json tx_write_request(const std::string& id, const Json& conn, const std::string& mode, Json rows,
                      const std::string& policy) {
  return Json{{"txId", id},       {"connection", conn}, {"table", tx_table()}, {"mode", mode},
              {"rows", std::move(rows)}, {"batchSize", 10}, {"onConstraintError", policy}};
}

// The transaction outlives this call: later commands find it by its id alone. Each test therefore
// uses ids of its own, and a transaction left open would still be there for the tests after it.
CommandReply begin(const std::string& id, const Json& conn) {
  return invoke_command("db_tx_begin", Json{{"request", {{"txId", id}, {"connection", conn}}}});
}
// Commit and rollback take the same request, an id without a connection, because the open
// transaction already has one.
CommandReply finish(const char* command, const std::string& id) {
  return invoke_command(command, Json{{"request", {{"txId", id}}}});
}
CommandReply tx_write(const Json& request) { return invoke_command("db_tx_write", Json{{"request", request}}); }

// Reads through `conn` and not through the open transaction, so it shows what others can see. Rows
// 1 and 2 give "1;2;" and an empty table gives an empty string.
std::string ids(const Json& conn) {
  std::string out;
  for (const Json& row : sql(conn, "SELECT id FROM " + tx_table() + " ORDER BY id")) out += row["id"].dump() + ";";
  return out;
}

// A failing row under "skip" keeps the transaction usable (a savepoint per row on
// PostgreSQL): the good rows of both calls are committed together.
TEST(DbTransactions, RowsOfSeveralWritesCommittedTogether) {
  TempFolder folder;
  for (const std::string dialect : kNativeDialects) {
    SCOPED_TRACE(dialect);
    KX_DB_CONNECTION_OR_SKIP(conn, dialect, folder);
    fresh_table(conn, tx_table(), "id INT PRIMARY KEY");
    const std::string id = "kx-tx-" + dialect;
    ASSERT_TRUE(begin(id, conn).has_value());
    // The second row repeats key 1 and is skipped. The first and third are written, which gives 2
    // written and 1 skipped.
    auto first = tx_write(tx_write_request(id, conn, "insert", Json::parse(R"([{"id":1},{"id":1},{"id":2}])"), "skip"));
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ((*first)["rows_written"], 2);
    EXPECT_EQ((*first)["rows_skipped"], 1);
    auto second = tx_write(tx_write_request(id, conn, "insert", Json::parse(R"([{"id":3}])"), "skip"));
    ASSERT_TRUE(second.has_value()) << second.error();
    // On the servers a second connection must see an empty table although three rows have been
    // written. SQLite is left out of this check.
    if (dialect != "sqlite") {
      EXPECT_EQ(ids(conn), "");  // not visible outside before the commit
    }
    auto committed = finish("db_tx_commit", id);
    ASSERT_TRUE(committed.has_value()) << committed.error();
    EXPECT_EQ(*committed, Json(nullptr));
    EXPECT_EQ(ids(conn), "1;2;3;");
    // The id is gone and can be used again.
    auto after = tx_write(tx_write_request(id, conn, "insert", Json::parse(R"([{"id":4}])"), "skip"));
    // A closed id is answered with the same text as one that was never opened.
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), fmt::format("Transaction '{}' not found or already closed", id));
    sql(conn, "DROP TABLE " + tx_table());
  }
}

// TRUNCATE would commit on MySQL: the emptying inside a transaction is a DELETE, so a
// rollback brings the rows back.
TEST(DbTransactions, RollbackUndoesATruncateInsert) {
  TempFolder folder;
  for (const std::string dialect : kNativeDialects) {
    SCOPED_TRACE(dialect);
    KX_DB_CONNECTION_OR_SKIP(conn, dialect, folder);
    fresh_table(conn, tx_table(), "id INT PRIMARY KEY");
    // Inserted before the transaction begins, so this row is already committed and must survive
    // the rollback.
    sql(conn, "INSERT INTO " + tx_table() + " VALUES (1)");
    const std::string id = "kx-rb-" + dialect;
    ASSERT_TRUE(begin(id, conn).has_value());
    // Inside the transaction the table now holds only row 5. After the rollback "1;" proves both
    // halves undone: the emptying and the insert.
    auto written = tx_write(tx_write_request(id, conn, "truncate_insert", Json::parse(R"([{"id":5}])"), "stop"));
    ASSERT_TRUE(written.has_value()) << written.error();
    ASSERT_TRUE(finish("db_tx_rollback", id).has_value());
    EXPECT_EQ(ids(conn), "1;");
    sql(conn, "DROP TABLE " + tx_table());
  }
}

// Under "stop" the failed row aborts a PostgreSQL transaction; its COMMIT is answered
// ROLLBACK by the server and must not pass for a commit.
TEST(DbTransactions, PostgresCommitOfAnAbortedTransactionFails) {
  TempFolder folder;
  KX_DB_CONNECTION_OR_SKIP(conn, "postgresql", folder);
  fresh_table(conn, tx_table(), "id INT PRIMARY KEY");
  ASSERT_TRUE(begin("kx-abort", conn).has_value());
  // The second row violates the primary key. Under "stop" the whole call fails, although its first
  // row was accepted.
  auto failed = tx_write(tx_write_request("kx-abort", conn, "insert", Json::parse(R"([{"id":1},{"id":1}])"), "stop"));
  ASSERT_FALSE(failed.has_value());
  // The "(transaction)" part tells this failure from that of a plain `db_write`, whose text starts
  // with "SinkDB row error: ".
  EXPECT_TRUE(failed.error().starts_with("SinkDB row error (transaction): ")) << failed.error();
  // The failed write did not close the transaction: the commit still finds it and fails with its
  // own message, not with "not found".
  auto commit = finish("db_tx_commit", "kx-abort");
  ASSERT_FALSE(commit.has_value());
  EXPECT_TRUE(commit.error().starts_with("COMMIT failed (postgresql, tx 'kx-abort'): ")) << commit.error();
  // The good first row is gone as well, so nothing of the aborted transaction was kept.
  EXPECT_EQ(ids(conn), "");
  sql(conn, "DROP TABLE " + tx_table());
}

TEST(DbTransactions, OneIdOneTransactionOneCommandAtATime) {
  TempFolder folder;
  KX_DB_CONNECTION_OR_SKIP(conn, "postgresql", folder);
  fresh_table(conn, tx_table(), "id INT PRIMARY KEY");
  ASSERT_TRUE(begin("kx-race", conn).has_value());
  // A second begin under the same id is refused and must not replace or disturb the first
  // transaction, which is still written to and committed below.
  auto again = begin("kx-race", conn);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Transaction 'kx-race' is already open");
  for (const char* command : {"db_tx_commit", "db_tx_rollback"}) {
    auto unknown = finish(command, "kx-never");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "Transaction 'kx-never' not found or already closed");
  }
  // A commit while a write holds the transaction is refused; the write's rows are then
  // committed by a later commit.
  Json slow = tx_write_request("kx-race", conn, "insert", Json::parse(R"([{"id":1}])"), "stop");
  // The sleep runs as part of the write and keeps the transaction busy for about a second. The
  // commit is sent after 300 ms, which places it inside that second.
  slow["preSql"] = "SELECT pg_sleep(1)";
  // The thread uses `slow` by reference, so it has to be joined while `slow` still exists.
  std::thread writer([&] { EXPECT_TRUE(tx_write(slow).has_value()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto racing = finish("db_tx_commit", "kx-race");
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the program.
  writer.join();
  ASSERT_FALSE(racing.has_value());
  // A transaction in use is reported like an unknown one; the commit neither waits for the write
  // nor breaks it.
  EXPECT_EQ(racing.error(), "Transaction 'kx-race' not found or already closed");
  // Once the write is done the same id is found again, and this commit keeps the row.
  ASSERT_TRUE(finish("db_tx_commit", "kx-race").has_value());
  EXPECT_EQ(ids(conn), "1;");
  sql(conn, "DROP TABLE " + tx_table());
}

// Gives "id=name;" for each row in id order, with "-" for a NULL name.
std::string names(const Json& conn) {
  std::string out;
  for (const Json& row : sql(conn, "SELECT id, name FROM " + tx_table() + " ORDER BY id"))
    out += fmt::format("{}={};", row["id"].dump(), row["name"].is_null() ? "-" : row["name"].get<std::string>());
  return out;
}

// Without `keyFields` the key is "id": each write finds its row by it.
TEST(DbTransactions, AbsentKeyFieldsMeanTheKeyId) {
  TempFolder folder;
  // `after` is the whole table after the commit, starting from "7=a;8=b;". The upsert changes row
  // 7, adds row 9 and leaves row 8 alone, hence "7=y;8=b;9=z;".
  struct Case {
    const char* mode;
    const char* rows;
    const char* after;
  } cases[] = {
      {"update", R"([{"id":7,"name":"x"}])", "7=x;8=b;"},
      {"delete", R"([{"id":8}])", "7=a;"},
      {"upsert", R"([{"id":7,"name":"y"},{"id":9,"name":"z"}])", "7=y;8=b;9=z;"},
  };
  for (const std::string dialect : kNativeDialects) {
    KX_DB_CONNECTION_OR_SKIP(conn, dialect, folder);
    for (const Case& c : cases) {
      SCOPED_TRACE(dialect + " " + c.mode);
      // Rebuilt for each case, so no case depends on what the one before it left.
      fresh_table(conn, tx_table(), "id INT PRIMARY KEY, name VARCHAR(20)");
      sql(conn, "INSERT INTO " + tx_table() + " (id, name) VALUES (7, 'a'), (8, 'b')");
      const std::string id = fmt::format("kx-key-{}-{}", dialect, c.mode);
      ASSERT_TRUE(begin(id, conn).has_value());
      auto written = tx_write(tx_write_request(id, conn, c.mode, Json::parse(c.rows), "stop"));
      // Only an EXPECT, so that the commit below still runs and closes the transaction after a
      // failed write.
      EXPECT_TRUE(written.has_value()) << written.error();
      ASSERT_TRUE(finish("db_tx_commit", id).has_value());
      EXPECT_EQ(names(conn), c.after);
    }
    sql(conn, "DROP TABLE " + tx_table());
  }
}

TEST(DbTransactions, BeginRefusalsLeaveNothingOpen) {
  TempFolder folder;
  // `error` is the start of the message; for SQLite the rest comes from the failed open.
  struct Case {
    Json connection;
    const char* error;
  } cases[] = {
      {{{"dialect", "odbc"}, {"dsn", "x"}}, "Dialect 'odbc' does not support native transactions"},
      {{{"dialect", "sqlite"}, {"database", folder / "none.db"}}, "SQLite connection failed: "},
  };
  for (const Case& c : cases) {
    // Both cases use the same id. Had the first refusal left a transaction behind, the second
    // would be answered "is already open".
    auto reply = begin("kx-refused", c.connection);
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
  }
  // The connection names no database, yet the answer is "not found": the id is looked up before
  // the connection matters.
  auto write = tx_write(tx_write_request("kx-refused", Json{{"dialect", "sqlite"}}, "insert", Json::array(), "stop"));
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error(), "Transaction 'kx-refused' not found or already closed");
}

// An idle transaction is rolled back and dropped, releasing its locks; the registry
// holds a bounded number.
TEST(DbTransactions, IdleTransactionsAreRolledBackAndTheRegistryIsBounded) {
  TempFolder folder;
  KX_DB_CONNECTION_OR_SKIP(conn, "sqlite", folder);
  sql(conn, "CREATE TABLE " + tx_table() + " (id INT PRIMARY KEY)");
  // A registry of its own, with room for one transaction and an idle limit of 60 seconds, so the
  // bound can be reached without touching the transactions of the commands.
  OpenTxRegistry registry(OpenTxLimits{1, std::chrono::seconds(60)});
  DbTxBeginRequest request{"kx-idle", {}};
  request.connection.dialect = "sqlite";
  request.connection.database = conn["database"].get<std::string>();
  // Calls the function behind the command directly, because the registry has to be passed in.
  ASSERT_TRUE(tx_begin(registry, request).has_value());
  DbTxWriteRequest write{"kx-idle", {}};
  write.write.connection = request.connection;
  write.write.table = tx_table();
  write.write.mode = "insert";
  write.write.rows = {Json{{"id", 1}}};
  write.write.on_constraint_error = "stop";
  ASSERT_TRUE(tx_write_rows(registry, write).has_value());
  // A new id, so that the refusal can only come from the limit of one and not from the id being
  // open already.
  request.tx_id = "kx-second";
  auto full = tx_begin(registry, request);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), "Too many open transactions (1): commit or roll back one first");

  // The time is a parameter, so no test has to sleep. At the present moment the transaction is not
  // idle long enough; 61 seconds ahead it is past the limit of 60 and is removed.
  EXPECT_EQ(registry.reap_idle(OpenTxRegistry::Clock::now()), 0u);
  EXPECT_EQ(registry.reap_idle(OpenTxRegistry::Clock::now() + std::chrono::seconds(61)), 1u);
  EXPECT_EQ(registry.size(), 0u);
  // Row 1 was written but never committed, so removing the transaction has to undo it.
  EXPECT_EQ(ids(conn), "");
  sql(conn, "INSERT INTO " + tx_table() + " VALUES (2)");  // the write lock is free again
}

}  // namespace db_transactions_test
}  // namespace kx
