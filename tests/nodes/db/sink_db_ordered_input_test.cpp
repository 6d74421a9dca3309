// A database sink fed straight by a filter that releases its branches in order: the
// filter waits for the first branch's sink before it sends the second, while that
// sink, emptying its table only after a normal end of its input, waits for the
// filter. A filter waiting for its downstream has sent all its rows, so the sink goes
// on: both tables get their rows and the lane ends.
#include <gtest/gtest.h>

#include <chrono>

#include "nodes/lane_plan_harness.hpp"
#include "support/db/db_servers.hpp"

namespace kx {
namespace sink_db_ordered_input_test {

using Texts = std::vector<std::string>;

Row item(std::int64_t id, std::int64_t qty) {
  Row r = row_new();
  row_set(r, "id", Value(id));
  row_set(r, "qty", Value(qty));
  return r;
}

TEST(SinkDbOrderedInput, SinksBehindAnOrderedFilterEmptyAndFillTheirTables) {
  KX_DB_OR_SKIP(db, "sqlite");
  for (const char* table : {"kx_ordered_big", "kx_ordered_small"}) {
    db.exec(std::string("DROP TABLE IF EXISTS ") + table);
    db.exec(std::string("CREATE TABLE ") + table + " (id INT PRIMARY KEY, qty INT)");
    db.exec(std::string("INSERT INTO ") + table + " VALUES (99, 0)");
  }
  const Json conditions = Json::parse(R"({"exec_mode": "ordered_wait", "conditions": [
    {"id": "big", "label": "Big", "mode": "visual", "clauses": [{"field": "qty", "operator": ">", "value": "10"}]},
    {"id": "small", "label": "Small", "mode": "visual", "clauses": [{"field": "qty", "operator": "<=", "value": "10"}]}]})");
  auto sink = [](const char* table) { return Json{{"table", table}, {"mode", "truncate_insert"}}; };
  test::LaneRun run = test::LaneBuilder("sink-db-ordered")
                          .feed("in", {item(1, 500), item(2, 5), item(3, 700)})
                          .node("flt", "filter", conditions)
                          .node("big_out", "sink_db", Json::object(), sink("kx_ordered_big"))
                          .connection("big_out", db.resource())
                          .node("small_out", "sink_db", Json::object(), sink("kx_ordered_small"))
                          .connection("small_out", db.resource())
                          .edge("in", "flt")
                          .edge("flt", "big_out", "big")
                          .edge("flt", "small_out", "small")
                          .run_or_stop_after(std::chrono::seconds(60));
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(db.rows("SELECT id, qty FROM kx_ordered_big ORDER BY id"), (Texts{"1|500", "3|700"}));
  EXPECT_EQ(db.rows("SELECT id, qty FROM kx_ordered_small ORDER BY id"), (Texts{"2|5"}));
}

}  // namespace
}  // namespace kx
