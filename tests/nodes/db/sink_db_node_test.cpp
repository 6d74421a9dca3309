// The database sink node against the test servers (PostgreSQL, MariaDB) and SQLite
// files: every write mode per dialect in a lane plan, chunks by size and by flush
// deadline, labelled step errors, table preparation per dialect (with the ODBC
// existence probe), the 0-written warning, and the table never emptied after an
// abnormal end of the input.
#include "nodes/db/sink_db.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "support/db/db_servers.hpp"
#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/resource_pools.hpp"
#include "nodes/db/sink_db_steps.hpp"
#include "nodes/lane_plan_harness.hpp"
#include "nodes/row_node_harness.hpp"

namespace kx {
namespace sink_db_node_test {

using Texts = std::vector<std::string>;
using testing_db::TestDb;

Row item(std::int64_t id, std::string name, std::int64_t qty) {
  Row r = row_new();
  row_set(r, "id", Value(id));
  row_set(r, "name", Value(std::move(name)));
  row_set(r, "qty", Value(qty));
  return r;
}

Json mapping(bool key = true) {
  return Json::array({Json{{"dbColumn", "id"}, {"dbType", "INT"}, {"nullable", false}, {"isPk", true}, {"isKey", key}},
                      Json{{"dbColumn", "name"}, {"dbType", "VARCHAR(40)"}},
                      Json{{"dbColumn", "qty"}, {"dbType", "INT"}}});
}

void reset_table(TestDb& db, const std::string& table, bool seed = true) {
  db.exec("DROP TABLE IF EXISTS " + table);
  db.exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, name VARCHAR(40), qty INT)");
  if (seed) db.exec("INSERT INTO " + table + " VALUES (1, 'a', 1), (2, 'b', 2)");
}

// "odbc" writes through psqlodbc into the PostgreSQL test database.
const char* const kDialects[] = {"postgresql", "mysql", "sqlite", "odbc"};

const char* server_dialect(const std::string& dialect) { return dialect == "odbc" ? "postgresql" : dialect.c_str(); }

Json resource_for(const std::string& dialect, const TestDb& db) {
  if (dialect != "odbc") return db.resource();
  auto pg = testing_db::test_server("KX_TEST_PG");
  return Json{{"dialect", "odbc"}, {"connectionString", pg ? testing_db::pg_odbc_string(*pg) : std::string()}};
}

Json envelope(const TestDb& db, Json props, const std::string& dialect = {}) {
  return Json{{"props", std::move(props)},
              {"resource", resource_for(dialect.empty() ? db.dialect() : dialect, db)},
              {"resourceId", "res-" + (dialect.empty() ? db.dialect() : dialect)}};
}

struct SinkRun {
  NodeOutcome outcome;
  Texts events;
  std::string stderr_text;
  std::uint32_t query_count = 0;
  bool closed = false;
};

// Runs the node body on `input` with a fresh pool registry; `prepare` may change the context.
template <class Prepare>
SinkRun run_sink(const TestDb& db, Json props, RowReceiver input, Prepare&& prepare, const std::string& dialect = {}) {
  NodeContext ctx = test::spec_node_context("sink1", envelope(db, std::move(props), dialect));
  ctx.pools = std::make_shared<ResourcePoolRegistry>(ConnectionTable{});
  prepare(ctx);
  const std::uint64_t cursor = test::bus_cursor();
  SinkRun run;
  ::testing::internal::CaptureStderr();
  run.outcome = run_sink_db(ctx, std::move(input), std::nullopt);
  run.stderr_text = ::testing::internal::GetCapturedStderr();
  run.events = test::node_events_since(cursor, "sink1");
  for (const BusRecord& rec : event_bus_read(cursor).events)
    if (const auto* e = std::get_if<ConnectionClosed>(&rec.event); e && e->node_id == "sink1") {
      run.closed = true;
      run.query_count = e->query_count;
    }
  return run;
}

SinkRun run_sink(const TestDb& db, Json props, std::vector<Row> rows, const std::string& dialect = {}) {
  return run_sink(db, std::move(props), test::input_of(std::move(rows)), [](NodeContext&) {}, dialect);
}

// Every write mode in a lane plan: rows fed through a bridge into sink_db, per dialect.
TEST(SinkDbNode, DialectByModeInALanePlan) {
  // A statement that succeeds counts as written, whatever rows it touched; a row the
  // database refused and "skip" passed over counts as rejected.
  struct Case {
    const char* mode;
    const char* policy;
    std::uint64_t rows_out;
    std::uint64_t rows_rejected;
    Texts table;
  };
  const Case cases[] = {
      {"insert", "skip", 1, 1, {"1|a|1", "2|b|2", "3|c|3"}},
      {"upsert", "stop", 2, 0, {"1|a|1", "2|B|20", "3|c|3"}},
      {"update", "stop", 2, 0, {"1|a|1", "2|B|20"}},
      {"delete", "stop", 2, 0, {"1|a|1"}},
      {"truncate_insert", "stop", 2, 0, {"2|B|20", "3|c|3"}},
  };
  for (const char* dialect : kDialects) {
    KX_DB_OR_SKIP(db, server_dialect(dialect));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(dialect) + " " + c.mode);
      reset_table(db, "kx_sink_modes");
      Json props{{"table", "kx_sink_modes"}, {"mode", c.mode}, {"onConstraintError", c.policy},
                 {"sinkColumns", mapping()}, {"batchSize", 1000}};
      test::LaneRun run = test::LaneBuilder(std::string("sink-") + dialect + "-" + c.mode)
                              .feed("feed", {item(2, "B", 20), item(3, "c", 3)})
                              .node("sink1", "sink_db", Json::object(), props)
                              .connection("sink1", resource_for(dialect, db))
                              .edge("feed", "sink1")
                              .run();
      ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
      ASSERT_TRUE(run.completed.contains("sink1"));
      EXPECT_EQ(run.completed["sink1"].rows_in, 2u);
      EXPECT_EQ(run.completed["sink1"].rows_out, c.rows_out);
      EXPECT_EQ(run.completed["sink1"].rows_rejected, c.rows_rejected);
      EXPECT_EQ(db.rows("SELECT id, name, qty FROM kx_sink_modes ORDER BY id"), c.table);
    }
  }
}

TEST(SinkDbNode, ChunksBySizeWithAFastInput) {
  KX_DB_OR_SKIP(db, "sqlite");
  reset_table(db, "kx_sink_size", false);
  std::vector<Row> rows;
  for (int i = 0; i < 2500; ++i) rows.push_back(item(i, "n", i));
  SinkRun run = run_sink(db, Json{{"table", "kx_sink_size"}, {"batchSize", 1000}}, std::move(rows));
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(run.outcome->rows_out, 2500u);
  EXPECT_TRUE(run.closed);
  EXPECT_EQ(run.query_count, 3u);
  EXPECT_EQ(run.events.back(), "completed|2500|2500|0");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM kx_sink_size"), Texts{"2500"});

  reset_table(db, "kx_sink_size", false);
  SinkRun single = run_sink(db, Json{{"table", "kx_sink_size"}, {"batchSize", 0}}, {item(1, "a", 1), item(2, "b", 2)});
  ASSERT_TRUE(single.outcome.has_value()) << single.outcome.error();
  EXPECT_EQ(single.query_count, 2u);
}

// A slow input: with a flush deadline a started chunk reaches the table while the input
// stays open; without one it waits for the end of the input.
TEST(SinkDbNode, ChunksByDeadlineWithASlowInput) {
  for (const char* dialect : {"sqlite", "postgresql"}) {
    KX_DB_OR_SKIP(db, dialect);
    for (const int interval : {200, 0}) {
      SCOPED_TRACE(fmt::format("{} {}", dialect, interval));
      reset_table(db, "kx_sink_slow", false);
      auto [tx, rx] = row_channel();
      std::vector<std::string> seen_while_open;
      std::thread feeder([&, tx = std::move(tx)]() mutable {
        send_rows(tx, {item(1, "a", 1), item(2, "b", 2), item(3, "c", 3)});
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval ? 5000 : 800);
        while (std::chrono::steady_clock::now() < until) {
          seen_while_open = db.rows("SELECT COUNT(*) FROM kx_sink_slow");
          if (seen_while_open == Texts{"3"}) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        tx = RowSender();
      });
      SinkRun run = run_sink(db, Json{{"table", "kx_sink_slow"}, {"batchSize", 1000}, {"flushIntervalMs", interval}},
                             std::move(rx), [](NodeContext&) {});
      feeder.join();
      ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
      EXPECT_EQ(seen_while_open, interval ? Texts{"3"} : Texts{"0"});
      EXPECT_EQ(run.query_count, 1u);
      EXPECT_EQ(db.rows("SELECT COUNT(*) FROM kx_sink_slow"), Texts{"3"});
    }
  }
}

// Each failing step ends the node with its label; no later step runs.
TEST(SinkDbNode, LabelledStepErrors) {
  struct Case {
    const char* what;
    Json props;
    const char* prefix;
    Texts table;  // after the run
  };
  for (const char* dialect : kDialects) {
    KX_DB_OR_SKIP(db, server_dialect(dialect));
    const Case cases[] = {
        {"pre-sql",
         Json{{"preSql", "UPDATE kx_no_such_table SET x = 1; DELETE FROM kx_sink_steps"}, {"mode", "truncate_insert"}},
         "Pre-SQL failed: ",
         {"1|a|1", "2|b|2"}},
        {"post-sql", Json{{"postSql", "DELETE FROM kx_sink_steps WHERE id = 1;\n ; UPDATE kx_no_such_table SET x = 1;"}},
         "Post-SQL failed: ",
         {"2|b|2", "3|c|3"}},
        {"create", Json{{"createIfNotExists", true}, {"sinkColumns", Json::array({Json{{"dbColumn", "id"}, {"dbType", "NO SUCH TYPE"}}})}},
         "CREATE TABLE failed: ",
         {"1|a|1", "2|b|2"}},
        {"row", Json{{"onConstraintError", "stop"}, {"postSql", "DELETE FROM kx_sink_steps"}}, "SinkDB row error: ",
         {"1|a|1", "2|b|2"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(dialect) + " " + c.what);
      reset_table(db, "kx_sink_steps");
      Json props = c.props;
      props["table"] = "kx_sink_steps";
      // SQLite takes any type name; over ODBC a present table is left alone (see the probe test).
      if (std::string(c.what) == "create" && dialect != std::string("postgresql") && dialect != std::string("mysql"))
        continue;
      SinkRun run = run_sink(db, props, {item(std::string(c.what) == "row" ? 1 : 3, "c", 3)}, dialect);
      ASSERT_FALSE(run.outcome.has_value());
      EXPECT_TRUE(run.outcome.error().starts_with(c.prefix)) << run.outcome.error();
      EXPECT_TRUE(run.closed);
      EXPECT_EQ(run.query_count, 0u);
      EXPECT_EQ(db.rows("SELECT id, name, qty FROM kx_sink_steps ORDER BY id"), c.table);
    }
  }
}

TEST(SinkDbNode, TablePreparationPerDialect) {
  for (const char* dialect : {"postgresql", "mysql", "sqlite"}) {
    KX_DB_OR_SKIP(db, dialect);
    SCOPED_TRACE(dialect);
    db.exec("DROP TABLE IF EXISTS kx_sink_ddl");
    Json props{{"table", "kx_sink_ddl"}, {"createIfNotExists", true}, {"sinkColumns", mapping()}};
    SinkRun created = run_sink(db, props, {item(1, "a", 1)});
    ASSERT_TRUE(created.outcome.has_value()) << created.outcome.error();
    SinkRun again = run_sink(db, props, {item(2, "b", 2)});
    ASSERT_TRUE(again.outcome.has_value()) << again.outcome.error();
    EXPECT_EQ(db.rows("SELECT id, name, qty FROM kx_sink_ddl ORDER BY id"), (Texts{"1|a|1", "2|b|2"}));

    props["dropAndCreate"] = true;
    SinkRun recreated = run_sink(db, props, {item(3, "c", 3)});
    ASSERT_TRUE(recreated.outcome.has_value()) << recreated.outcome.error();
    EXPECT_EQ(db.rows("SELECT id, name, qty FROM kx_sink_ddl ORDER BY id"), Texts{"3|c|3"});
    db.exec("DROP TABLE kx_sink_ddl");
  }
}

// Nothing mapped: the table gets the columns the designer compiled from the incoming
// fields, before the first write; a second run finds it; DROP + CREATE makes it anew.
TEST(SinkDbNode, TableCreatedFromTheIncomingFieldsWhenNothingIsMapped) {
  for (const char* dialect : {"postgresql", "mysql", "sqlite"}) {
    KX_DB_OR_SKIP(db, dialect);
    SCOPED_TRACE(dialect);
    db.exec("DROP TABLE IF EXISTS kx_sink_made");
    const auto compiled = [](NodeContext& ctx) {
      ctx.spec["config"] = Json{{"create_columns", Json::array({Json{{"column", "id"}, {"type", "INTEGER"}},
                                                                 Json{{"column", "name"}, {"type", "VARCHAR(40)"}},
                                                                 Json{{"column", "qty"}, {"type", "INTEGER"}}})}};
    };
    Json props{{"table", "kx_sink_made"}, {"createIfNotExists", true}};
    SinkRun created = run_sink(db, props, test::input_of({item(1, "a", 1)}), compiled);
    ASSERT_TRUE(created.outcome.has_value()) << created.outcome.error();
    SinkRun again = run_sink(db, props, test::input_of({item(2, "b", 2)}), compiled);
    ASSERT_TRUE(again.outcome.has_value()) << again.outcome.error();
    EXPECT_EQ(db.rows("SELECT id, name, qty FROM kx_sink_made ORDER BY id"), (Texts{"1|a|1", "2|b|2"}));
    props["dropAndCreate"] = true;
    SinkRun recreated = run_sink(db, props, test::input_of({item(3, "c", 3)}), compiled);
    ASSERT_TRUE(recreated.outcome.has_value()) << recreated.outcome.error();
    EXPECT_EQ(db.rows("SELECT id, name, qty FROM kx_sink_made ORDER BY id"), Texts{"3|c|3"});
    db.exec("DROP TABLE kx_sink_made");
  }
}

// On an ODBC resource the table's existence is probed first; only a missing (or dropped)
// table is created, without IF NOT EXISTS.
TEST(SinkDbNode, TablePreparationProbesOverOdbc) {
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");
  KX_DB_OR_SKIP(db, "postgresql");
  auto handle = open_resource_pool(PoolRequest{"odbc", testing_db::pg_odbc_string(pg), 10, 2});
  ASSERT_TRUE(handle.has_value()) << handle.error();
  db.exec("DROP TABLE IF EXISTS kx_sink_odbc_ddl");
  SinkDbConfig c;
  c.connection.dialect = "odbc";
  c.table = "kx_sink_odbc_ddl";
  c.createIfNotExists = true;
  c.mappedColumns = {{"id", "INT", "", false, true}, {"note", "TEXT", "", true, false}};
  ASSERT_TRUE(prepare_sink_table(*handle, c).has_value());
  db.exec("INSERT INTO kx_sink_odbc_ddl VALUES (1, 'kept')");
  auto present = prepare_sink_table(*handle, c);
  ASSERT_TRUE(present.has_value()) << present.error();
  EXPECT_EQ(db.rows("SELECT id, note FROM kx_sink_odbc_ddl"), Texts{"1|kept"});
  c.dropAndCreate = true;
  ASSERT_TRUE(prepare_sink_table(*handle, c).has_value());
  EXPECT_TRUE(db.rows("SELECT id FROM kx_sink_odbc_ddl").empty());
  c.mappedColumns[0].dbType = "NO SUCH TYPE";
  auto bad = prepare_sink_table(*handle, c);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("CREATE TABLE failed: ")) << bad.error();
  db.exec("DROP TABLE IF EXISTS kx_sink_odbc_ddl");
}

TEST(SinkDbNode, AllRowsRefusedWarnsOnStandardError) {
  KX_DB_OR_SKIP(db, "postgresql");
  reset_table(db, "kx_sink_refused");
  SinkRun run = run_sink(db, Json{{"table", "kx_sink_refused"}, {"onConstraintError", "skip"}},
                         {item(1, "x", 0), item(2, "y", 0)});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(run.outcome->rows_out, 0u);
  EXPECT_EQ(run.outcome->rows_rejected, 2u);
  EXPECT_NE(run.stderr_text.find("[sink_db][WARN] sink1: 2 rows received, 0 written (onConstraintError=skip) — "
                                 "possible total failure\n"),
            std::string::npos)
      << run.stderr_text;

  SinkRun empty = run_sink(db, Json{{"table", "kx_sink_refused"}}, {});
  ASSERT_TRUE(empty.outcome.has_value());
  EXPECT_EQ(empty.stderr_text.find("[sink_db][WARN]"), std::string::npos);
  EXPECT_EQ(empty.events.back(), "completed|0|0|0");
  EXPECT_EQ(empty.query_count, 0u);
}

// "truncate_insert" empties the table with the first chunk or at a normal end of an empty
// input, and never when the input ended because the run stopped, the lane was
// interrupted or the node feeding it failed.
TEST(SinkDbNode, TruncateOnlyAfterANormalEnd) {
  KX_DB_OR_SKIP(db, "postgresql");
  const Json props{{"table", "kx_sink_trunc"}, {"mode", "truncate_insert"},
                   {"preSql", "CREATE TABLE IF NOT EXISTS kx_sink_marks (what TEXT)"},
                   {"postSql", "INSERT INTO kx_sink_marks VALUES ('post')"}};
  db.exec("DROP TABLE IF EXISTS kx_sink_marks");

  reset_table(db, "kx_sink_trunc");
  SinkRun normal = run_sink(db, props, {});
  ASSERT_TRUE(normal.outcome.has_value()) << normal.outcome.error();
  EXPECT_TRUE(db.rows("SELECT id FROM kx_sink_trunc").empty());
  EXPECT_EQ(db.rows("SELECT what FROM kx_sink_marks"), Texts{"post"});

  struct Abnormal {
    const char* what;
    std::function<void(NodeContext&)> prepare;
    const char* reason;
  };
  const Abnormal cases[] = {
      {"lane abort",
       [](NodeContext& ctx) {
         ctx.lane_abort_state = lane_abort_new();
         ctx.lane_abort_state->lane_abort("deliberate stop");
       },
       "the lane was interrupted: deliberate stop"},
      {"upstream failed",
       [](NodeContext& ctx) {
         ctx.completion_registry = completion_registry_new({EdgeLink{"up", "output", "sink1"}}, {"up", "sink1"});
         completion_set(*ctx.completion_registry, "up", false);
       },
       "node 'up' failed"},
  };
  for (const Abnormal& c : cases) {
    SCOPED_TRACE(c.what);
    reset_table(db, "kx_sink_trunc");
    db.exec("DELETE FROM kx_sink_marks");
    SinkRun run = run_sink(db, props, test::input_of({item(7, "partial", 7)}), c.prepare);
    ASSERT_FALSE(run.outcome.has_value());
    EXPECT_EQ(run.outcome.error(),
              std::string("sink_db sink1: the input did not end normally (") + c.reason +
                  "): the table was not emptied and the 1 rows received were not written");
    EXPECT_EQ(db.rows("SELECT id FROM kx_sink_trunc ORDER BY id"), (Texts{"1", "2"}));
    EXPECT_TRUE(db.rows("SELECT what FROM kx_sink_marks").empty());
  }

  // In a lane: the source feeding the sink fails, so its input closes with no row.
  reset_table(db, "kx_sink_trunc");
  test::LaneRun lane = test::LaneBuilder("sink-trunc-upstream")
                           .node("up", "source_db", Json::object(), Json{{"query", "SELECT * FROM kx_no_such_table"}})
                           .connection("up", db.resource())
                           .node("sink1", "sink_db", Json::object(), props)
                           .connection("sink1", db.resource())
                           .edge("up", "sink1")
                           .run();
  ASSERT_FALSE(lane.outcome.has_value());
  EXPECT_FALSE(lane.completed.contains("sink1"));
  EXPECT_EQ(db.rows("SELECT id FROM kx_sink_trunc ORDER BY id"), (Texts{"1", "2"}));

  // A stop while the input is still open: nothing emptied, nothing written.
  reset_table(db, "kx_sink_trunc");
  auto [tx, rx] = row_channel();
  tx.send(item(8, "late", 8));
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  SinkRun stopped = run_sink(db, Json{{"table", "kx_sink_trunc"}, {"mode", "truncate_insert"}, {"flushIntervalMs", 0}},
                             std::move(rx), [&](NodeContext& ctx) { ctx.cancel = stop.get_token(); });
  stopper.join();
  ASSERT_FALSE(stopped.outcome.has_value());
  EXPECT_EQ(stopped.outcome.error(), "the write was stopped");
  EXPECT_EQ(db.rows("SELECT id FROM kx_sink_trunc ORDER BY id"), (Texts{"1", "2"}));
  db.exec("DROP TABLE kx_sink_marks");
}

// Hostile table and column names from the settings: every statement (drop, create, insert,
// key lookup) names them as the insert does, so MySQL takes each as one name and the other
// dialects refuse the same ones before any statement. Nothing else is dropped or added.
TEST(SinkDbNode, NamesStayNamesInEveryStatement) {
  struct Case {
    const char* table;
    const char* column;
  };
  const Case cases[] = {{"kx_nm_a,kx_nm_canary", "a,b"}, {"kx_nm_a-b", "a-b"}, {"kx_nm_a b", "a b"},
                        {"kx_nm_a`b", "a`b"},             {"kx_nm_a;b", "a;b"}, {"kx_nm_ümlaut", "ümlaut"},
                        {"kx_nm_v", "v TEXT, injected"}};
  for (const char* dialect : {"postgresql", "mysql", "sqlite"}) {
    KX_DB_OR_SKIP(db, dialect);
    const bool my = db.dialect() == "mysql";
    auto quoted = [&](std::string_view name) {
      const char q = my ? '`' : '"';
      std::string out(1, q);
      for (char c : name) out += c == q ? std::string(2, q) : std::string(1, c);
      return out + q;
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(dialect) + " " + c.table + " / " + c.column);
      const std::string_view table = c.table, column = c.column;
      const bool accepted = table.find('`') == std::string_view::npos && (my || column == "ümlaut");
      db.exec("DROP TABLE IF EXISTS kx_nm_canary");
      db.exec("CREATE TABLE kx_nm_canary (id INT)");
      db.exec("INSERT INTO kx_nm_canary VALUES (7)");
      db.exec("DROP TABLE IF EXISTS " + quoted(table));
      Json props{{"table", c.table},
                 {"mode", "insert"},
                 {"dropAndCreate", true},
                 {"passthroughMasterDetail", true},
                 {"generatedKeyConfig", Json{{"outputFieldName", "k"}, {"sourceDbColumn", "id"}}},
                 {"sinkColumns", Json::array({Json{{"dbColumn", "id"}, {"dbType", "INT"}, {"isPk", true}},
                                              Json{{"dbColumn", c.column}, {"dbType", "VARCHAR(20)"},
                                                   {"isHashKey", true}}})}};
      Row row = row_new();
      row_set(row, "id", Value(std::int64_t{1}));
      row_set(row, std::string(column), Value(std::string("v")));
      SinkRun created = run_sink(db, props, {row});
      EXPECT_EQ(db.rows("SELECT id FROM kx_nm_canary"), Texts{"7"});
      if (!accepted) {
        ASSERT_FALSE(created.outcome.has_value());
        EXPECT_TRUE(created.outcome.error().starts_with("sink_db sink1: invalid ")) << created.outcome.error();
        continue;
      }
      ASSERT_TRUE(created.outcome.has_value()) << created.outcome.error();
      EXPECT_EQ(created.outcome->rows_out, 1u);
      EXPECT_EQ(db.rows(fmt::format("SELECT * FROM {}", quoted(table))), Texts{"1|v"});
      // The second run finds the row by its key column instead of writing it again.
      props["dropAndCreate"] = false;
      props["createIfNotExists"] = true;
      SinkRun found = run_sink(db, props, {row});
      ASSERT_TRUE(found.outcome.has_value()) << found.outcome.error();
      EXPECT_EQ(found.outcome->rows_out, 0u);
      EXPECT_EQ(db.rows(fmt::format("SELECT * FROM {}", quoted(table))), Texts{"1|v"});
      db.exec("DROP TABLE " + quoted(table));
    }
    db.exec("DROP TABLE IF EXISTS kx_nm_canary");
  }
}

// The names of the logged table and its helpers, one set per test process: the shards of
// this program run at the same time against one database.
struct LoggedNames {
  std::string chunks, log, seq, logged, slow;
};

const LoggedNames& logged_names() {
  static const LoggedNames names = [] {
    const std::string n = std::to_string(::getpid());
    return LoggedNames{"kx_sink_chunks_" + n, "kx_sink_log_" + n, "kx_sink_seq_" + n, "kx_sink_logged_" + n,
                       "kx_sink_slow_" + n};
  }();
  return names;
}

// A PostgreSQL table whose rows are logged into its log table in the order their
// transactions commit (a deferred trigger: a row rolled back logs nothing). A row with
// qty -1 breaks a CHECK when loaded, one with qty -2 is refused at its commit, one with
// qty -3 sleeps in its insert until the statement is cancelled, one with qty -4 for half a
// second.
void reset_logged_table(TestDb& db) {
  const LoggedNames& n = logged_names();
  db.exec(fmt::format("DROP TABLE IF EXISTS {}; DROP TABLE IF EXISTS {}; DROP SEQUENCE IF EXISTS {}",
                      n.chunks, n.log, n.seq));
  db.exec(fmt::format(
      "CREATE TABLE {0} (id INT PRIMARY KEY, name VARCHAR(40), qty INT CHECK (qty <> -1));"
      "CREATE TABLE {1} (seq BIGINT, id INT); CREATE SEQUENCE {2};"
      "CREATE OR REPLACE FUNCTION {3}() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.qty = -2 THEN RAISE EXCEPTION 'row % refused at commit', NEW.id; END IF; "
      "INSERT INTO {1} VALUES (nextval('{2}'), NEW.id); RETURN NULL; END $$;"
      "CREATE CONSTRAINT TRIGGER kx_sink_logged AFTER INSERT ON {0} DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW EXECUTE FUNCTION {3}();"
      "CREATE OR REPLACE FUNCTION {4}() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.qty = -3 THEN PERFORM pg_sleep(60); END IF; IF NEW.qty = -4 THEN PERFORM pg_sleep(0.5); END "
      "IF; "
      "RETURN NEW; END $$;"
      "CREATE TRIGGER kx_sink_slow BEFORE INSERT ON {0} FOR EACH ROW EXECUTE FUNCTION {4}()",
      n.chunks, n.log, n.seq, n.logged, n.slow));
}

void drop_logged_table(TestDb& db) {
  const LoggedNames& n = logged_names();
  db.exec(
      fmt::format("DROP TABLE {}; DROP TABLE {}; DROP SEQUENCE {}; DROP FUNCTION {}(); DROP FUNCTION {}()",
                  n.chunks, n.log, n.seq, n.logged, n.slow));
}

std::string logged_ids_query() {
  return fmt::format("SELECT id FROM {} ORDER BY seq", logged_names().log);
}

// Rows with ids 0 to n-1 (qty = id), changed at the given positions to {id, qty}.
std::vector<Row> numbered(int n, const std::map<int, std::pair<int, int>>& changes = {}) {
  std::vector<Row> rows;
  for (int p = 0; p < n; ++p) {
    auto c = changes.find(p);
    rows.push_back(c == changes.end() ? item(p, "n", p) : item(c->second.first, "n", c->second.second));
  }
  return rows;
}

Texts ids(int from, int to, std::initializer_list<int> except = {}) {
  Texts out;
  for (int i = from; i < to; ++i)
    if (std::find(except.begin(), except.end(), i) == except.end()) out.push_back(std::to_string(i));
  return out;
}

// The progress reports (sent at most every so often): each at the end of a chunk
// (`rows_in` a multiple of `batch`), in input order, with the rows stored up to there as
// `written` gives them; the last `rows_in` reported.
std::uint64_t expect_counted(const Texts& events, std::uint64_t batch,
                             const std::function<std::uint64_t(std::uint64_t)>& written) {
  std::uint64_t last = 0;
  for (const auto& e : events) {
    if (!e.starts_with("progress|")) continue;
    std::uint64_t in = 0, out = 0;
    EXPECT_EQ(std::sscanf(e.c_str(), "progress|%lu|%lu", &in, &out), 2) << e;
    EXPECT_EQ(in % batch, 0u) << e;
    EXPECT_GT(in, last) << e;
    EXPECT_EQ(out, written(in)) << e;
    last = in;
  }
  return last;
}

// The sink's run, its server sessions ended when it takes longer than a minute.
SinkRun run_within_a_minute(TestDb& db, Json props, RowReceiver input, std::function<void(NodeContext&)> prepare) {
  auto run = std::async(std::launch::async, [&] { return run_sink(db, props, std::move(input), prepare); });
  if (run.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "the sink did not end within a minute";
    db.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
            "pg_backend_pid()");
  }
  return run.get();
}

Json chunked(std::uint64_t batch, const char* policy = "stop") {
  return Json{{"table", logged_names().chunks}, {"batchSize", batch}, {"onConstraintError", policy}};
}

// Chunks are committed one after another in input order, and each is counted and reported
// once it is: over chunk sizes and counts, with and without a short last chunk.
TEST(SinkDbNode, PostgresChunksAreCommittedAndCountedInInputOrder) {
  KX_DB_OR_SKIP(db, "postgresql");
  struct Case {
    int rows;
    std::uint64_t batch;
  };
  for (const Case c : {Case{5000, 1000}, Case{3500, 1000}, Case{2000, 2000}, Case{999, 1000}, Case{1050, 100},
                       Case{7, 1}}) {
    SCOPED_TRACE(fmt::format("{} rows in chunks of {}", c.rows, c.batch));
    reset_logged_table(db);
    SinkRun run = run_within_a_minute(db, chunked(c.batch), test::input_of(numbered(c.rows)), [](NodeContext&) {});
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    EXPECT_EQ(run.outcome->rows_out, static_cast<std::uint64_t>(c.rows));
    const std::uint64_t chunks = (c.rows + c.batch - 1) / c.batch;
    EXPECT_EQ(run.query_count, chunks);
    EXPECT_EQ(db.rows(logged_ids_query()), ids(0, c.rows));
    EXPECT_EQ(run.events.back(), fmt::format("completed|{}|{}|0", c.rows, c.rows));
    expect_counted(run.events, c.batch, [](std::uint64_t in) { return in; });
  }
  drop_logged_table(db);
}

// A chunk that fails (a row it breaks a constraint with, on loading or at its commit, also
// against the chunk loaded after it) leaves the chunks before it stored and counted, and
// nothing of the chunks after it; the row writer then writes it as one would alone: under
// "stop" its rows before the failing one stay and the error names that row, under "skip"
// every other row is stored, the later chunks after it.
TEST(SinkDbNode, PostgresFailedChunkLeavesOnlyTheChunksBeforeItCounted) {
  KX_DB_OR_SKIP(db, "postgresql");
  struct Case {
    const char* what;
    const char* policy;
    std::map<int, std::pair<int, int>> changes;  // position -> {id, qty}
    Texts logged;                                // the rows stored, in commit order
    std::string error;                           // part of it; none: the run succeeds
    std::uint64_t counted;                       // rows of the chunks before the failing one
  };
  Texts dup_after = ids(0, 2999);
  dup_after.push_back("3000");
  const Case cases[] = {
      {"check broken", "stop", {{2500, {2500, -1}}}, ids(0, 2500), "SinkDB row error: ", 2000},
      {"refused at commit", "stop", {{2500, {2500, -2}}}, ids(0, 2500), "row 2500 refused at commit", 2000},
      {"check broken, skipped", "skip", {{2500, {2500, -1}}}, ids(0, 5000, {2500}), "", 5000},
      {"key of the chunk before", "stop", {{3000, {2999, 0}}}, ids(0, 3000), "duplicate key value", 3000},
      // The chunk after stores the key first: each chunk's load waits for the other's.
      {"key of the chunk after", "stop", {{2990, {2990, -4}}, {2999, {3000, 0}}}, dup_after, "duplicate key value", 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_logged_table(db);
    SinkRun run = run_within_a_minute(db, chunked(1000, c.policy), test::input_of(numbered(5000, c.changes)),
                                      [](NodeContext&) {});
    if (c.error.empty()) {
      ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
      EXPECT_EQ(run.events.back(), "completed|5000|4999|1");
    } else {
      ASSERT_FALSE(run.outcome.has_value());
      EXPECT_NE(run.outcome.error().find(c.error), std::string::npos) << run.outcome.error();
      EXPECT_FALSE(run.events.back().starts_with("completed|")) << run.events.back();
    }
    EXPECT_EQ(db.rows(logged_ids_query()), c.logged);
    const bool skipped = c.error.empty();
    const std::uint64_t last = expect_counted(run.events, 1000, [&](std::uint64_t in) { return in - (skipped && in > 2500); });
    EXPECT_LE(last, c.counted);
  }
  drop_logged_table(db);
}

// A stop while two chunks' loads are open (the first one's insert sleeping on the server,
// the next one's waiting for its commit) ends the run with only the committed chunks
// stored and counted: the open loads are rolled back.
TEST(SinkDbNode, PostgresStopCountsOnlyCommittedChunks) {
  KX_DB_OR_SKIP(db, "postgresql");
  reset_logged_table(db);
  std::stop_source stop;
  std::atomic<bool> done = false;
  std::thread stopper([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The third chunk's insert sleeping, the fourth chunk loaded and waiting for its commit
    // (the sessions of this process's table only).
    const std::string sessions = fmt::format(
        "SELECT count(*) FILTER (WHERE wait_event = 'PgSleep'), count(*) FILTER (WHERE state = 'idle in "
        "transaction') FROM pg_stat_activity WHERE datname = current_database() AND query LIKE '%{}%'",
        logged_names().chunks);
    while (!done && std::chrono::steady_clock::now() < until && db.rows(sessions) != Texts{"1|1"})
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  SinkRun run = run_within_a_minute(db, chunked(1000), test::input_of(numbered(5000, {{2500, {2500, -3}}})),
                                    [&](NodeContext& ctx) { ctx.cancel = stop.get_token(); });
  done = true;
  stopper.join();
  ASSERT_FALSE(run.outcome.has_value());
  EXPECT_EQ(run.outcome.error(), "the write was stopped");
  EXPECT_EQ(db.rows(fmt::format("SELECT id FROM {} ORDER BY id", logged_names().chunks)), ids(0, 2000));
  EXPECT_LE(expect_counted(run.events, 1000, [](std::uint64_t in) { return in; }), 2000u);
  drop_logged_table(db);
}

TEST(SinkDbNode, SettingsRefusedBeforeAnyStatement) {
  KX_DB_OR_SKIP(db, "sqlite");
  reset_table(db, "kx_sink_refuse");
  SinkRun policy = run_sink(db, Json{{"table", "kx_sink_refuse"}, {"onConstraintError", "Skip"}}, {item(3, "c", 3)});
  ASSERT_FALSE(policy.outcome.has_value());
  EXPECT_EQ(policy.outcome.error(), "sink_db sink1: on constraint error 'Skip' is not available: choose stop or skip");
  EXPECT_FALSE(policy.closed);

  SinkRun tx = run_sink(db, Json{{"table", "kx_sink_refuse"}, {"transactionId", "t1"}}, {item(3, "c", 3)});
  ASSERT_FALSE(tx.outcome.has_value());
  EXPECT_EQ(tx.outcome.error(),
            "sink_db sink1: transactions are supported on PostgreSQL and ODBC databases (Oracle, Informix), not on "
            "sqlite (for now)");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM kx_sink_refuse"), Texts{"2"});
}

}  // namespace
}  // namespace kx
