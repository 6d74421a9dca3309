// Two-phase prepare and finish on PostgreSQL and MySQL.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/db_command_test_util.hpp"

namespace kx {
namespace db_xa_commands_test {

using db_cmd_test::fresh_table;
using db_cmd_test::sql;

// Shared by the requests and the SQL checks, so both sides name the same table.
std::string xa_table() { return db_cmd_test::test_table("kx_cmd_xa"); }

// Has the same shape as an ordinary transactional write, but writes and prepares in one call, with
// no begin before it. It carries no "keyFields".
Json prepare_request(const std::string& id, const Json& conn, Json rows, const std::string& policy) {
  return Json{{"txId", id},       {"connection", conn}, {"table", xa_table()}, {"mode", "insert"},
              {"rows", std::move(rows)}, {"batchSize", 10}, {"onConstraintError", policy}};
}

CommandReply prepare(const Json& request) { return invoke_command("db_tx_xa_prepare", Json{{"request", request}}); }
// Needs the connection as well as the id: the prepared branch is kept by the server, and this call
// reaches it over a connection of its own.
CommandReply finish(const std::string& id, const Json& conn, const std::string& action) {
  return invoke_command("db_tx_xa_finish", Json{{"request", {{"txId", id}, {"connection", conn}, {"action", action}}}});
}

// Reads outside the prepared branch, so its rows appear only after the commit.
std::string ids(const Json& conn) {
  std::string out;
  for (const Json& row : sql(conn, "SELECT id FROM " + xa_table() + " ORDER BY id")) out += row["id"].dump() + ";";
  return out;
}

// Empty when no server is configured for the tests. Any dialect other than "postgresql" is looked
// up under the MySQL setting.
std::optional<Json> server(const char* dialect) {
  auto s = testing_db::test_server(std::string(dialect) == "postgresql" ? "KX_TEST_PG" : "KX_TEST_MY");
  if (!s) return std::nullopt;
  return db_cmd_test::server_connection(dialect, *s);
}

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in,
// and that has to be the test. In CI a missing server is a failure, elsewhere a skip. Used inside
// a loop, it ends the test for the remaining dialects too.
#define KX_SKIP_WITHOUT(conn)                                                          \
  if (!conn) {                                                                          \
    if (testing_db::in_ci()) FAIL() << "test databases not set";                        \
    GTEST_SKIP() << "test databases not set: they are started by scripts/services/db"; \
  }

// Prepared in one call, finished from a new connection in another: "commit" keeps the
// rows, "rollback" leaves the table as it was.
TEST(DbXa, PrepareThenFinishFromANewConnection) {
  for (const char* dialect : {"postgresql", "mysql"}) {
    SCOPED_TRACE(dialect);
    auto conn = server(dialect);
    KX_SKIP_WITHOUT(conn);
    fresh_table(*conn, xa_table(), "id INT PRIMARY KEY");
    sql(*conn, "INSERT INTO " + xa_table() + " VALUES (1)");
    // The rollback comes first, since it leaves the table at "1;". After a commit the table holds
    // "1;7;8;" and the check between prepare and finish would no longer match.
    for (const char* action : {"rollback", "commit"}) {
      // The id uses '.', ':' and '-', so the punctuation is tried on a real server and not just by
      // the check of the id.
      const std::string id = fmt::format("kx.cmd:{}-{}", dialect, action);
      auto prepared = prepare(prepare_request(id, *conn, Json::parse(R"([{"id":7},{"id":8}])"), "stop"));
      ASSERT_TRUE(prepared.has_value()) << prepared.error();
      EXPECT_EQ((*prepared)["rows_written"], 2);
      EXPECT_EQ(ids(*conn), "1;");  // prepared, not yet committed
      auto finished = finish(id, *conn, action);
      ASSERT_TRUE(finished.has_value()) << finished.error();
      EXPECT_EQ(ids(*conn), std::string(action) == "commit" ? "1;7;8;" : "1;");
    }
    // Finishing it again finds no prepared branch.
    const std::string again_id = fmt::format("kx.cmd:{}-commit", dialect);
    // Uses the id that the loop has just committed, so the server no longer has a branch under it.
    auto again = finish(again_id, *conn, "commit");
    ASSERT_FALSE(again.has_value());
    // The error quotes the statement that failed, and the two servers use different statements for
    // the same step.
    const std::string statement = std::string(dialect) == "postgresql"
                                      ? fmt::format("COMMIT PREPARED '{}' failed: ", again_id)
                                      : fmt::format("XA COMMIT '{}' failed: ", again_id);
    EXPECT_TRUE(again.error().starts_with(statement)) << again.error();
    sql(*conn, "DROP TABLE " + xa_table());
  }
}

// A write that fails leaves nothing prepared: the id can be prepared again at once.
TEST(DbXa, AFailedWriteLeavesNothingPrepared) {
  for (const char* dialect : {"postgresql", "mysql"}) {
    SCOPED_TRACE(dialect);
    auto conn = server(dialect);
    KX_SKIP_WITHOUT(conn);
    fresh_table(*conn, xa_table(), "id INT PRIMARY KEY");
    const std::string id = fmt::format("kx-fail-{}", dialect);
    // The second row repeats key 1, so the failure comes after a row has been accepted and before
    // anything is prepared.
    auto failed = prepare(prepare_request(id, *conn, Json::parse(R"([{"id":1},{"id":1}])"), "stop"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("SinkDB row error (transaction): ")) << failed.error();
    // The rollback is expected to fail: a success would mean that the failed call had left a
    // branch behind.
    auto rollback = finish(id, *conn, "rollback");
    EXPECT_FALSE(rollback.has_value());  // nothing under that id
    // Takes the same id and the same key. It would be refused if either the branch or the first
    // row of the failed call were still there.
    auto retried = prepare(prepare_request(id, *conn, Json::parse(R"([{"id":1}])"), "stop"));
    ASSERT_TRUE(retried.has_value()) << retried.error();
    ASSERT_TRUE(finish(id, *conn, "commit").has_value());
    EXPECT_EQ(ids(*conn), "1;");
    sql(*conn, "DROP TABLE " + xa_table());
  }
}

// Without `keyFields` a prepared update finds its row by "id".
TEST(DbXa, AnUpdateWithoutKeyFieldsUsesTheKeyId) {
  for (const char* dialect : {"postgresql", "mysql"}) {
    SCOPED_TRACE(dialect);
    auto conn = server(dialect);
    KX_SKIP_WITHOUT(conn);
    fresh_table(*conn, xa_table(), "id INT PRIMARY KEY, name VARCHAR(20)");
    sql(*conn, "INSERT INTO " + xa_table() + " (id, name) VALUES (7, 'a')");
    const std::string id = fmt::format("kx-key-{}", dialect);
    Json request = prepare_request(id, *conn, Json::parse(R"([{"id":7,"name":"x"}])"), "stop");
    // The helper builds inserts, so the mode is replaced here. The rest of the request stays the
    // same, still without "keyFields".
    request["mode"] = "update";
    auto prepared = prepare(request);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    EXPECT_EQ((*prepared)["rows_written"], 1);
    ASSERT_TRUE(finish(id, *conn, "commit").has_value());
    // The commit must have changed the existing row 7 from 'a' to "x".
    EXPECT_EQ(sql(*conn, "SELECT name FROM " + xa_table())[0]["name"], "x");
    sql(*conn, "DROP TABLE " + xa_table());
  }
}

TEST(DbXa, RefusalsBeforeAnyConnection) {
  // An attempt to connect to this port would end in a connection error. The exact texts expected
  // below show that the refusal came first.
  const Json pg{{"dialect", "postgresql"}, {"host", "127.0.0.1"}, {"port", 1}};
  const Json lite{{"dialect", "sqlite"}, {"database", "/nowhere.db"}};
  // One character over the limit of 64.
  const std::string too_long(65, 'x');
  // The message repeats the id as it was given, quote or backslash included.
  const auto id_error = [](const std::string& id) {
    return fmt::format("XA transaction id '{}' is not allowed: use 1 to 64 letters, digits, '_', '.', ':' or '-'", id);
  };
  // Holds finished replies: the commands run while the array is being built, before the loop. For
  // `lite` with "COMMIT" both dialect and action are wrong and the dialect is reported, so it is
  // checked first. With `pg` the same action is refused because only the lower-case word is
  // accepted.
  struct Case {
    CommandReply reply;
    std::string error;
  } cases[] = {
      {prepare(prepare_request("a'b", pg, Json::array(), "stop")), id_error("a'b")},
      {prepare(prepare_request("a\\", pg, Json::array(), "stop")), id_error("a\\")},
      {prepare(prepare_request("", pg, Json::array(), "stop")), id_error("")},
      {prepare(prepare_request(too_long, pg, Json::array(), "stop")), id_error(too_long)},
      {prepare(prepare_request("ok", lite, Json::array(), "stop")), "Dialect 'sqlite' does not support XA two-phase commit"},
      {finish("a b", pg, "commit"), id_error("a b")},
      {finish("ok", lite, "COMMIT"), "Dialect 'sqlite' does not support XA"},
      {finish("ok", pg, "COMMIT"), "Invalid XA action 'COMMIT'"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.reply.has_value());
    // Compares the whole text, as no part of it comes from a server.
    EXPECT_EQ(c.reply.error(), c.error);
  }
}

}  // namespace db_xa_commands_test
}  // namespace kx
