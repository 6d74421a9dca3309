// db_write: every write mode and row-error policy through the command, per dialect.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/db_command_test_util.hpp"

namespace kx {
namespace db_write_command_test {

using db_cmd_test::kNativeDialects;
using db_cmd_test::fresh_table;
using db_cmd_test::sql;

// With a batch size of 2, three rows make two batches, the last figure in the expected counts.
Json write_request(const Json& conn, const std::string& mode, Json rows, const std::string& policy) {
  return Json{{"connection", conn}, {"table", "kx_cmd_w"}, {"mode", mode},           {"rows", std::move(rows)},
              {"keyFields", {"id"}}, {"batchSize", 2},       {"onConstraintError", policy}};
}

CommandReply write(const Json& request) { return invoke_command("db_write", Json{{"request", request}}); }

// Gives "id=v;" for each row. A value that is not a string is printed as JSON, so a NULL reads
// "null".
std::string table_text(const Json& conn) {
  std::string out;
  for (const Json& row : sql(conn, "SELECT id, v FROM kx_cmd_w ORDER BY id"))
    out += fmt::format("{}={};", row["id"].dump(), row["v"].is_string() ? row["v"].get<std::string>() : row["v"].dump());
  return out;
}

TEST(DbWrite, ModesAndPoliciesOfEachDialect) {
  TempFolder folder;
  // The middle row repeats key 1, so a good row lies on each side of the failure and shows whether
  // the write went on.
  const Json one_bad = Json::parse(R"([{"id":1,"v":"a"},{"id":1,"v":"dup"},{"id":2,"v":"b"}])");
  struct Case {
    const char* mode;
    const char* policy;
    Json rows;
    const char* counts;  // written/skipped/errors/batches, or the start of the error
    const char* table;
  };
  // The order matters, as each case after the inserts works on the table the one before it left:
  // "1=a;" from the stopped insert becomes "1=a;2=B;3=c;" after the upsert. "skip" counts the bad
  // row as skipped, while "Skip" goes on too but counts it as an error. The update counts id 9 as
  // written although no such row exists. The last case skips the number 5 and the empty object.
  const Case cases[] = {
      {"insert", "skip", one_bad, "2/1/0/2", "1=a;2=b;"},
      {"insert", "Skip", one_bad, "2/0/1/2", "1=a;2=b;"},
      {"insert", "stop", one_bad, "SinkDB row error: ", "1=a;"},
      {"upsert", "stop", Json::parse(R"([{"id":2,"v":"B"},{"id":3,"v":"c"}])"), "2/0/0/1", "1=a;2=B;3=c;"},
      {"update", "stop", Json::parse(R"([{"id":1,"v":"A"},{"id":9,"v":"none"}])"), "2/0/0/1", "1=A;2=B;3=c;"},
      {"delete", "stop", Json::parse(R"([{"id":3}])"), "1/0/0/1", "1=A;2=B;"},
      {"truncate_insert", "stop", Json::parse(R"([{"id":7,"v":"t"}, 5, {}])"), "1/2/0/2", "7=t;"},
  };
  for (const std::string dialect : kNativeDialects) {
    SCOPED_TRACE(dialect);
    KX_DB_CONNECTION_OR_SKIP(conn, dialect, folder);
    fresh_table(conn, "kx_cmd_w", "id INT PRIMARY KEY, v VARCHAR(10)");
    // The table is created once per dialect and emptied only before the "insert" cases; the others
    // need the rows already there.
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.mode) + " " + c.policy);
      // The first two cases start from an empty table each.
      if (std::string(c.mode) == "insert") sql(conn, "DELETE FROM kx_cmd_w");
      auto reply = write(write_request(conn, c.mode, c.rows, c.policy));
      if (reply) {
        const Json& r = *reply;
        EXPECT_EQ(fmt::format("{}/{}/{}/{}", r["rows_written"].get<int>(), r["rows_skipped"].get<int>(),
                              r["rows_errors"].get<int>(), r["batches"].get<int>()),
                  c.counts);
        EXPECT_EQ(r.size(), 6u);
        // Looks at the last field by position, so the order of the reply's fields counts here.
        EXPECT_EQ(r.back(), Json::array());
      } else {
        EXPECT_TRUE(reply.error().starts_with(c.counts)) << reply.error();
      }
      // Checked after failures too: under "stop" the row written before the bad one stays, as
      // "1=a;" shows.
      EXPECT_EQ(table_text(conn), c.table);
    }
    sql(conn, "DROP TABLE kx_cmd_w");
  }
}

TEST(DbWrite, RefusalsBeforeAnyStatement) {
  TempFolder folder;
  KX_DB_CONNECTION_OR_SKIP(conn, "sqlite", folder);
  sql(conn, "CREATE TABLE kx_cmd_w (id INT PRIMARY KEY, v TEXT)");
  Json merge = write_request(conn, "merge", Json::parse(R"([{"id":1}])"), "stop");
  Json bad_pre = write_request(conn, "insert", Json::parse(R"([{"id":1}])"), "stop");
  // Names a table that does not exist, so the write must end before its own row is inserted.
  bad_pre["preSql"] = "INSERT INTO kx_nowhere VALUES (1)";
  Json bad_table = write_request(conn, "insert", Json::parse(R"([{"id":1}])"), "stop");
  // The name carries a second statement. It must be refused as a name, before it becomes part of
  // any SQL.
  bad_table["table"] = "kx_cmd_w; DROP TABLE kx_cmd_w";
  const std::pair<Json, const char*> cases[] = {
      {merge, "MERGE is not available on SQLite: use UPSERT (insert or update on the key)"},
      {bad_pre, "Pre-SQL failed: "},
      {bad_table, "invalid table name "},
  };
  for (const auto& [request, error] : cases) {
    auto reply = write(request);
    ASSERT_FALSE(reply.has_value()) << request.dump();
    EXPECT_TRUE(reply.error().starts_with(error)) << reply.error();
  }
  // Reading the table proves that it still exists, and the empty text that none of the three
  // requests wrote its row.
  EXPECT_EQ(table_text(conn), "");
}

}  // namespace db_write_command_test
}  // namespace kx
