// The database sink's master-detail phases in lane plans against the test servers: order
// lines fed to a master sink that writes each order once and passes every line on with its
// order's generated key to a detail sink; and the master inside a PostgreSQL lane
// transaction, where a failing chunk is rolled back and the group with it.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "support/db/db_servers.hpp"
#include "connect/odbc/odbc_pool.hpp"
#include "connect/odbc/informix_emulation.hpp"
#include "engine/exec/tx_registry.hpp"
#include "nodes/db/sink_db_master_detail.hpp"
#include "nodes/row_node_harness.hpp"
#include "nodes/lane_plan_harness.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace sink_db_master_detail_test {

using Texts = std::vector<std::string>;
using testing_db::TestDb;

// A null `order_no` becomes a Null value, which the NOT NULL column refuses; the failure tests
// build their bad row this way. The check has to come first, since a std::string cannot be made
// from a null pointer.
Row line(const char* order_no, const char* sku, std::int64_t qty) {
  Row r = row_new();
  row_set(r, "order_no", order_no ? Value(std::string(order_no)) : Value{});
  row_set(r, "sku", Value(std::string(sku)));
  row_set(r, "qty", Value(qty));
  return r;
}

// Three orders in five lines, with the repeats of O-1 and O-2 apart from their first line, so a
// master sink that compared neighbours only would write them twice. `qty` runs from 1 to 5 and
// lets the queries restore input order. In chunks of two: O-1 O-2, O-1 O-3, O-2.
std::vector<Row> five_lines() {
  return {line("O-1", "apple", 1), line("O-2", "pear", 2), line("O-1", "plum", 3), line("O-3", "fig", 4),
          line("O-2", "kiwi", 5)};
}

// The column that generates the key, in each dialect's own form. SQLite, the fallthrough, needs
// the exact type INTEGER: only then is the primary key the row id and filled in by itself.
std::string serial(const std::string& dialect) {
  if (dialect == "postgresql") return "id SERIAL PRIMARY KEY";
  if (dialect == "mysql") return "id INT AUTO_INCREMENT PRIMARY KEY";
  return "id INTEGER PRIMARY KEY";
}

// The suffix gives each test its own pair of tables. `order_no` is deliberately left without
// UNIQUE here, so an order written twice shows up as a wrong count instead of a database error.
void order_tables(TestDb& db, const std::string& suffix) {
  db.exec("DROP TABLE IF EXISTS kx_md_lines" + suffix);
  db.exec("DROP TABLE IF EXISTS kx_md_orders" + suffix);
  db.exec(fmt::format("CREATE TABLE kx_md_orders{} ({}, order_no VARCHAR(20) NOT NULL)", suffix, serial(db.dialect())));
  db.exec(fmt::format("CREATE TABLE kx_md_lines{} (order_id INT NOT NULL, sku VARCHAR(20), qty INT)", suffix));
}

// `isHashKey` on order_no is what makes two lines the same order. The generated `id` is put on
// every passed line as `order_id`, the name the detail sink maps, so the two settings must change
// together.
Json master_props(const std::string& suffix, const std::string& mode = "insert") {
  return Json{{"table", "kx_md_orders" + suffix},
              {"mode", mode},
              {"onConstraintError", "stop"},
              {"passthroughMasterDetail", true},
              {"generatedKeyConfig", Json{{"outputFieldName", "order_id"}, {"sourceDbColumn", "id"}}},
              {"sinkColumns", Json::array({Json{{"dbColumn", "order_no"}, {"isHashKey", true}}})}};
}

// `order_id` is not in the input lines; it is there only because the master sink added it. The NOT
// NULL on that column makes a line without its key fail.
Json detail_props(const std::string& suffix) {
  return Json{{"table", "kx_md_lines" + suffix},
              {"mode", "insert"},
              {"onConstraintError", "stop"},
              {"sinkColumns", Json::array({Json{{"dbColumn", "order_id"}}, Json{{"dbColumn", "sku"}},
                                           Json{{"dbColumn", "qty"}}})}};
}

const char* const kDialects[] = {"postgresql", "mysql", "sqlite"};

TEST(SinkDbMasterDetail, DetailRowsCarryTheirMastersKeys) {
  for (const char* dialect : kDialects) {
    KX_DB_OR_SKIP(db, dialect);
    SCOPED_TRACE(dialect);
    order_tables(db, "");
    // PostgreSQL's sequence is not moved by an explicit id and starts at 1, while MySQL and SQLite
    // go on after 90. Either way the keys of O-1 and O-2 cannot clash with this row.
    db.exec("INSERT INTO kx_md_orders (id, order_no) VALUES (90, 'O-3')");  // found, not written again
    test::LaneRun run = test::LaneBuilder(std::string("md-") + dialect)
                            .feed("feed", five_lines())
                            .node("orders", "sink_db", Json::object(), master_props(""))
                            .connection("orders", db.resource())
                            .node("lines", "sink_db", Json::object(), detail_props(""))
                            .connection("lines", db.resource())
                            .edge("feed", "orders")
                            .edge("orders", "lines")
                            .run();
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    // The master counts lines on the way in but orders written on the way out, so 5 in and 2 out
    // is a full success.
    EXPECT_EQ(run.completed["orders"].rows_in, 5u);
    EXPECT_EQ(run.completed["orders"].rows_out, 2u);  // O-1 and O-2; O-3 was there
    EXPECT_EQ(run.completed["lines"].rows_out, 5u);
    // The join goes through the generated key, so a line that carried another order's key would
    // show the wrong order number. O-3|fig proves that the key of an order already in the table,
    // 90, is passed on too.
    EXPECT_EQ(db.rows("SELECT o.order_no, l.sku FROM kx_md_lines l JOIN kx_md_orders o ON o.id = l.order_id "
                      "ORDER BY l.qty"),
              (Texts{"O-1|apple", "O-2|pear", "O-1|plum", "O-3|fig", "O-2|kiwi"}));
    EXPECT_EQ(db.rows("SELECT COUNT(*) FROM kx_md_orders"), Texts{"3"});
  }
}

TEST(SinkDbMasterDetail, RefusedMasterUnderSkipIsRejectedAndItsLinesStayBehind) {
  KX_DB_OR_SKIP(db, "postgresql");
  order_tables(db, "_skip");
  Json props = master_props("_skip");
  // With "stop" the refused order would end the run; with "skip" it is counted as rejected and the
  // other orders go through.
  props["onConstraintError"] = "skip";
  std::vector<Row> rows = five_lines();
  rows.push_back(line(nullptr, "ghost", 6));  // NOT NULL order_no: refused
  test::LaneRun run = test::LaneBuilder("md-skip")
                          .feed("feed", std::move(rows))
                          .node("orders", "sink_db", Json::object(), props)
                          .connection("orders", db.resource())
                          .collect("out")
                          .edge("feed", "orders")
                          .edge("orders", "out")
                          .run();
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  // No order is seeded in this test, so O-3 is written as well and the count is 3, not the 2 of
  // the test before.
  EXPECT_EQ(run.completed["orders"].rows_out, 3u);
  EXPECT_EQ(run.completed["orders"].rows_rejected, 1u);
  ASSERT_EQ(run.rows("out").size(), 5u);  // no line leaves with a Null key
  for (const Row& r : run.rows("out")) EXPECT_FALSE(is_null(*row_get(r, "order_id")));
}

// The id must be the one of the lane's TransactionPlan, "t1". A flush interval of 0 turns the
// deadline off, so chunks are cut by `batch` and the end of input alone and the tests can rely on
// which rows share one.
Json tx_props(Json props, std::uint64_t batch) {
  props["transactionId"] = "t1";
  props["batchSize"] = batch;
  props["flushIntervalMs"] = 0;
  return props;
}

// The master's output goes to a collector instead of a detail sink, so the tests can see which
// lines were passed on even when the group was rolled back.
test::LaneRun run_in_transaction(TestDb& db, const std::string& topic, Json props, std::vector<Row> rows) {
  test::LaneBuilder lane(topic);
  lane.feed("feed", std::move(rows))
      .node("orders", "sink_db", Json::object(), std::move(props))
      .connection("orders", db.resource())
      .collect("out")
      .edge("feed", "orders")
      .edge("orders", "out")
      .transaction(TransactionPlan{"t1", "orders tx", "native", 30, "rollback"});
  return lane.run();
}

// Five lines at two per chunk make three chunks, all inside one lane transaction. Keys therefore
// have to be remembered from chunk to chunk: O-1 is written in the first and used again in the
// second.
TEST(SinkDbMasterDetail, ChunksInALaneTransactionCommitTogether) {
  KX_DB_OR_SKIP(db, "postgresql");
  order_tables(db, "_tx");
  test::LaneRun run = run_in_transaction(db, "md-tx", tx_props(master_props("_tx"), 2), five_lines());
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(run.completed["orders"].rows_out, 3u);
  // Sorted by generated key, which shows that orders are written in the order they first appear.
  EXPECT_EQ(db.rows("SELECT order_no FROM kx_md_orders_tx ORDER BY id"), (Texts{"O-1", "O-2", "O-3"}));
  ASSERT_EQ(run.rows("out").size(), 5u);
  // O-1's second line, in the second chunk, carries the key of the first chunk's write.
  EXPECT_EQ(value_to_text(*row_get(run.rows("out")[0], "order_id")),
            value_to_text(*row_get(run.rows("out")[2], "order_id")));
  // A prepared transaction outlives its session and keeps its locks, so one left behind would
  // block later runs. The backslashes make LIKE take the underscores literally.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM pg_prepared_xacts WHERE gid LIKE 'kx\\_md\\_%'"), Texts{"0"});
}

TEST(SinkDbMasterDetail, FailingChunkRollsBackAndTheGroupWithIt) {
  KX_DB_OR_SKIP(db, "postgresql");
  order_tables(db, "_txfail");
  std::vector<Row> rows = five_lines();
  // Position 3 gives the chunks O-1 O-2, then O-1 ghost, then O-3 O-2. The first one succeeds, so
  // there is earlier work for the rollback to undo.
  rows.insert(rows.begin() + 3, line(nullptr, "ghost", 9));  // second chunk: a repeat of O-1, then the refused row
  ::testing::internal::CaptureStderr();
  test::LaneRun run = run_in_transaction(db, "md-txfail", tx_props(master_props("_txfail"), 2), std::move(rows));
  // The capture ends before any check, so that the messages of a failing check reach the real
  // standard error.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(run.outcome.has_value());
  EXPECT_NE(err.find("[tx] master-detail orders failed (chunk rolled back)"), std::string::npos) << err;
  // The first chunk went on before the failure; the failing chunk's rows never did.
  EXPECT_EQ(run.rows("out").size(), 2u);
  // The orders of the first chunk are gone too, although their two lines had already been passed
  // on: what leaves the sink inside a transaction is not yet committed.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM kx_md_orders_txfail"), Texts{"0"});
}

// Orders and their lines from one CSV file into PostgreSQL in one lane transaction: the
// master sink writes each order once and passes every line on with its key; the detail
// sink writes the lines; both commit at lane end, or neither does.
test::LaneRun load_orders_csv(TestDb& db, const std::string& topic, const std::string& csv) {
  // Lives until the function returns, so the CSV file is still there while the lane reads it.
  test::TempFolder dir;
  const Json fields = Json::parse(R"([{"name":"order_no","type":"string"},{"name":"customer","type":"string"},
                                      {"name":"sku","type":"string"},{"name":"qty","type":"integer"}])");
  Json orders = master_props("_csv");
  // `customer` is written but is not a hash key: lines are still grouped into orders by order_no
  // alone.
  orders["sinkColumns"].push_back(Json{{"dbColumn", "customer"}});
  // Both sinks name the same group. If only one did, a refused line could not take its order back
  // with it.
  orders["transactionId"] = "t1";
  Json lines = detail_props("_csv");
  lines["transactionId"] = "t1";
  test::LaneBuilder lane(topic);
  lane.node("src", "source_file", Json::object(),
            Json{{"format", "csv"}, {"path", dir.write("orders.csv", csv)}, {"fields", fields}})
      .node("orders", "sink_db", Json::object(), orders)
      .connection("orders", db.resource())
      .node("lines", "sink_db", Json::object(), lines)
      .connection("lines", db.resource())
      .edge("src", "orders")
      .edge("orders", "lines")
      .transaction(TransactionPlan{"t1", "orders and lines", "native", 30, "rollback"});
  return lane.run();
}

TEST(SinkDbMasterDetail, CsvOrdersAndLinesInOneLaneTransaction) {
  KX_DB_OR_SKIP(db, "postgresql");
  db.exec("DROP TABLE IF EXISTS kx_md_lines_csv");
  db.exec("DROP TABLE IF EXISTS kx_md_orders_csv");
  // UNIQUE here, unlike in order_tables, makes a second write of the same order fail the run
  // outright.
  db.exec("CREATE TABLE kx_md_orders_csv (id SERIAL PRIMARY KEY, order_no VARCHAR(20) NOT NULL UNIQUE, customer TEXT)");
  // The foreign key is checked as each line is written, and orders not yet committed are visible
  // only inside their own transaction. The lines can therefore load before lane end only if both
  // sinks write in the same one. The CHECK on qty supplies the refusal for the second run.
  db.exec("CREATE TABLE kx_md_lines_csv (order_id INT NOT NULL REFERENCES kx_md_orders_csv (id), sku TEXT, "
          "qty INT CHECK (qty > 0))");
  const std::string header = "order_no,customer,sku,qty\n";
  const std::string good = "O-1,Ada,apple,1\nO-2,Bob,pear,2\nO-1,Ada,plum,3\nO-3,Cy,fig,4\nO-2,Bob,kiwi,5\n";

  test::LaneRun run = load_orders_csv(db, "md-csv", header + good);
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(db.rows("SELECT o.order_no, o.customer, l.sku, l.qty FROM kx_md_lines_csv l "
                    "JOIN kx_md_orders_csv o ON o.id = l.order_id ORDER BY l.qty"),
            (Texts{"O-1|Ada|apple|1", "O-2|Bob|pear|2", "O-1|Ada|plum|3", "O-3|Cy|fig|4", "O-2|Bob|kiwi|5"}));
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM kx_md_orders_csv"), Texts{"3"});
  // Each member logs the group's end exactly once; a count of 2 would mean that it was reported
  // twice.
  for (const char* member : {"orders", "lines"})
    EXPECT_EQ(std::ranges::count(run.logs[member], "Transaction 'orders and lines': committed"), 1) << member;

  // A line the database refuses fails the detail sink: the group rolls back the new
  // orders with the lines.
  test::LaneRun failed = load_orders_csv(db, "md-csv-fail", header + "O-4,Di,date,1\nO-4,Di,lime,0\n");
  EXPECT_FALSE(failed.outcome.has_value());
  for (const char* member : {"orders", "lines"})
    EXPECT_EQ(std::ranges::count(failed.logs[member], "Transaction 'orders and lines': rolled back — a member failed"), 1)
        << member;
  // The same counts as before the failed run: neither O-4 nor its valid first line stayed.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM kx_md_orders_csv"), Texts{"3"});
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM kx_md_lines_csv"), Texts{"5"});
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM pg_prepared_xacts WHERE gid LIKE 'kx\\_md\\_%'"), Texts{"0"});
}

}  // namespace
}  // namespace kx

namespace kx {
namespace sink_db_master_detail_test {

// An ODBC member (Informix emulated on PostgreSQL through psqlodbc): masters written on the
// group's held connection, committed at the group's end, or rolled back with it.
TEST(SinkDbMasterDetail, OdbcMemberCommitsOrRollsBackWithItsGroup) {
  KX_ODBC_OR_SKIP(pg_cs, "pg");
  const std::string cs = testing_db::informix_schema(pg_cs, "kx_md_ifx_tx");
  ASSERT_FALSE(cs.empty());
  // A connection of the test's own, outside the sink's pool. It sees only what was committed, so
  // its counts tell a commit from a rollback.
  auto c = testing_db::odbc_open(cs, "informix");
  ASSERT_TRUE(c);
  testing_db::odbc_exec(*c, "CREATE TABLE orders (id SERIAL PRIMARY KEY, order_no VARCHAR(20) NOT NULL)");
  auto pool = odbc_connect(cs, "informix", 10, 2);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  PoolHandle handle{*pool};
  SinkDbConfig config;
  config.connection.dialect = "informix";
  config.resourceId = "res-ifx";
  config.table = "orders";
  // The config is filled by hand, without the settings parser, so `hashKeyColumns` must be set
  // here; in the other tests it comes from `isHashKey` in the column list.
  config.passthroughMasterDetail = true;
  config.hashKeyColumns = {"order_no"};
  config.mappedColumns = {MappedColumn{"order_no", "", "", false, false}};
  config.transactionId = "t1";
  config.batchSize = 2;
  config.flushIntervalMs = 0;

  // One run of the master phase with a registry of its own, so the failed group of the second run
  // has nothing to do with the committed one of the first. Pool and config are shared. Returns the
  // sink's counts or error, and whether the group was committed.
  auto run = [&](std::vector<Row> rows, std::vector<Row>& out) {
    auto registry = tx_registry_new({TxGroupSeed{"t1", "native", "rollback", 30, 1}}, "run-ifx");
    NodeContext ctx = test::spec_node_context("orders", Json::object());
    ctx.transactions = registry;
    RowReceiver input = test::input_of(std::move(rows));
    // Nothing reads the output while the sink writes, so the rows passed on have to fit in the
    // channel; the runs here send three at most.
    auto [out_tx, out_rx] = row_channel();
    ::testing::internal::CaptureStderr();
    auto counts = sink_db_master_detail_tx(MasterDetailRun{ctx, config, handle, input, &out_tx, {}, WriteClock::now()},
                                           "t1");
    // No lane closes the group here, so the test does, after the sink has returned. Both runs pass
    // the same arguments, so a different outcome comes from what the sink left in the registry.
    auto outcomes = tx_registry_finish(*registry, false);
    ::testing::internal::GetCapturedStderr();
    { auto drop = std::move(out_tx); }
    while (auto r = out_rx.try_recv()) out.push_back(std::move(*r));
    // EXPECT, since a lambda that returns a value cannot use ASSERT; the empty check in the return
    // keeps a failure here from reading past the end.
    EXPECT_EQ(outcomes.size(), 1u);
    return std::make_pair(counts, !outcomes.empty() && outcomes[0].committed);
  };

  std::vector<Row> out;
  // A batch of two gives the chunks O-1 O-2 and O-1, so the last line needs the key from the first
  // chunk.
  auto [done, committed] = run({line("O-1", "a", 1), line("O-2", "b", 2), line("O-1", "c", 3)}, out);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(committed);
  EXPECT_EQ(done->rows_out, 2u);
  auto ids = testing_db::odbc_texts(*c, "SELECT order_no, id FROM orders ORDER BY id");
  ASSERT_EQ(ids, (Texts{"O-1|1", "O-2|2"}));
  ASSERT_EQ(out.size(), 3u);
  // No output field name is configured, so the key arrives under the default name. The value 1 is
  // the id that O-1 got.
  EXPECT_EQ(value_to_text(*row_get(out[2], "__generated_id")), "1");

  out.clear();
  // Both rows fit in one chunk. O-3 is valid by itself, but the Null order number fails the chunk,
  // so no line is passed on and `out` stays empty.
  auto [failed, kept] = run({line("O-3", "d", 4), line(nullptr, "e", 5)}, out);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(kept);
  EXPECT_TRUE(out.empty());
  // Still the two orders of the first run: O-3 was rolled back with its group.
  EXPECT_EQ(testing_db::odbc_texts(*c, "SELECT COUNT(*) FROM orders"), Texts{"2"});
  // The pool goes first, so that none of its sessions can hold a lock on the schema dropped next.
  odbc_pool_close(*pool);
  testing_db::drop_informix_schema(pg_cs, "kx_md_ifx_tx");
}

}  // namespace
}  // namespace kx
