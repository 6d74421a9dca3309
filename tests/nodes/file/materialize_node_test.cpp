// Materialize nodes in lanes run by the engine's dispatcher; the dataset they
// publish is read back through an explode node in dataset mode.
#include <gtest/gtest.h>

#include "nodes/lane_plan_harness.hpp"

namespace kx {
namespace materialize_node_test {

using test::LaneBuilder;
using test::LaneRun;
using test::row_texts;
using test::text_row;
using Texts = std::vector<std::string>;

// The third row repeats the key of the first with another value, so the kept, overwritten and
// doubled outcomes can be told apart.
std::vector<Row> keyed_rows() {
  auto row = [](std::int64_t id, const char* v) { return text_row({{"id", Value(id)}, {"v", Value(std::string(v))}}); };
  return {row(1, "a"), row(2, "b"), row(1, "c")};
}

// Runs F into m, whose output goes to "down" and whose rejects go to "rej". Node x has no incoming
// edge: it reads dataset "d", which m publishes, and passes it to "ds". The props must therefore
// name the dataset "d".
LaneRun run_materialize(Json props) {
  LaneBuilder lane("materialize");
  lane.feed("F", keyed_rows());
  lane.node("m", "materialize", Json::object(), std::move(props));
  lane.node("x", "explode", Json::object(), Json{{"explodeSource", "materialize"}, {"materializeName", "d"}});
  lane.collect("down").collect("rej").collect("ds").dataset("d", "m");
  lane.edge("F", "m").edge("m", "down").edge("m", "rej", "reject", "input").edge("x", "ds");
  return lane.run();
}

// Gives the error of the node's first failure event in this run, or an empty text if it did not
// fail.
std::string failure_of(const LaneRun& run, const std::string& node) {
  for (const NodeFailed& e : test::events_of<NodeFailed>(run.run_id))
    if (e.node_id == node) return e.error;
  return "";
}

TEST(MaterializeNode, ModesLimitsAndDuplicatePolicies) {
  struct Case {
    Json props;
    Texts down;
    // Stays empty when m fails, even if rows had already gone downstream.
    Texts dataset;
    Texts rejected;
    const char* error;  // the node's failure, also seen by the dataset's reader
  };
  // With "keep" in the default mode the dataset drops "1,c" while downstream still gets it. In
  // buffer mode downstream gets the finished dataset, where "1,c" has taken the place of "1,a"
  // ahead of "2,b". Without a duplicate policy, repeated keys are all kept. A limit of 2 fails the
  // node on the third row, or with "drop" sends that row to the reject output. The limit may be
  // given as text or as a number.
  const Case cases[] = {
      {{{"keyField", "id"}, {"onDuplicate", "keep"}}, {"1,a", "2,b", "1,c"}, {"1,a", "2,b"}, {}, ""},
      {{{"matMode", "buffer"}, {"keyField", "id"}, {"onDuplicate", "overwrite"}}, {"1,c", "2,b"}, {"1,c", "2,b"}, {}, ""},
      {{{"matMode", "buffer_replay"}, {"keyField", "id"}}, {"1,a", "2,b", "1,c"}, {"1,a", "2,b", "1,c"}, {}, ""},
      {{{"keyField", "id"}, {"onDuplicate", "error"}}, {"1,a", "2,b", "1,c"}, {}, {},
       "materialize m: duplicate key '1' in field 'id' (on duplicate = error)"},
      {{{"maxRows", "2"}}, {"1,a", "2,b"}, {}, {}, "materialize m: exceeded the limit of 2 rows"},
      {{{"maxRows", 2}, {"onOverflow", "drop"}}, {"1,a", "2,b"}, {"1,a", "2,b"}, {"1,c"}, ""},
      // Unknown settings fail before any row is read.
      {{{"matMode", "stream"}}, {}, {}, {}, "materialize m: unknown mode 'stream'"},
      {{{"onDuplicate", "first"}}, {}, {}, {}, "materialize m: unknown duplicate policy 'first'"},
  };
  for (const Case& c : cases) {
    Json props{{"matName", "d"}};
    props.update(c.props);
    LaneRun run = run_materialize(props);
    const std::string what = props.dump();
    EXPECT_EQ(row_texts(run.rows("down")), c.down) << what;
    EXPECT_EQ(row_texts(run.rows("ds")), c.dataset) << what;
    EXPECT_EQ(row_texts(run.rows("rej")), c.rejected) << what;
    if (*c.error) {
      ASSERT_FALSE(run.outcome.has_value()) << what;
      EXPECT_EQ(run.outcome.error(), std::string("Node m failed: ") + c.error);
      // The reader fails with the publisher's error behind its own prefix, for example "dataset
      // 'd': materialize m: exceeded the limit of 2 rows".
      EXPECT_EQ(failure_of(run, "x"), std::string("dataset 'd': ") + c.error);
      continue;
    }
    ASSERT_TRUE(run.outcome.has_value()) << what << ": " << run.outcome.error();
    const NodeStats& stats = run.completed.at("m");
    // All three rows count as read, including one that is rejected. Rows out follows the
    // downstream output, not the dataset: "keep" gives 3 out although the dataset holds 2.
    EXPECT_EQ(stats.rows_in, 3u) << what;
    EXPECT_EQ(stats.rows_out, c.down.size()) << what;
    EXPECT_EQ(stats.rows_rejected, c.rejected.size()) << what;
    EXPECT_EQ(run.output_stats.at("m").at("reject"), c.rejected.size()) << what;
  }
}

TEST(MaterializeNode, SignalModeSendsOneSummaryRow) {
  // No key field is set, so the repeated id stays and both the row count and the dataset are 3.
  LaneRun run = run_materialize(Json{{"matName", "d"}, {"matMode", "buffer_signal"}});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  ASSERT_EQ(run.rows("down").size(), 1u);
  const Row& summary = run.rows("down")[0];
  EXPECT_EQ(test::column_names(summary), "name,row_count,status,completed_at,elapsed_ms,truncated");
  EXPECT_EQ(std::get<std::string>(*row_get(summary, "name")), "d");
  EXPECT_EQ(std::get<std::int64_t>(*row_get(summary, "row_count")), 3);
  EXPECT_EQ(std::get<std::string>(*row_get(summary, "status")), "done");
  // The finishing time differs from run to run, so only its kind is checked.
  EXPECT_TRUE(std::holds_alternative<DateTime>(*row_get(summary, "completed_at")));
  EXPECT_FALSE(std::get<bool>(*row_get(summary, "truncated")));
  EXPECT_EQ(run.rows("ds").size(), 3u);
}

// The join takes its left rows from L over an edge, but its right side from the dataset, with no
// edge from m. Three rows against a limit of 1 fail m, and the join must then fail as well instead
// of joining against an empty or partial right side.
TEST(MaterializeNode, JoinReadingTheDatasetFailsWithIt) {
  LaneBuilder lane("materialize-join");
  lane.feed("F", keyed_rows()).feed("L", keyed_rows());
  lane.node("m", "materialize", Json::object(), Json{{"matName", "d"}, {"maxRows", 1}});
  lane.node("j", "join", Json::object(),
            Json{{"leftKey", "id"}, {"rightKey", "id"}, {"rightSource", "materialize"}, {"materializeName", "d"}});
  lane.collect("out").dataset("d", "m");
  lane.edge("F", "m").edge("L", "j", "output", "input_left").edge("j", "out");
  LaneRun run = lane.run();
  ASSERT_FALSE(run.outcome.has_value());
  // Each stage puts its own prefix in front: the join, then the dataset, then the node that failed
  // first.
  EXPECT_EQ(failure_of(run, "j"), "join j: dataset 'd': materialize m: exceeded the limit of 1 rows");
  EXPECT_TRUE(run.rows("out").empty());
}

}  // namespace
}  // namespace kx
