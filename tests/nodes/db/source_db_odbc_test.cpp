// The database source node reading through ODBC (psqlodbc against the PostgreSQL test
// server): values decoded by column type, a parameter row, the Oracle form of a row
// window, a refused query naming its row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stop_token>
#include <thread>

#include "engine/exec/resource_pools.hpp"
#include "nodes/db/source_db.hpp"
#include "nodes/row_node_harness.hpp"

namespace kx {
namespace source_db_odbc_test {

using Texts = std::vector<std::string>;

// An unset variable and one set to nothing both come back as "", so callers need a single empty()
// test and std::string is never built from the null pointer getenv can return.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// DRIVER={PG} is a name the ODBC driver manager looks up in its own configuration, which is why
// SetUp also asks for ODBCSYSINI. BoolsAsChar=0 has the driver report boolean columns as booleans;
// the Bool:true and Bool:false expectations below depend on it.
std::string pg_odbc() {
  return "DRIVER={PG};Server=" + env("KX_TEST_PG_HOST") + ";Port=" + env("KX_TEST_PG_PORT") +
         ";Database=" + env("KX_TEST_PG_DATABASE") + ";Uid=" + env("KX_TEST_PG_USER") + ";Pwd=" +
         env("KX_TEST_PG_PASSWORD") + ";Protocol=7.4-0;BoolsAsChar=0;TextAsLongVarchar=0;";
}

// What one run left behind: rows are rendered as "field=Type:text" so that a wrong type shows as
// well as a wrong value, and events hold only those of node "src1" in this run.
struct NodeRun {
  NodeOutcome outcome;
  Texts rows;
  Texts events;
};

// `stop_after`: rows after which the consumer stops the node (0: never).
NodeRun run_node(const std::string& dialect, Json props, Json config = Json::object(),
                 std::optional<std::vector<Row>> input = std::nullopt, std::size_t stop_after = 0) {
  Json spec = Json::object();
  spec["props"] = std::move(props);
  spec["config"] = std::move(config);
  spec["resourceId"] = "odbc1";
  // The dialect varies by test but the connection string does not, so a run with "oracle" still
  // talks to PostgreSQL.
  spec["resource"] = Json{{"dialect", dialect}, {"connectionString", pg_odbc()}};
  NodeContext ctx = test::spec_node_context("src1", std::move(spec));
  ctx.pools = std::make_shared<ResourcePoolRegistry>(ConnectionTable{});
  std::stop_source stop;
  ctx.cancel = stop.get_token();
  // Taken before the node starts: the runs share the id "src1", and without this mark the events
  // of an earlier run would be counted too.
  const std::uint64_t cursor = test::bus_cursor();
  std::optional<RowReceiver> in;
  if (input) in = test::input_of(std::move(*input));
  auto [tx, rx] = row_channel();
  std::vector<Row> received;
  // Rows have to be taken while the node runs, because run_source_db occupies the calling thread
  // until it ends and a stop after the nth row must reach it midway.
  std::thread drainer([&, r = std::move(rx)]() mutable {
    while (auto row = r.recv()) {
      received.push_back(std::move(*row));
      // The size is at least 1 here, so a stop_after of 0 never matches. The loop goes on
      // receiving after the request, so rows already sent are still counted.
      if (received.size() == stop_after) stop.request_stop();
    }
  });
  NodeRun run;
  run.outcome = run_source_db(ctx, std::move(in), std::move(tx));
  // The drainer ends once the sender moved into the node is gone. Joining first is required, since
  // it fills `received` without a lock.
  drainer.join();
  run.rows = test::render_rows(received);
  run.events = test::node_events_since(cursor, "src1");
  return run;
}

class SourceDbOdbc : public ::testing::Test {
protected:
  void SetUp() override {
    if (env("KX_TEST_PG_HOST").empty() || env("ODBCSYSINI").empty()) {
      // In CI a missing server is a failure, so a broken setup cannot pass as a skipped test;
      // elsewhere the test is skipped. FAIL() returns, so the skip below is not reached.
      if (env("CI") == "true") FAIL() << "KX_TEST_PG_* / ODBCSYSINI not set: run the tests through scripts/test";
      GTEST_SKIP() << "no test databases (started by scripts/test through scripts/services/db)";
    }
  }
};

TEST_F(SourceDbOdbc, ValuesParametersAndRowWindow) {
  // Three statements travel as one query. IF EXISTS copes with a first run as well as with a table
  // left behind when an assertion ended the test before the final DROP.
  NodeRun setup = run_node("odbc", Json{{"query",
                                         "DROP TABLE IF EXISTS kx_src_odbc; CREATE TABLE kx_src_odbc (id INTEGER, "
                                         "name VARCHAR(10), amount NUMERIC(12,2), day DATE, ok BOOLEAN, at TIMESTAMP); "
                                         "INSERT INTO kx_src_odbc VALUES (1, 'a', 12.50, '2024-03-01', true, "
                                         "'2024-03-01 10:20:30.5'), (2, NULL, NULL, NULL, false, NULL), "
                                         "(3, 'c', -1, '2024-12-31', NULL, '2024-12-31 23:59:59')"}});
  ASSERT_TRUE(setup.outcome.has_value()) << setup.outcome.error();

  NodeRun all = run_node("odbc", Json{{"table", "kx_src_odbc"}, {"orderBy", "id"}});
  ASSERT_TRUE(all.outcome.has_value()) << all.outcome.error();
  // Values take the form of their column: -1 in NUMERIC(12,2) reads back as -1.00, half a second
  // shows as .500 while a whole second has no fraction, and a NULL is Null: whatever the column
  // type.
  EXPECT_EQ(all.rows, (Texts{"id=Int:1,name=String:a,amount=Decimal:12.50,day=Date:2024-03-01,ok=Bool:true,"
                             "at=DateTime:2024-03-01 10:20:30.500",
                             "id=Int:2,name=Null:,amount=Null:,day=Null:,ok=Bool:false,at=Null:",
                             "id=Int:3,name=String:c,amount=Decimal:-1.00,day=Date:2024-12-31,ok=Null:,"
                             "at=DateTime:2024-12-31 23:59:59"}));
  ASSERT_FALSE(all.events.empty());
  EXPECT_EQ(all.events.back(), "completed|0|3|0");

  // The compiled query is the one with a placeholder, and binds names the input field for each "?"
  // in order. Here "want" is 3 in the input row, so the row with id 3 and name 'c' is read.
  Json compiled = {{"queryCompiled", {{"sql", "SELECT name FROM kx_src_odbc WHERE id = ?"}, {"binds", {"want"}}}}};
  Row param = row_new();
  row_set(param, "want", Value(std::int64_t{3}));
  NodeRun one = run_node("odbc", Json{{"query", "SELECT name FROM kx_src_odbc WHERE id = ${want}"}}, compiled,
                         std::vector<Row>{param});
  ASSERT_TRUE(one.outcome.has_value()) << one.outcome.error();
  EXPECT_EQ(one.rows, Texts{"name=String:c"});

  // Oracle's row window ("OFFSET n ROWS FETCH NEXT m ROWS ONLY") reads on PostgreSQL too;
  // the Oracle session statements fail there and are skipped.
  ::testing::internal::CaptureStderr();
  // Ordered by id the table holds 1, 2, 3; offset 1 passes over the first and limit 1 keeps only
  // id 2.
  NodeRun window = run_node("oracle", Json{{"table", "kx_src_odbc"}, {"orderBy", "id"}, {"offset", 1}, {"limit", 1}});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(window.outcome.has_value()) << window.outcome.error();
  EXPECT_EQ(window.rows.size(), 1u);
  EXPECT_TRUE(window.rows[0].starts_with("id=Int:2,")) << window.rows[0];
  run_node("odbc", Json{{"query", "DROP TABLE kx_src_odbc"}});
}

TEST_F(SourceDbOdbc, RefusedQueryNamesItsRow) {
  NodeRun refused = run_node("odbc", Json{{"query", "SELECT * FROM kx_no_such_table"}});
  ASSERT_FALSE(refused.outcome.has_value());
  // 42P01 is PostgreSQL's SQLSTATE for an undefined table; the server's code has to survive into
  // the node's error text.
  EXPECT_TRUE(refused.outcome.error().starts_with("ODBC query failed: SQLExecDirectW: [42P01]"))
      << refused.outcome.error();
  // The query ran without any input row, yet the error still counts its single execution as row 1.
  EXPECT_TRUE(refused.outcome.error().ends_with(" (row 1)")) << refused.outcome.error();
  EXPECT_TRUE(refused.events.empty()) << "no completion for a failed read";

  // The query time-out is the statement's: the driver cancels it.
  NodeRun slow = run_node("odbc", Json{{"query", "SELECT pg_sleep(5)"}, {"queryTimeout", 1}});
  ASSERT_FALSE(slow.outcome.has_value());
  EXPECT_NE(slow.outcome.error().find("[57014]"), std::string::npos) << slow.outcome.error();  // query_canceled
  EXPECT_TRUE(slow.outcome.error().ends_with(" (row 1)")) << slow.outcome.error();
}

TEST_F(SourceDbOdbc, StopDuringAStream) {
  NodeRun stopped = run_node("odbc", Json{{"query", "SELECT g FROM generate_series(1, 20000) g"}}, Json::object(),
                             std::nullopt, 100);
  ASSERT_TRUE(stopped.outcome.has_value()) << stopped.outcome.error();
  // A stop is a success with a partial count, not an error. The upper bound shows that the stream
  // was cut short, and the last check that each row counted as sent also reached the consumer.
  EXPECT_GE(stopped.outcome->rows_out, 100u);
  EXPECT_LT(stopped.outcome->rows_out, 20000u);
  EXPECT_EQ(stopped.rows.size(), stopped.outcome->rows_out);
}

}  // namespace
}  // namespace kx
