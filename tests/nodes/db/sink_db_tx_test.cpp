// Two database sinks of one lane in one lane transaction commit together or not at all:
// natively on one PostgreSQL resource, in two phases over two PostgreSQL databases, and
// natively on an ODBC resource (psqlodbc). A constraint error in one sink's chunk rolls
// back the other sink's rows too.
#include "nodes/db/sink_db.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include <fmt/format.h>

#include "support/db/db_servers.hpp"
#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/resource_pools.hpp"
#include "engine/exec/tx_registry.hpp"
#include "nodes/node_test_support.hpp"
#include "nodes/row_node_harness.hpp"
#include "nodes/lane_plan_harness.hpp"

namespace kx {
namespace sink_db_tx_test {

using Texts = std::vector<std::string>;
using testing_db::TestDb;

Row line(std::int64_t id, std::string note) {
  Row r = row_new();
  row_set(r, "id", Value(id));
  row_set(r, "note", Value(std::move(note)));
  return r;
}

struct Case {
  const char* what;
  const char* mode;        // of the transaction
  bool second_database;    // the lines sink writes into another database (another resource)
  bool odbc;               // both sinks on a psqlodbc resource
  bool duplicate_line;     // the lines input repeats an id: the chunk fails under "stop"
};

TEST(SinkDbTransaction, TwoSinksCommitTogetherOrNotAtAll) {
  KX_DB_OR_SKIP(db, "postgresql");
  auto pg = testing_db::test_server("KX_TEST_PG");
  ASSERT_TRUE(pg);
  if (db.rows("SELECT 1 FROM pg_database WHERE datname = 'kx_tx_nodes'").empty())
    db.exec("CREATE DATABASE kx_tx_nodes");
  testing_db::TestServer other = *pg;
  other.database = "kx_tx_nodes";
  auto other_db = open_resource_pool(PoolRequest{"postgresql", testing_db::pg_url(other), 10, 2});
  ASSERT_TRUE(other_db.has_value()) << other_db.error();
  auto other_pool = std::get<std::shared_ptr<PgPool>>(other_db->pool);
  auto on_other = [&](const std::string& sql) {
    auto lease = other_pool->acquire();
    ASSERT_TRUE(lease.has_value()) << lease.error();
    auto done = (*lease)->exec(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  };
  auto count_other = [&] {
    auto lease = other_pool->acquire();
    PgResult r(PQexec((*lease)->raw(), "SELECT count(*) FROM kx_tx_lines"));
    return std::string(PQgetvalue(r.get(), 0, 0));
  };

  const Case cases[] = {
      {"native", "native", false, false, false},  {"native, failing chunk", "native", false, false, true},
      {"two-phase", "xa", true, false, false},    {"two-phase, failing chunk", "xa", true, false, true},
      {"ODBC", "native", false, true, false},     {"ODBC, failing chunk", "native", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* table : {"kx_tx_orders", "kx_tx_lines"}) {
      db.exec(fmt::format("DROP TABLE IF EXISTS {0}; CREATE TABLE {0} (id INT PRIMARY KEY, note TEXT)", table));
      on_other(fmt::format("DROP TABLE IF EXISTS {0}; CREATE TABLE {0} (id INT PRIMARY KEY, note TEXT)", table));
    }
    Json resource = db.resource();
    if (c.odbc)
      resource = Json{{"dialect", "odbc"},
                      {"connectionString",
                       testing_db::pg_odbc_string(*pg) + "Protocol=7.4-0;BoolsAsChar=0;TextAsLongVarchar=0;"}};
    Json lines_resource = resource;
    if (c.second_database) lines_resource["database"] = "kx_tx_nodes";
    auto props = [](const char* table) {
      return Json{{"table", table}, {"transactionId", "T"}, {"onConstraintError", "stop"}, {"batchSize", 2}};
    };
    std::vector<Row> lines{line(1, "a"), line(2, "b"), line(3, "c")};
    if (c.duplicate_line) lines.push_back(line(2, "again"));
    test::LaneRun run = test::LaneBuilder(std::string("sink-tx-") + c.what)
                            .feed("orders", {line(10, "x"), line(11, "y"), line(12, "z")})
                            .feed("lines", std::move(lines))
                            .node("s_orders", "sink_db", Json::object(), props("kx_tx_orders"))
                            .connection("s_orders", resource)
                            .node("s_lines", "sink_db", Json::object(), props("kx_tx_lines"))
                            .connection("s_lines", lines_resource, c.second_database ? "res-other" : "res")
                            .edge("orders", "s_orders")
                            .edge("lines", "s_lines")
                            .transaction(TransactionPlan{"T", "Orders", c.mode, 30, ""})
                            .run();
    const std::string lines_count = c.second_database ? count_other() : db.rows("SELECT count(*) FROM kx_tx_lines")[0];
    // Each member hears the group's outcome in its own log.
    const std::string outcome = c.duplicate_line ? "Transaction 'Orders': rolled back — a member failed"
                                                 : "Transaction 'Orders': committed";
    for (const char* member : {"s_orders", "s_lines"})
      EXPECT_EQ(std::ranges::count(run.logs[member], outcome), 1) << member;
    if (c.duplicate_line) {
      ASSERT_FALSE(run.outcome.has_value());
      // Over ODBC the failed statement aborts the shared transaction: the other sink may fail too.
      EXPECT_NE(run.outcome.error().find(" failed: SinkDB row error: "), std::string::npos) << run.outcome.error();
      if (!c.odbc) {
        EXPECT_TRUE(run.outcome.error().starts_with("Node s_lines failed: ")) << run.outcome.error();
      }
      EXPECT_EQ(db.rows("SELECT count(*) FROM kx_tx_orders"), Texts{"0"});
      EXPECT_EQ(lines_count, "0");
    } else {
      ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
      EXPECT_EQ(run.completed["s_orders"].rows_out, 3u);
      EXPECT_EQ(run.completed["s_lines"].rows_out, 3u);
      EXPECT_EQ(db.rows("SELECT string_agg(id::text, ',' ORDER BY id) FROM kx_tx_orders"), Texts{"10,11,12"});
      EXPECT_EQ(lines_count, "3");
    }
    EXPECT_EQ(db.rows("SELECT count(*) FROM pg_prepared_xacts WHERE gid LIKE 'kx_sink_tx_%'"), Texts{"0"});
  }
  for (const char* table : {"kx_tx_orders", "kx_tx_lines"}) {
    db.exec(fmt::format("DROP TABLE IF EXISTS {}", table));
    on_other(fmt::format("DROP TABLE IF EXISTS {}", table));
  }
}

// A member whose input ended because the node feeding it failed reports failure, so the
// rows it received are not committed with the group.
TEST(SinkDbTransaction, InputEndedByAFailedUpstreamRollsTheGroupBack) {
  KX_DB_OR_SKIP(db, "postgresql");
  db.exec("DROP TABLE IF EXISTS kx_tx_partial; CREATE TABLE kx_tx_partial (id INT PRIMARY KEY, note TEXT)");
  NodeContext ctx = test::node_context("sink-tx-partial", "sink1",
                                       Json{{"table", "kx_tx_partial"}, {"transactionId", "T"}, {"batchSize", 1}});
  ctx.spec["resource"] = db.resource();
  ctx.spec["resourceId"] = "res";
  ctx.pools = std::make_shared<ResourcePoolRegistry>(ConnectionTable{});
  ctx.transactions = tx_registry_new({TxGroupSeed{"T", "native", "", 30, 1}}, ctx.node.run_id);
  ctx.completion_registry = completion_registry_new({EdgeLink{"up", "output", "sink1"}}, {"up", "sink1"});
  completion_set(*ctx.completion_registry, "up", false);
  ::testing::internal::CaptureStderr();
  NodeOutcome outcome = run_sink_db(ctx, test::input_of({line(1, "a"), line(2, "b")}), std::nullopt);
  std::vector<TxOutcome> ended = tx_registry_finish(*ctx.transactions, false);
  resource_pools_close_all(*ctx.pools);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(),
            "sink_db sink1: the input did not end normally (node 'up' failed): transaction 'T' is rolled back at the "
            "end of the lane");
  EXPECT_EQ(ended, (std::vector<TxOutcome>{{"T", false, {}, "a member failed"}}));
  EXPECT_EQ(db.rows("SELECT count(*) FROM kx_tx_partial"), Texts{"0"});
  db.exec("DROP TABLE kx_tx_partial");
}

// On an ODBC resource the table is created on a connection of its own, outside the
// transaction: it stays when the group rolls back.
TEST(SinkDbTransaction, OdbcTableCreatedOutsideTheTransactionStays) {
  KX_DB_OR_SKIP(db, "postgresql");
  auto pg = testing_db::test_server("KX_TEST_PG");
  ASSERT_TRUE(pg);
  db.exec("DROP TABLE IF EXISTS kx_tx_made");
  Json columns = Json::array({Json{{"dbColumn", "id"}, {"dbType", "INT"}, {"isPk", true}, {"nullable", false}},
                              Json{{"dbColumn", "note"}, {"dbType", "TEXT"}}});
  NodeContext ctx = test::node_context(
      "sink-tx-odbc-ddl", "sink1",
      Json{{"table", "kx_tx_made"}, {"transactionId", "T"}, {"createIfNotExists", true}, {"sinkColumns", columns}});
  ctx.spec["resource"] = Json{{"dialect", "odbc"}, {"connectionString", testing_db::pg_odbc_string(*pg)}};
  ctx.spec["resourceId"] = "res";
  ctx.pools = std::make_shared<ResourcePoolRegistry>(ConnectionTable{});
  // A second member that never reports: the group rolls back.
  ctx.transactions = tx_registry_new({TxGroupSeed{"T", "native", "", 30, 2}}, ctx.node.run_id);
  ::testing::internal::CaptureStderr();
  NodeOutcome outcome = run_sink_db(ctx, test::input_of({line(1, "a")}), std::nullopt);
  std::vector<TxOutcome> ended = tx_registry_finish(*ctx.transactions, false);
  resource_pools_close_all(*ctx.pools);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(ended, (std::vector<TxOutcome>{{"T", false, {}, "a member did not finish"}}));
  EXPECT_EQ(db.rows("SELECT count(*) FROM kx_tx_made"), Texts{"0"});
  db.exec("DROP TABLE kx_tx_made");
}

// A truncate_insert member of a native group, and a source later in the same lane that
// reads the table: the source would wait for the member's lock until the lane ends, which
// waits for the source. The source's wait ends with a text naming both nodes and the
// table, and the group rolls back.
TEST(SinkDbTransaction, ReadingATableTheLanesTransactionHoldsFailsInsteadOfHanging) {
  KX_DB_OR_SKIP(db, "postgresql");
  db.exec("DROP TABLE IF EXISTS kx_tx_locked; CREATE TABLE kx_tx_locked (id INT PRIMARY KEY, note TEXT);"
          "INSERT INTO kx_tx_locked VALUES (1, 'kept')");
  Json sink_props{{"table", "kx_tx_locked"},
                  {"mode", "truncate_insert"},
                  {"transactionId", "T"},
                  {"onConstraintError", "stop"},
                  {"passthroughMasterDetail", true},
                  {"generatedKeyConfig", Json{{"outputFieldName", "k"}, {"sourceDbColumn", "id"}}}};
  Json read_config{
      {"queryCompiled", Json{{"sql", "SELECT count(*) AS n FROM kx_tx_locked WHERE id >= ?"}, {"binds", {"id"}}}}};
  auto lane = std::async(std::launch::async, [&] {
    return test::LaneBuilder("sink-tx-locked")
        .feed("feed", {line(5, "new")})
        .node("load", "sink_db", Json::object(), sink_props)
        .connection("load", db.resource())
        .node("check", "source_db", read_config, Json{{"query", "SELECT count(*) AS n FROM kx_tx_locked WHERE id >= ${id}"}})
        .connection("check", db.resource())
        .collect("out")
        .edge("feed", "load")
        .edge("load", "check")
        .edge("check", "out")
        .transaction(TransactionPlan{"T", "Load", "native", 30, ""})
        .run();
  });
  if (lane.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    db.exec("SELECT pg_terminate_backend(pid) FROM pg_locks WHERE relation = 'kx_tx_locked'::regclass AND pid <> "
            "pg_backend_pid()");
    FAIL() << "the lane waited on its own transaction";
  }
  test::LaneRun run = lane.get();
  ASSERT_FALSE(run.outcome.has_value());
  EXPECT_NE(run.outcome.error().find("node 'check' waited more than 3 s for table kx_tx_locked, locked by node 'load' "
                                     "in lane transaction 'T' of the same lane"),
            std::string::npos)
      << run.outcome.error();
  EXPECT_EQ(db.rows("SELECT id, note FROM kx_tx_locked"), Texts{"1|kept"});
  db.exec("DROP TABLE kx_tx_locked");
}

}  // namespace
}  // namespace kx
