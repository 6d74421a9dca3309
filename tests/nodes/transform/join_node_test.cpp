// Join nodes in lanes run by the engine's dispatcher.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "nodes/lane_plan_harness.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace join_node_test {

using test::LaneBuilder;
using test::LaneRun;
using test::row_texts;
using test::text_row;
using Texts = std::vector<std::string>;

// The parameter is 64-bit, so a plain literal such as i(1) is stored as the std::int64_t that the
// tests later read back with std::get.
Value i(std::int64_t v) { return Value(v); }
Value s(const char* v) { return Value(std::string(v)); }

// Together with right_rows() this covers the basic match cases: key 1 has two partners, 2 has
// none, 3 has one, and the null key meets a null on the right. The expected texts, the 9 input
// rows and the 20 cross pairs in the tests below all depend on these four rows and the five on the
// right.
std::vector<Row> left_rows() {
  return {text_row({{"id", i(1)}, {"name", s("a")}}), text_row({{"id", i(2)}, {"name", s("b")}}),
          text_row({{"id", i(3)}, {"name", s("c")}}), text_row({{"id", Null{}}, {"name", s("d")}})};
}
// Key 1 appears twice, with prices 10 and 11, so the duplicates policy has something to choose
// between and a changed order of partners shows up in the texts. Key 4 has no left partner, which
// makes it visible only in right, full and cross joins.
std::vector<Row> right_rows() {
  return {text_row({{"id", i(1)}, {"price", i(10)}}), text_row({{"id", i(1)}, {"price", i(11)}}),
          text_row({{"id", i(3)}, {"price", i(30)}}), text_row({{"id", i(4)}, {"price", i(40)}}),
          text_row({{"id", Null{}}, {"price", i(99)}})};
}

// Compares the same id fields as the leftKey/rightKey settings, so a custom join with this
// condition is expected to give the same rows as the inner join, null ids staying unmatched.
const char* kSameId = R"({"kind":"BinaryOp","op":"EQ","left":{"kind":"FieldRef","input":"left","field":"id"},
  "right":{"kind":"FieldRef","input":"right","field":"id"}})";

// Builds the lane L and R -> j -> out, with j's reject flow going to rej, and runs it. The
// settings go in props, while config carries the condition of a custom join. Rows are taken by
// value, so a caller can move large flows in or pass the same vectors again for another run.
LaneRun run_join_lane(Json props, std::vector<Row> left = left_rows(), std::vector<Row> right = right_rows(),
                 Json config = Json::object()) {
  LaneBuilder lane("join");
  lane.feed("L", std::move(left)).feed("R", std::move(right));
  lane.node("j", "join", std::move(config), std::move(props));
  lane.collect("out").collect("rej");
  lane.edge("L", "j", "output", "input_left").edge("R", "j", "output", "input_right");
  lane.edge("j", "out").edge("j", "rej", "reject", "input");
  return lane.run();
}

TEST(JoinNode, EveryJoinTypeRoutesAndCountsRows) {
  // The field dropped is compared with both the rows_rejected counter and the count on the reject
  // handle, so it has to equal the size of rejected.
  struct Case {
    const char* type;
    Texts out;
    Texts rejected;
    std::uint64_t rows_out;
    std::uint64_t dropped;
  };
  // An unmatched row keeps only the columns of its own side, without padding: "2,b" in the left
  // join, "4,40" in the right join. Unmatched left rows stay at their place between the joined
  // ones. Semi gives row 1 once although it has two partners. In the full join "-,d" and "-,99"
  // remain two rows, because null keys do not match by default.
  const Case cases[] = {
      {"inner", {"1,a,1,10", "1,a,1,11", "3,c,3,30"}, {"2,b", "-,d"}, 3, 2},
      {"left", {"1,a,1,10", "1,a,1,11", "2,b", "3,c,3,30", "-,d"}, {}, 5, 0},
      // Left rows without a partner are counted nowhere; unmatched right rows come last.
      {"right", {"1,a,1,10", "1,a,1,11", "3,c,3,30", "4,40", "-,99"}, {}, 5, 0},
      {"full", {"1,a,1,10", "1,a,1,11", "2,b", "3,c,3,30", "-,d", "4,40", "-,99"}, {}, 7, 0},
      {"semi", {"1,a", "3,c"}, {"2,b", "-,d"}, 2, 2},
      // The null key is passed over, counted nowhere.
      {"anti", {"2,b"}, {}, 1, 0},
      {"custom", {"1,a,1,10", "1,a,1,11", "3,c,3,30"}, {"2,b", "-,d"}, 3, 2},
  };
  for (const Case& c : cases) {
    // The join type custom needs a condition in config and is refused without one, as
    // SettingsRefusedBeforeAnyRow checks; the other types run with an empty config.
    Json config = std::string(c.type) == "custom" ? Json{{"condition", Json::parse(kSameId)}} : Json::object();
    LaneRun run = run_join_lane(Json{{"join_type", c.type}, {"leftKey", "id"}, {"rightKey", "id"}}, left_rows(),
                           right_rows(), config);
    ASSERT_TRUE(run.outcome.has_value()) << c.type << ": " << run.outcome.error();
    EXPECT_EQ(row_texts(run.rows("out")), c.out) << c.type;
    EXPECT_EQ(row_texts(run.rows("rej")), c.rejected) << c.type;
    const NodeStats& stats = run.completed.at("j");
    // Both sides count as input: 4 left rows plus 5 right rows. Output and rejected rows need not
    // add up to 9. The inner join has 3 and 2, since one left row can give several outputs and
    // unmatched right rows are not counted as rejected.
    EXPECT_EQ(stats.rows_in, 9u) << c.type;
    EXPECT_EQ(stats.rows_out, c.rows_out) << c.type;
    EXPECT_EQ(stats.rows_rejected, c.dropped) << c.type;
    EXPECT_EQ(run.output_stats.at("j"), (std::map<std::string, std::uint64_t>{{"output", c.rows_out}, {"reject", c.dropped}}))
        << c.type;
  }
}

// The summary line says where the unmatched rows went: to the reject flow, or nowhere.
TEST(JoinNode, SummarySaysRejectedRowsWentToRejectAndDroppedOnesNowhere) {
  // The join and its data are the same in both rounds; just the edge from the reject handle
  // differs. The last word of the summary therefore has to follow from whether that handle is
  // connected, while the count stays 2.
  for (const bool reject : {true, false}) {
    LaneBuilder lane("join");
    lane.feed("L", left_rows()).feed("R", right_rows());
    lane.node("j", "join", Json::object(), Json{{"join_type", "inner"}, {"leftKey", "id"}, {"rightKey", "id"}});
    lane.collect("out").edge("L", "j", "output", "input_left").edge("R", "j", "output", "input_right").edge("j", "out");
    if (reject) lane.collect("rej").edge("j", "rej", "reject", "input");
    LaneRun run = lane.run();
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    // Reads the last log line, so the summary has to be the final thing the node logs.
    EXPECT_EQ(run.logs.at("j").back(),
              reject ? "[join] inner: 9 input rows, 3 output, 2 rejected" : "[join] inner: 9 input rows, 3 output, 2 dropped");
  }
}

TEST(JoinNode, JoinedRowsPrefixCollidingRightColumns) {
  // The prefix applies to a right column only when its name is already taken on the left: id
  // becomes p_id, while price keeps its name.
  LaneRun run = run_join_lane(Json{{"join_type", "inner"}, {"leftKey", "id"}, {"rightKey", "id"}, {"rightPrefix", "p_"}});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  ASSERT_FALSE(run.rows("out").empty());
  EXPECT_EQ(test::column_names(run.rows("out")[0]), "id,name,p_id,price");
}

// Many left rows, probed a batch at a time: joined rows keep the left order, and a
// left layout that comes later prefixes the right columns only of the rows after it.
TEST(JoinNode, LargeLeftFlowKeepsItsOrderAndLaterLayoutsPrefix) {
  // Left ids run 0..1999 and then 0..999 again, against right ids 0..999. Rows from k = 1500 on
  // carry a price column as well, but ids 1500..1999 have no partner, so the new layout first
  // reaches the output with k = 2000.
  std::vector<Row> left, right;
  for (std::int64_t k = 0; k < 3000; ++k) {
    Row row = text_row({{"id", i(k % 2000)}, {"name", s("n")}});
    if (k >= 1500) row_set(row, "price", i(-1));
    left.push_back(std::move(row));
  }
  for (std::int64_t k = 0; k < 1000; ++k) right.push_back(text_row({{"id", i(k)}, {"price", i(k * 10)}}));
  LaneRun run = run_join_lane(Json{{"join_type", "inner"}, {"leftKey", "id"}, {"rightKey", "id"}}, std::move(left),
                              std::move(right));
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  const std::vector<Row>& out = run.rows("out");
  ASSERT_EQ(out.size(), 2000u);  // k in 0..999 and 2000..2999
  for (std::size_t n = 0; n < out.size(); ++n) {
    // Maps an output position back to its left row. The unmatched rows k = 1000..1999 leave a gap,
    // so output 999 comes from k = 999 and output 1000 from k = 2000, whose id is 0 again.
    const std::int64_t k = n < 1000 ? static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n) + 1000;
    ASSERT_EQ(std::get<std::int64_t>(*row_get(out[n], "id")), k % 2000) << n;
  }
  // With no rightPrefix set, the prefix is r_. Here just id collides, as the early left rows have
  // no price.
  EXPECT_EQ(test::column_names(out[0]), "id,name,r_id,price");
  EXPECT_EQ(row_texts({out[0]}), Texts{"0,n,0,0"});
  // Output 1000 is the first row whose left side has its own price. The right one becomes r_price,
  // and the text below shows both values: -1 from the left and 0 * 10 from the right.
  EXPECT_EQ(test::column_names(out[1000]), "id,name,price,r_id,r_price");
  EXPECT_EQ(row_texts({out[1000]}), Texts{"0,n,-1,0,0"});
  // The rejected rows are those with k = 1000..1999, whose ids are beyond the last right id, 999.
  EXPECT_EQ(run.completed.at("j").rows_rejected, 1000u);
}

TEST(JoinNode, CrossJoinPairsEveryRow) {
  // No keys are given, and none are needed: 4 left rows times 5 right rows make 20, the rows with
  // null ids included.
  LaneRun run = run_join_lane(Json{{"join_type", "cross"}});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(run.rows("out").size(), 20u);
  EXPECT_EQ(run.completed.at("j").rows_out, 20u);
  EXPECT_EQ(run.completed.at("j").rows_rejected, 0u);
}

TEST(JoinNode, DuplicatesAndNullKeyPolicies) {
  // Each props holds just the policy under test and is laid over a plain inner join on id. An
  // empty error text means that the run must succeed and give the rows in out.
  struct Case {
    Json props;
    Texts out;  // empty with an error
    const char* error;
  };
  // Key 1 has partners priced 10 and 11, so first keeps 10, last keeps 11 and error stops the run
  // at that key. With nullKeys set to include, the two null ids pair up as "-,d,-,99". With error,
  // both sides hold a null id and the expected message names the left flow.
  const Case cases[] = {
      {{{"duplicates", "first"}}, {"1,a,1,10", "3,c,3,30"}, ""},
      {{{"duplicates", "last"}}, {"1,a,1,11", "3,c,3,30"}, ""},
      {{{"duplicates", "error"}}, {}, "join j: multiple matches for key '1' (duplicates=error)"},
      {{{"nullKeys", "include"}}, {"1,a,1,10", "1,a,1,11", "3,c,3,30", "-,d,-,99"}, ""},
      {{{"nullKeys", "error"}}, {}, "join j: null key in the left flow (field 'id')"},
  };
  for (const Case& c : cases) {
    Json props{{"join_type", "inner"}, {"leftKey", "id"}, {"rightKey", "id"}};
    props.update(c.props);
    LaneRun run = run_join_lane(props);
    // Tests the first character, which is the terminator when no error is expected.
    if (*c.error) {
      ASSERT_FALSE(run.outcome.has_value()) << c.props.dump();
      // The text before the join's own message is put there by the engine, which names the failed
      // node.
      EXPECT_EQ(run.outcome.error(), std::string("Node j failed: ") + c.error);
      continue;
    }
    ASSERT_TRUE(run.outcome.has_value()) << c.props.dump() << ": " << run.outcome.error();
    EXPECT_EQ(row_texts(run.rows("out")), c.out) << c.props.dump();
  }
}

// Which left keys find the right key: texts of the values, exact parts, a null tag.
TEST(JoinNode, KeysMatchByExactPartTexts) {
  // One left row meets one right row per case, so the number of output rows is 1 or 0 and directly
  // says whether the keys matched.
  struct Case {
    const char* what;
    std::vector<Value> left;   // values of a, b
    std::vector<Value> right;  // values of x, y
    bool case_sensitive;
    bool match;
  };
  const Case cases[] = {
      {"int and digit text", {i(1), s("k")}, {s("1"), s("k")}, true, true},
      {"case kept", {s("ABC"), s("k")}, {s("abc"), s("k")}, true, false},
      {"case ignored", {s("ABC"), s("k")}, {s("abc"), s("k")}, false, true},
      {"null part matches null part", {Null{}, s("k")}, {Null{}, s("k")}, true, true},
      {"null part is not the empty text", {Null{}, s("k")}, {s(""), s("k")}, true, false},
      {"two empty parts are a key", {s(""), s("")}, {s(""), s("")}, true, true},
  };
  for (const Case& c : cases) {
    // The pairs join a with x and b with y. The field names differ between the sides, so a key
    // part looked up under the wrong side's name would not be found.
    Json props{{"join_type", "inner"},
               {"caseSensitive", c.case_sensitive},
               {"compositeKeys", Json::parse(R"([{"left":"a","right":"x"},{"left":"b","right":"y"}])")}};
    LaneRun run = run_join_lane(props, {text_row({{"a", c.left[0]}, {"b", c.left[1]}})},
                           {text_row({{"x", c.right[0]}, {"y", c.right[1]}})});
    ASSERT_TRUE(run.outcome.has_value()) << c.what << ": " << run.outcome.error();
    EXPECT_EQ(run.rows("out").size(), c.match ? 1u : 0u) << c.what;
  }
}

// A single key field whose values are Ints on one side and of mixed kinds on the
// other, over enough left rows for the probe workers: a left key finds exactly the
// right rows whose key has the same text (Int 7, text "7"; not "07", "-0" or
// Null), in right order, whichever side holds numbers.
TEST(JoinNode, SingleKeyOfMixedKindsFindsTheRowsOfTheSameText) {
  // The column named by tag stores the row's position in its flow. An output row then tells
  // exactly which pair made it: l = 5 and r = 12 read as "5:12".
  const auto numbered = [](std::int64_t n, const Value& key, const char* tag) {
    return text_row({{"id", key}, {tag, i(n)}});
  };
  std::vector<Value> ints, mixed;
  // Values run from -20 to 229 and start over after 250 rows, so many keys occur twice. The
  // position that would give -10 gives 10 instead, which leaves -10 without a partner and makes 10
  // occur four times: at k = 10, 30, 260 and 280.
  for (std::int64_t k = 0; k < 400; ++k) ints.push_back(i(k % 250 == 10 ? 10 : k % 250 - 20));
  for (std::int64_t k = 0; k < 400; ++k) {
    // Mixes key kinds by position. Case 1 makes texts that look like numbers: k = 1 gives "01",
    // which must not find Int 1; k = 9 gives "-9", which must find Int -9; k = 105 gives "-0",
    // which must not find Int 0.
    switch (k % 8) {
      case 0: mixed.push_back(s(std::to_string(k % 300).c_str())); break;
      case 1: mixed.push_back(s((k % 16 == 1 ? "0" + std::to_string(k % 300) : "-" + std::to_string(k % 21)).c_str())); break;
      case 2: mixed.push_back(Value(static_cast<double>(k % 300))); break;
      case 3: mixed.push_back(Null{}); break;
      default: mixed.push_back(i(k % 300)); break;
    }
  }
  struct Case {
    const char* what;
    std::vector<Value> left;
    std::vector<Value> right;
  };
  std::vector<Value> many_ints;
  // Runs from -10 to 309, beyond both ends of what the other lists offer, so there are unmatched
  // left keys as well as matched ones.
  for (std::int64_t k = 0; k < 3000; ++k) many_ints.push_back(i(k % 320 - 10));
  const Case cases[] = {
      {"Int left, Int right", many_ints, ints},
      {"Int left, mixed right", many_ints, mixed},
      {"mixed left, Int right", [&] {
         std::vector<Value> left;
         // Repeats the 400 mixed keys eight times, giving 3200 left rows, so that this case also
         // has a long left flow.
         for (int round = 0; round < 8; ++round) left.insert(left.end(), mixed.begin(), mixed.end());
         return left;
       }(), ints},
  };
  for (const Case& c : cases) {
    std::vector<Row> left, right;
    for (std::size_t n = 0; n < c.left.size(); ++n) left.push_back(numbered(static_cast<std::int64_t>(n), c.left[n], "l"));
    for (std::size_t n = 0; n < c.right.size(); ++n) right.push_back(numbered(static_cast<std::int64_t>(n), c.right[n], "r"));
    // Works out the expected pairs with a plain nested loop over the key texts, independent of the
    // join's own lookup. The left loop is the outer one, so the list also fixes the order: by left
    // row, then by right row.
    Texts expected;
    std::size_t unmatched = 0;
    for (std::size_t l = 0; l < c.left.size(); ++l) {
      bool found = false;
      for (std::size_t r = 0; r < c.right.size(); ++r) {
        if (is_null(c.left[l]) || is_null(c.right[r]) || value_to_text(c.left[l]) != value_to_text(c.right[r])) continue;
        expected.push_back(std::to_string(l) + ":" + std::to_string(r));
        found = true;
      }
      unmatched += found ? 0 : 1;
    }
    // Guards the data itself: if the generated keys hardly matched, the comparisons below would
    // pass while proving little.
    ASSERT_GT(expected.size(), 1000u) << c.what;
    for (const char* type : {"inner", "anti"}) {
      LaneRun run = run_join_lane(Json{{"join_type", type}, {"leftKey", "id"}, {"rightKey", "id"}}, left, right);
      ASSERT_TRUE(run.outcome.has_value()) << c.what << ": " << run.outcome.error();
      const std::vector<Row>& out = run.rows("out");
      if (std::string(type) == "anti") {
        std::size_t null_keys = 0;
        for (const Value& v : c.left) null_keys += is_null(v) ? 1 : 0;
        // The count unmatched includes left rows with a null key, which the inner join rejects but
        // the anti join leaves out of its output, so they are subtracted here.
        EXPECT_EQ(out.size(), unmatched - null_keys) << c.what;
        continue;
      }
      Texts got;
      for (const Row& row : out)
        got.push_back(value_to_text(*row_get(row, "l")) + ":" + value_to_text(*row_get(row, "r")));
      EXPECT_EQ(got, expected) << c.what;
      EXPECT_EQ(run.completed.at("j").rows_rejected, unmatched) << c.what;
    }
  }
}

// The right rows reach j through the dataset that node m buffers, not through an input_right edge.
// The name has to agree in three places: matName, materializeName and the lane's dataset
// declaration.
TEST(JoinNode, RightSideFromAMaterializedDataset) {
  LaneBuilder lane("join-dataset");
  lane.feed("L", left_rows()).feed("R", right_rows());
  lane.node("m", "materialize", Json::object(), Json{{"matName", "prices"}, {"matMode", "buffer"}});
  lane.node("j", "join", Json::object(),
            Json{{"join_type", "inner"}, {"leftKey", "id"}, {"rightKey", "id"}, {"rightSource", "materialize"},
                 {"materializeName", "prices"}});
  lane.collect("out").dataset("prices", "m");
  lane.edge("R", "m").edge("L", "j", "output", "input_left").edge("j", "out");
  LaneRun run = lane.run();
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(row_texts(run.rows("out")), (Texts{"1,a,1,10", "1,a,1,11", "3,c,3,30"}));
  // The five rows read from the dataset count as input just like rows from an edge: 4 + 5.
  EXPECT_EQ(run.completed.at("j").rows_in, 9u);
}

// An empty right side, whether its input sends nothing, is not connected or is an
// empty dataset: inner, semi, right, cross and custom joins give nothing; left,
// full and anti joins give every left row as it came, over Int and text keys and
// over left flows of one batch and of several.
TEST(JoinNode, EmptyOrMissingRightSideIsAnEmptySide) {
  const char* const kTypes[] = {"inner", "left", "right", "full", "semi", "anti", "cross", "custom"};
  enum class Right { EmptyInput, NoInput, EmptyDataset };
  for (const Right right : {Right::EmptyInput, Right::NoInput, Right::EmptyDataset}) {
    for (const bool text_keys : {false, true}) {
      for (const std::int64_t count : {2, 1001}) {
        std::vector<Row> left;
        // Keys repeat after 97 rows, so the long flow has duplicates. None of them is null, which
        // matters for the anti join: it would pass over a null key and then not give every left
        // row.
        for (std::int64_t k = 0; k < count; ++k) {
          const Value key = text_keys ? s(("k" + std::to_string(k % 97)).c_str()) : i(k % 97);
          left.push_back(text_row({{"id", key}, {"name", s("n")}}));
        }
        const Texts every_left = row_texts(left);
        for (const char* type : kTypes) {
          Json props{{"join_type", type}, {"leftKey", "id"}, {"rightKey", "id"}};
          Json config = std::string(type) == "custom" ? Json{{"condition", Json::parse(kSameId)}} : Json::object();
          LaneBuilder lane("join-empty-right");
          lane.feed("L", left);
          // For NoInput no R node is made at all, while the dataset case feeds an empty R into m,
          // so the dataset is declared and filled with nothing.
          if (right == Right::EmptyInput) lane.feed("R", {});
          if (right == Right::EmptyDataset) {
            props["rightSource"] = "materialize";
            props["materializeName"] = "m1";
            lane.feed("R", {});
            lane.node("m", "materialize", Json::object(), Json{{"matName", "m1"}, {"matMode", "buffer"}});
            lane.dataset("m1", "m").edge("R", "m");
          }
          lane.node("j", "join", config, props);
          lane.collect("out");
          // Without a right input the left rows come on an unnamed handle.
          lane.edge("L", "j", "output", right == Right::NoInput ? "input" : "input_left").edge("j", "out");
          if (right == Right::EmptyInput) lane.edge("R", "j", "output", "input_right");
          // The number at the end is the enum's position: 0 for EmptyInput, 1 for NoInput, 2 for
          // EmptyDataset.
          const std::string what = fmt::format("{} join, {} keys, {} left rows, right side {}", type,
                                               text_keys ? "text" : "Int", count, static_cast<int>(right));
          LaneRun run = lane.run();
          ASSERT_TRUE(run.outcome.has_value()) << what << ": " << run.outcome.error();
          const std::string t = type;
          const bool keeps_left = t == "left" || t == "full" || t == "anti";
          // The comparison uses the texts of the untouched input, so a kept row with added empty
          // right columns or in another order would fail.
          EXPECT_EQ(row_texts(run.rows("out")), keeps_left ? every_left : Texts{}) << what;
          EXPECT_EQ(run.completed.at("j").rows_in, static_cast<std::uint64_t>(count)) << what;
        }
      }
    }
  }
}

// A dataset no Materialize of the lane declares fails the join with its name,
// however far the left rows have come.
TEST(JoinNode, UndeclaredDatasetFailsTheJoin) {
  // Has to live until the last round, because each lane reads the CSV from this folder.
  const test::TempFolder folder;
  std::string csv = "id,grp,amount\n";
  for (std::int64_t k = 0; k < 3000; ++k) csv += fmt::format("{},{},{}\n", k, k % 10, k * 3);
  const std::string input = folder.write("in.csv", csv);
  // The left rows come from a file source and the lane is run several times, so the error must
  // turn up in every run, whatever the source has delivered by then.
  for (int round = 0; round < 8; ++round) {
    LaneBuilder lane("join-undeclared");
    lane.node("L", "source_file", Json::object(), Json{{"format", "csv"}, {"path", input}});
    lane.node("j", "join", Json::object(),
              Json{{"join_type", "left"}, {"leftKey", "id"}, {"rightKey", "id"}, {"rightSource", "materialize"},
                   {"materializeName", "m1"}});
    lane.collect("out");
    lane.edge("L", "j", "output", "input_left").edge("j", "out");
    LaneRun run = lane.run();
    ASSERT_FALSE(run.outcome.has_value()) << round;
    // Looks for the message inside the error instead of comparing the whole text, so other text
    // around it is accepted.
    EXPECT_NE(run.outcome.error().find("join j: dataset 'm1' not declared in this lane"), std::string::npos)
        << round << ": " << run.outcome.error();
  }
}

TEST(JoinNode, SettingsRefusedBeforeAnyRow) {
  struct Case {
    Json props;
    const char* error;
  };
  // Each entry gives just the setting that is wrong. The three rightSource entries name neither a
  // join type nor keys, yet the error expected is the one about the source. The custom entry fails
  // because run_join_lane passes an empty config unless told otherwise.
  const Case cases[] = {
      {{{"join_type", "outer"}}, "join j: unknown join type 'outer'"},
      {{{"join_type", "custom"}},
       "join j: the custom join has no condition. Write it in the panel (e.g. left.price >= right.min_price)."},
      {{{"rightSource", "materialize"}},
       "join j: right source 'Materialize' without a dataset name. Select it in the panel."},
      {{{"rightSource", "inline"}},
       "join j: the 'inline query' right source is not supported. Put a DB Source on the right input (or in a "
       "Materialize)."},
      {{{"rightSource", "table"}}, "join j: unknown right source 'table'"},
  };
  for (const Case& c : cases) {
    LaneRun run = run_join_lane(c.props);
    ASSERT_FALSE(run.outcome.has_value()) << c.props.dump();
    EXPECT_EQ(run.outcome.error(), std::string("Node j failed: ") + c.error);
  }
}

}  // namespace
}  // namespace kx
