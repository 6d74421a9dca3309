// A file source leaves Null the declared columns no node behind it reads, and keeps
// back the rows a filter straight behind it would send nowhere. Both come from the
// lane's plan; the runs with and without it must give the same rows, logs and counts
// on every input.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/rows/row_builders.hpp"
#include "nodes/column_use.hpp"
#include "nodes/file/csv_block_reader.hpp"
#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/lane_plan_harness.hpp"
#include "nodes/row_node_harness.hpp"
#include "nodes/transform/filter_ahead.hpp"

namespace kx {
namespace unread_columns_test {

using Columns = std::optional<std::set<std::string>>;

// The id also serves as the label. A non-empty config is copied into the spec as well, and that
// copy is made before config is moved into the plan, so both places hold the same settings.
NodePlan plan_node(const std::string& id, const std::string& type, Json config = Json::object(),
                   Json props = Json::object()) {
  Json spec{{"props", std::move(props)}};
  if (!config.empty()) spec["config"] = config;
  return NodePlan{id, type, id, std::move(config), std::move(spec)};
}

Json functions(const char* text) { return Json{{"functions", Json::parse(text)}}; }

// group_by is comma-separated text, such as "region, city". Settings in extra are laid over it and
// replace one of the same name.
NodePlan aggregate(const std::string& id, const char* fns, const std::string& group_by, Json extra = Json::object()) {
  Json props{{"group_by", group_by}};
  props.update(extra);
  return plan_node(id, "aggregate", functions(fns), std::move(props));
}

EdgePlan edge(const std::string& from, const std::string& to, const std::string& from_handle = "output",
              const std::string& to_handle = "input") {
  return EdgePlan{from + "-" + to + "-" + from_handle, from, from_handle, to, to_handle};
}

// The count names no field and so reads no column; the sum reads amount. A plan grouped by region
// with these functions therefore needs region and amount.
const char* kSumAmount = R"([{"fn":"count","field":"","alias":"n"},{"fn":"sum","field":"amount","alias":"t"}])";

// Nodes behind the file source "src", the edges from it and between them, and the
// columns of its rows that they read.
struct ReadsCase {
  const char* name;
  std::vector<NodePlan> nodes;
  std::vector<EdgePlan> edges;
  // No value means the columns are not known, so all of them must be read; an empty set means that
  // none is read.
  Columns expected;
};

void expect_reads(const std::vector<ReadsCase>& cases) {
  for (const ReadsCase& c : cases) {
    LanePlan lane;
    lane.lane_id = "L";
    lane.nodes = c.nodes;
    // The source is put in front here, so the cases list just the nodes behind it.
    lane.nodes.insert(lane.nodes.begin(), plan_node("src", "source_file"));
    lane.edges = c.edges;
    EXPECT_EQ(columns_read_downstream(lane, "src"), c.expected) << c.name;
  }
}

TEST(ColumnsReadDownstream, ComeFromTheNodesBehindOrAreAllWhenNotKnown) {
  // One unknown branch makes the whole answer unknown: an aggregate that reads region and amount
  // beside a sink of every column gives no set. The port names count too, since the same aggregate
  // reached through left, or from the reject port, is not known either. In the first case "region,
  // city" is split and trimmed, and the sum adds amount. A source with nothing behind it gives an
  // empty set, while an edge to a node missing from the plan gives no set.
  const std::vector<ReadsCase> cases = {
      {"keys and function fields", {aggregate("agg", kSumAmount, "region, city")}, {edge("src", "agg")},
       std::set<std::string>{"region", "city", "amount"}},
      {"count of a field reads it",
       {aggregate("agg", R"([{"fn":"count","field":"qty","alias":"n"},{"fn":"max","field":"day","alias":"d"}])", "")},
       {edge("src", "agg")}, std::set<std::string>{"qty", "day"}},
      {"two aggregates: the union",
       {aggregate("a1", kSumAmount, "region"), aggregate("a2", R"([{"fn":"min","field":"day","alias":"d"}])", "city")},
       {edge("src", "a1"), edge("src", "a2")}, std::set<std::string>{"region", "amount", "day", "city"}},
      {"nothing behind", {}, {}, std::set<std::string>{}},
      {"a function filter reads the row",
       {aggregate("agg", R"([{"fn":"sum","field":"amount","alias":"t",
                              "filter":{"kind":"DirectFieldRef","field":"flag"}}])", "region")},
       {edge("src", "agg")}, std::nullopt},
      {"a function over no field", {aggregate("agg", R"([{"fn":"json_agg","field":"","alias":"j"}])", "region")},
       {edge("src", "agg")}, std::nullopt},
      {"an aggregate over a dataset", {aggregate("agg", kSumAmount, "region", Json{{"dataSource", "dataset"}})},
       {edge("src", "agg")}, std::nullopt},
      {"a file sink writes every column", {plan_node("out", "sink_file")}, {edge("src", "out")}, std::nullopt},
      {"one branch not known",
       {aggregate("agg", kSumAmount, "region"), plan_node("out", "sink_file")},
       {edge("src", "agg"), edge("src", "out")}, std::nullopt},
      {"another input port", {aggregate("agg", kSumAmount, "region")}, {edge("src", "agg", "output", "left")},
       std::nullopt},
      {"another output port", {aggregate("agg", kSumAmount, "region")}, {edge("src", "agg", "reject")}, std::nullopt},
      {"the aggregate's catch port",
       {aggregate("agg", kSumAmount, "region"), plan_node("log", "sink_file")},
       {edge("src", "agg"), edge("agg", "log", "catch")}, std::nullopt},
      // The error flow carries the failing nodes' error rows, never the rows they read.
      {"a lane with an error handler",
       {aggregate("agg", kSumAmount, "region"), plan_node("errors", "error_handler")}, {edge("src", "agg")},
       std::set<std::string>{"region", "amount"}},
      {"an edge to no node", {}, {edge("src", "ghost")}, std::nullopt},
      {"a pivot: identity, pivot and value fields",
       {plan_node("pv", "pivot", Json::object(),
                  Json{{"identityField", "region, city"}, {"pivotField", "month"}, {"valueField", "amount"},
                       {"aggFn", "sum"}})},
       {edge("src", "pv")}, std::set<std::string>{"region", "city", "month", "amount"}},
      {"an unpivot passes the other columns on",
       {plan_node("pv", "pivot", Json::object(), Json{{"pivotMode", "unpivot"}, {"unpivotColumns", "a,b"}})},
       {edge("src", "pv")}, std::nullopt},
  };
  expect_reads(cases);
}

Json ref(const char* field) { return Json{{"kind", "DirectFieldRef"}, {"field", field}}; }
Json input_ref(const char* input, const char* field) {
  return Json{{"kind", "FieldRef"}, {"input", input}, {"field", field}};
}
Json times(Json a, Json b) { return Json{{"kind", "BinaryOp"}, {"op", "MUL"}, {"left", a}, {"right", b}}; }
Json upper(Json a) { return Json{{"kind", "FunctionCall"}, {"name", "upper"}, {"args", Json::array({a})}}; }

// Fields are expressions keyed by output name, listed in the order given. The mode decides what
// becomes of the input columns: add passes them on, replace drops those a computed name covers,
// and select leaves the computed fields alone.
NodePlan transform(const std::string& id, const char* mode, std::vector<std::pair<const char*, Json>> fields) {
  Json list = Json::array();
  for (auto& [name, expr] : fields) list.push_back(Json{{"name", name}, {"expr", expr}});
  return plan_node(id, "transform", Json{{"mode", mode}, {"fields", list}});
}

NodePlan filter(const std::string& id, Json conditions) {
  return plan_node(id, "filter", Json{{"conditions", std::move(conditions)}});
}

// The id doubles as the name of the filter's output port, which is why edges leave the filter by
// "big" or "rome".
Json visual(const char* id, const char* field, const char* op, const char* value) {
  return Json{{"id", id}, {"label", id}, {"mode", "visual"},
              {"clauses", Json::array({Json{{"field", field}, {"operator", op}, {"value", value}}})}};
}

// Joins customer on the left to id on the right unless props name other keys, since update
// replaces equal names.
NodePlan join(const std::string& id, Json props, Json config = Json::object()) {
  Json all{{"leftKey", "customer"}, {"rightKey", "id"}};
  all.update(props);
  return plan_node(id, "join", std::move(config), std::move(all));
}

// Gives the list as JSON text and not as an array, because the file sink's setting is passed as a
// string here. An empty source name falls back on the output name: {"", "qty"} reads qty.
Json columns_text(std::vector<std::pair<const char*, const char*>> entries) {
  Json list = Json::array();
  for (auto [source, output] : entries) list.push_back(Json{{"sourceField", source}, {"outputName", output}});
  return list.dump();
}

// The nodes that pass rows on are followed to the nodes that read chosen fields.
TEST(ColumnsReadDownstream, FollowTheRowsThroughTheNodesThatPassThemOn) {
  using Set = std::set<std::string>;
  // A second source for the other side of a join. It is in the plan but its columns are not asked
  // for: the walk starts at src.
  const NodePlan other = plan_node("other", "source_file");
  const NodePlan by_region = aggregate("agg", kSumAmount, "region");
  const NodePlan collector = plan_node("out", "bridge_out");
  const NodePlan everything = plan_node("everything", "sink_file");
  // Names are translated on the way back to the source. In the replace case the aggregate reads
  // region and amount; region is computed from city, and amount from qty and amount, so the source
  // must fill city, qty and amount, and its own region is not needed. In the join from the right,
  // r_region may be a column of that name or region under the prefix, so both are kept beside the
  // key id and amount. A name too many costs some parsing, while one too few would turn values
  // into Null.
  const std::vector<ReadsCase> cases = {
      {"a filter: its conditions' fields and what its branch reads",
       {filter("f", Json::array({visual("big", "qty", ">", "3")})), by_region},
       {edge("src", "f"), edge("f", "agg", "big")}, Set{"qty", "region", "amount"}},
      {"a filter: the reject port too",
       {filter("f", Json::array({visual("big", "qty", ">", "3")})), by_region,
        aggregate("low", R"([{"fn":"min","field":"day","alias":"d"}])", "city")},
       {edge("src", "f"), edge("f", "agg", "big"), edge("f", "low", "reject")},
       Set{"qty", "region", "amount", "day", "city"}},
      {"a filter: template and code conditions",
       {filter("f", Json::array({Json{{"id", "t"}, {"label", "t"}, {"mode", "template"}, {"templateId", "str_contains"},
                                      {"templateParams", {{"field", "note"}, {"text", "x"}}}},
                                 Json{{"id", "c"}, {"label", "c"}, {"mode", "code"}, {"expr", ref("flag")}}})),
        by_region},
       {edge("src", "f"), edge("f", "agg", "t"), edge("f", "agg", "c")}, Set{"note", "flag", "region", "amount"}},
      {"a filter before a sink of every column", {filter("f", Json::array()), everything},
       {edge("src", "f"), edge("f", "everything", "reject")}, std::nullopt},
      {"add: a computed field read behind reads its inputs and its own name",
       {transform("t", "add", {{"amount", times(ref("qty"), ref("price"))}}), by_region},
       {edge("src", "t"), edge("t", "agg")}, Set{"qty", "price", "amount", "region"}},
      {"add: a computed field nothing reads needs nothing",
       {transform("t", "add", {{"total", times(ref("qty"), ref("price"))}}), by_region},
       {edge("src", "t"), edge("t", "agg")}, Set{"amount", "region"}},
      {"replace: the input column of a computed name goes no further",
       {transform("t", "replace", {{"region", upper(ref("city"))}, {"amount", times(ref("qty"), ref("amount"))}}),
        by_region},
       {edge("src", "t"), edge("t", "agg")}, Set{"city", "qty", "amount"}},
      {"select: the computed fields alone, whatever is read behind them",
       {transform("t", "select", {{"k", ref("customer")}, {"d", upper(input_ref("row", "day"))}}), collector},
       {edge("src", "t"), edge("t", "out")}, Set{"customer", "day"}},
      {"a transform whose fields do not read", {plan_node("t", "transform", Json{{"fields", "x"}}), by_region},
       {edge("src", "t"), edge("t", "agg")}, std::nullopt},
      {"join, left: keys, what the output and the reject port read",
       {other, join("j", Json::object()), aggregate("agg", kSumAmount, "name"),
        aggregate("lost", R"([{"fn":"count","field":"","alias":"n"}])", "region")},
       {edge("src", "j", "output", "input_left"), edge("other", "j", "output", "input_right"), edge("j", "agg"),
        edge("j", "lost", "reject")},
       Set{"customer", "amount", "name", "region"}},
      {"join, right: keys, what the output reads, also under the prefix",
       {other, join("j", Json::object()), aggregate("agg", kSumAmount, "r_region")},
       {edge("other", "j", "output", "input_left"), edge("src", "j", "output", "input_right"), edge("j", "agg")},
       Set{"id", "amount", "r_region", "region"}},
      {"join, right of a semi join: the keys alone",
       {other, join("j", Json{{"join_type", "semi"}}), by_region},
       {edge("other", "j", "output", "input_left"), edge("src", "j", "output", "input_right"), edge("j", "agg")},
       Set{"id"}},
      {"join, right of a custom join: what its condition names, a bare name too",
       {other,
        join("j", Json{{"join_type", "custom"}},
             Json{{"condition", Json{{"kind", "BinaryOp"}, {"op", "GT"}, {"left", input_ref("right", "limit")},
                                     {"right", ref("price")}}}}),
        by_region},
       {edge("other", "j", "output", "input_left"), edge("src", "j", "output", "input_right"), edge("j", "agg")},
       Set{"id", "limit", "price", "region", "amount"}},
      {"join, right flow of a dataset join: thrown away, not known",
       {other, join("j", Json{{"rightSource", "materialize"}, {"materializeName", "d"}}), by_region},
       {edge("other", "j", "output", "input_left"), edge("src", "j", "output", "input_right"), edge("j", "agg")},
       std::nullopt},
      {"a window: partition, order and function fields, and what is read behind",
       {plan_node("w", "window",
                  Json{{"windows", Json::parse(R"([{"fn":"lag","field":"qty","output_field":"prev"},
                                                   {"fn":"streak","field":"","output_field":"s",
                                                    "expr":{"kind":"DirectFieldRef","field":"flag"}}])")}},
                  Json{{"partitionBy", "city"}, {"orderBy", "day desc, id"}}),
        by_region},
       {edge("src", "w"), edge("w", "agg")}, Set{"city", "day", "id", "qty", "flag", "region", "amount"}},
      {"a union with a mapping: the mapped columns read behind it",
       {plan_node("u", "union",
                  Json{{"fields", Json::parse(R"([{"name":"amount","from":{"a":"price","b":"x"}},
                                                  {"name":"unused","from":{"a":"note"}},
                                                  {"name":"region","from":{"a":"city"}}])")}}),
        by_region},
       {edge("src", "u", "output", "a"), edge("u", "agg")}, Set{"price", "city"}},
      {"a union without a mapping passes the rows on", {plan_node("u", "union", Json{{"mode", "concat"}}), by_region},
       {edge("src", "u", "output", "a"), edge("u", "agg")}, Set{"region", "amount"}},
      {"a TMap: the fields its expressions name, of any input, and its lookup keys",
       {plan_node("m", "tmap",
                  Json{{"main_input_id", "src"},
                       {"lookups", Json::array({Json{{"input_id", "other"}, {"label", "o"}, {"join_type", "left"},
                                                     {"join_pairs", Json::array({Json{{"src_key_expr", input_ref("src", "customer")},
                                                                                      {"dst_field", "id"}}})}}})},
                       {"outputs", Json::array({Json{{"output_id", "o1"}, {"label", "o1"},
                                                     {"filter_expr", ref("flag")},
                                                     {"fields", Json::array({Json{{"name", "x"}, {"type", "string"},
                                                                                  {"expr", input_ref("o", "name")}}})}}})},
                       {"transforms", Json::array()},
                       {"lane_variables", Json::array()}}),
        collector},
       {edge("src", "m"), edge("m", "out", "o1")}, Set{"customer", "id", "flag", "name"}},
      {"a file sink with chosen columns and a partition field",
       {plan_node("w", "sink_file", Json::object(),
                  Json{{"fileColumns", columns_text({{"amount", "A"}, {"", "qty"}})}, {"partition", "field"},
                       {"partitionField", "region"}})},
       {edge("src", "w")}, Set{"amount", "qty", "region"}},
      {"a file sink writing one field's value",
       {plan_node("w", "sink_file", Json::object(), Json{{"writeMode2", "raw_field"}, {"rawField", "body"}})},
       {edge("src", "w")}, Set{"body"}},
      {"a file sink handing its rows on",
       {plan_node("w", "sink_file", Json::object(),
                  Json{{"fileColumns", columns_text({{"amount", "A"}})}, {"outputMode", "replay"}})},
       {edge("src", "w")}, std::nullopt},
      {"two paths meet: the union of both",
       {filter("f", Json::array({visual("big", "qty", ">", "3")})),
        transform("t", "add", {{"total", times(ref("qty"), ref("price"))}}),
        aggregate("sum", R"([{"fn":"sum","field":"total","alias":"s"}])", "city"), by_region},
       {edge("src", "f"), edge("f", "t", "big"), edge("t", "sum"), edge("src", "agg")},
       Set{"qty", "price", "total", "city", "region", "amount"}},
      {"a node not known on the way", {filter("f", Json::array()), plan_node("l", "log"), by_region},
       {edge("src", "f"), edge("f", "l", "reject"), edge("l", "agg")}, std::nullopt},
      {"a transform with a catch edge",
       {transform("t", "add", {{"total", ref("qty")}}), by_region, everything},
       {edge("src", "t"), edge("t", "agg"), edge("t", "everything", "catch")}, std::nullopt},
      {"a loop", {transform("t", "add", {{"total", ref("qty")}}), filter("f", Json::array())},
       {edge("src", "t"), edge("t", "f"), edge("f", "t", "reject")}, std::nullopt},
  };
  // The list ends with a loop, t to f and back to t: the walk has to return with no set instead of
  // following it round.
  expect_reads(cases);
}

// Declared in another order than the file's, one under another name.
const char* kFields = R"([
  {"name":"amount","type":"decimal"},
  {"name":"customer","type":"integer"},
  {"name":"day","type":"date"},
  {"name":"town","physical":"city","type":"string","transform":"uppercase"},
  {"name":"qty","type":"integer"},
  {"name":"price","type":"decimal"},
  {"name":"note","type":"string"},
  {"name":"id","type":"integer"}])";
// The file calls the column city and kFields declares it as town, uppercased, at another position,
// so columns have to be matched by their physical name and not by place.
const char* kHeader = "id,customer,day,city,qty,price,amount,note\n";

// The same file is read twice, with and without read_columns, and compared value by value. The
// layout must stay the same in both, since nodes behind the source look columns up in it; just the
// values of unread columns become Null.
TEST(UnreadColumns, TheReaderLeavesOnlyTheUnreadColumnsNull) {
  test::TempFolder tmp;
  std::string text = kHeader;
  // Enough lines, some with quoted line breaks, to be read in blocks on workers.
  for (int i = 0; i < 3000; ++i) {
    // For i = 4 this is 4,4,2024-05-14,"Ro, ma",3,4.5,4.25,n. Every fifth line has x for the
    // integer qty, so a column left unread holds bad values, and every eleventh has a note with a
    // line break in quotes, so a line end may lie inside a record.
    text += fmt::format("{},{},2024-0{}-1{},\"Ro, ma\",{},{}.5,{}.25,{}\n", i, i % 7, 1 + i % 9, i % 10,
                        i % 5 == 0 ? "x" : "3", i, i, i % 11 == 0 ? "\"two\nlines\"" : "n");
  }
  const std::string path = (tmp.path / "orders.csv").string();
  // The temporary stream is closed at the end of this statement, so the whole text is written out
  // before the first read.
  std::ofstream(path, std::ios::binary) << text;
  FileReadOptions options = test::options_for("csv");
  auto fields = field_types_from_config(Json{{"fields", Json::parse(kFields)}});
  ASSERT_TRUE(fields) << fields.error();
  options.fields = *fields;
  // A minimum of one byte sends this small file through the block reader, and blocks of 4096 bytes
  // cut the 3000 lines into many pieces, so records and quoted breaks can fall across block
  // borders.
  CsvBlockTuning tuning{.workers = 2, .block_bytes = 4096, .min_file_bytes = 1};

  // Each call sets up its own rows, warnings and count without a limit, so the second read does
  // not start from what the first left behind. The row sink answers true to go on to the end of
  // the file.
  auto read = [&](const FileReadOptions& o) {
    std::vector<Row> rows;
    ReadWarnings warnings;
    std::uint64_t remaining = kNoRowLimit;
    auto status = read_delimited_tuned(path, o, remaining, [&](Row&& row) { rows.push_back(std::move(row)); return true; },
                                       warnings, tuning);
    EXPECT_TRUE(status) << status.error();
    return rows;
  };
  const std::vector<Row> all = read(options);
  // These are declared names: town, and not city as in the file.
  options.read_columns = std::set<std::string>{"customer", "town", "amount"};
  const std::vector<Row> some = read(options);
  ASSERT_EQ(all.size(), 3000u);
  // Leaving a column unread must not change how records are cut: the quoted line breaks stand in
  // note, which is unread in this run.
  ASSERT_EQ(some.size(), all.size());
  for (std::size_t r = 0; r < all.size(); ++r) {
    ASSERT_EQ(some[r].schema->columns, all[r].schema->columns);
    for (std::size_t k = 0; k < all[r].values.size(); ++k) {
      const std::string& column = all[r].schema->columns[k];
      const bool read_one = options.read_columns->contains(column);
      // The text of a Null is its type name, a space and no value. So qty must give "Null " here
      // even on lines where the file holds 3.
      ASSERT_EQ(test::typed(some[r].values[k]), read_one ? test::typed(all[r].values[k]) : "Null ")
          << "row " << r << " column " << column;
    }
  }
}

// The engine's dispatcher without the lane plan: every column is read and every row
// goes on.
NodeOutcome reading_every_column(NodeCall call) {
  // Without the plan the source cannot work out what is read behind it and so fills every column.
  // The reset has to come before call is moved on.
  call.ctx.lane_plan.reset();
  return node_dispatch(std::move(call));
}

// The rows kept back for each node, by node id, noted as each node ends.
struct KeptBackNotes {
  std::mutex mutex;
  std::map<std::string, std::uint64_t> rows;
};

// The engine's dispatcher, noting the rows kept back for each node.
NodeDispatcher noting_rows_kept_back(std::shared_ptr<KeptBackNotes> notes) {
  return [notes](NodeCall call) {
    // Both are taken out before call is moved into node_dispatch, after which it must not be read.
    const std::shared_ptr<RowsKeptBack> kept = call.ctx.kept_back_by_input;
    const std::string id = call.ctx.node.node_id;
    NodeOutcome outcome = node_dispatch(std::move(call));
    // Locked after the node has run, not around it: a lock held during the run would keep the
    // lane's nodes from running side by side, and a source waiting for its reader could block for
    // good.
    std::lock_guard lock(notes->mutex);
    // A node that got no counter is noted as 0, so looking up its id still works.
    notes->rows[id] = kept ? kept->rows.load() : 0;
    return outcome;
  };
}

struct Outcome {
  bool ok = false;
  std::string error;
  std::map<std::string, std::vector<std::string>> rows;  // by collector
  std::map<std::string, std::vector<std::string>> logs;
  std::map<std::string, std::string> stats;  // by node id: in, out, rejected
  std::map<std::string, std::uint64_t> kept_back;  // by node id: rows kept back for it
};

// A node behind the file source: its id, kind, plan config and panel settings.
struct Step {
  const char* id;
  const char* type;
  Json config;
  Json props;
};

// The nodes behind the file source "src", the edges from it and between them, and
// the collectors the edges end in. A feed "right" holds customers by id.
struct Shape {
  std::vector<Step> steps;
  std::vector<EdgePlan> edges;
  std::vector<const char*> collectors = {"out"};
};

// Ids 0 to 7, for example id 3 with name c3 and amount 30. Customer 8 in the test files finds no
// partner here, and the name amount occurs on both sides, which puts the prefix r_ to use in the
// joins.
std::vector<Row> customers() {
  std::vector<Row> rows;
  for (std::int64_t id = 0; id < 8; ++id) {
    Row row = row_new();
    row_set(row, "id", Value(id));
    row_set(row, "name", Value(fmt::format("c{}", id)));
    row_set(row, "amount", Value(id * 10));
    rows.push_back(std::move(row));
  }
  return rows;
}

Outcome run_plan(const std::string& path, const Shape& shape, bool projected) {
  test::LaneBuilder lane("unread-columns");
  lane.node("src", "source_file", Json::object(),
            Json{{"format", "csv"}, {"path", path}, {"fields", Json::parse(kFields)}});
  lane.feed("right", customers());
  for (const Step& step : shape.steps) lane.node(step.id, step.type, step.config, step.props);
  for (const char* collector : shape.collectors) lane.collect(collector);
  for (const EdgePlan& e : shape.edges) lane.edge(e.source_node, e.target_node, e.source_handle, e.target_handle);
  auto notes = std::make_shared<KeptBackNotes>();
  // The one difference between the two runs. The nodes and edges are the same, so a difference in
  // the results comes from the lane plan.
  if (projected) lane.dispatcher(noting_rows_kept_back(notes));
  else lane.dispatcher(&reading_every_column);
  // A limit of two minutes turns a lane that hangs into a failed run.
  test::LaneRun run = lane.run_or_stop_after(std::chrono::seconds(120));
  Outcome out;
  out.ok = run.outcome.has_value();
  if (!out.ok) out.error = run.outcome.error();
  // Rendered rows carry the type of each value, so 1 as Int and 1 as String do not pass for equal.
  for (const char* collector : shape.collectors) out.rows[collector] = test::render_rows(run.rows(collector));
  out.logs = run.logs;
  // Rows kept back must be part of these counts: the filter's rows_in has to be the same whether
  // it saw a row itself or the source held the row back for it.
  for (const auto& [id, s] : run.completed)
    out.stats[id] = fmt::format("{} {} {}", s.rows_in, s.rows_out, s.rows_rejected);
  out.kept_back = notes->rows;
  return out;
}

// A few thousand lines of every kind of record, generated, so that the file is
// read in blocks: bad values, empty fields, quotes, line breaks in quotes, short
// and long records, blank lines.
std::string generated_file(std::size_t lines) {
  // A fixed seed gives the same file on each run, so a failure can be repeated.
  std::mt19937 random(86);
  auto pick = [&](std::initializer_list<const char*> texts) {
    // The remainder is used instead of a standard distribution, whose results may differ between
    // library implementations.
    return std::string(*(texts.begin() + random() % texts.size()));
  };
  std::string text = kHeader;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string id = std::to_string(i);
    // 9223372036854775808 is one more than a signed 64-bit integer holds. The padded and the
    // quoted number have to come out the same in both runs.
    const std::string customer = pick({"1", "2", "3", " 4 ", "", "x5", "9223372036854775808", "\"6\""});
    // 2024-02-30 has the shape of a date but names no day, and 05/01/2024 is in another layout.
    const std::string day = pick({"2024-01-05", "2023-12-31", "", "2024-02-30", "05/01/2024", "\"2024-03-01\""});
    const std::string city = pick({"roma", "Milano", "", "\"Reggio, Emilia\"", " bari "});
    const std::string qty = pick({"3", "", "x", "1e3", "-0", "99999999999999999999"});
    const std::string price = pick({"1.50", "", "1,50", "abc", "\"2.25\"", "1.2.3"});
    const std::string amount = pick({"10.25", "-3", "", "1e2", "nope", "0.001", "\"7.5\""});
    const std::string note = pick({"", "plain", "\"said \"\"hi\"\"\"", "\"two\nlines\"", "\"a,b\""});
    // On average one line in forty is cut short after two fields, one carries ten fields against
    // the header's eight, and one is blank; the other 37 are full records. Blank lines use up an
    // index too, so ids can have gaps.
    switch (random() % 40) {
      case 0: text += id + "," + customer + "\n"; break;                                   // short
      case 1: text += id + "," + customer + "," + day + ",c,1,1,1,n,extra,more\n"; break;  // long
      case 2: text += "\n"; break;                                                         // blank
      default:
        text += fmt::format("{},{},{},{},{},{},{},{}\n", id, customer, day, city, qty, price, amount, note);
    }
  }
  return text;
}

const std::vector<std::pair<const char*, std::string>>& test_files() {
  // Built once and kept for the life of the program, so the tests share the same bytes and the
  // large text is not generated again.
  static const std::vector<std::pair<const char*, std::string>> files = {
      {"empty", ""},
      {"header only", kHeader},
      {"one row", std::string(kHeader) + "1,7,2024-05-01,roma,x,1.5,2.25,n\n"},
      {"bad values in unread columns",
       std::string(kHeader) + "1,7,2024-05-01,roma,x,1.2.3,2.25,\"a,b\"\n2,7,2024-05-02,roma,3,abc,1,\"two\nlines\"\n"
                              "3,8,2024-13-45,,,,,\n4,8,,\"Bari\",1e3,,-1,\n"},
      {"bad values in read columns", std::string(kHeader) + "1,x,2024-05-01,roma,3,1,oops,n\n2,,nope,roma,3,1,5,n\n"},
      {"short and long records", std::string(kHeader) + "1,7\n2,7,2024-05-01,roma,3,1,5,n,extra\n3,7,2024-05-03\n"},
      {"duplicates", std::string(kHeader) + "1,7,2024-05-01,roma,3,1,5,n\n1,7,2024-05-01,roma,3,1,5,n\n"},
      {"generated", generated_file(8000)},
  };
  return files;
}

// Every shape over every file, with and without the lane plan: the same rows, logs
// and counts. Gives the runs with it, by "file: shape".
std::map<std::string, Outcome> expect_same_with_and_without_lane_plan(
    const std::vector<std::pair<std::string, Shape>>& shapes,
    const std::vector<std::pair<const char*, std::string>>& files = test_files()) {
  std::map<std::string, Outcome> runs;
  test::TempFolder tmp;
  for (const auto& [file_name, text] : files) {
    const std::string path = (tmp.path / "orders.csv").string();
    // The same path is written anew for each file, and the temporary stream closes before the runs
    // start, so both runs read the same finished file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    for (const auto& [shape_name, shape] : shapes) {
      const Outcome projected = run_plan(path, shape, true);
      const Outcome every = run_plan(path, shape, false);
      const std::string label = fmt::format("{}: {}", file_name, shape_name);
      // The run without the plan must succeed by itself. Otherwise two runs failing with the same
      // error would count as agreement.
      EXPECT_TRUE(every.ok) << label << ": " << every.error;
      EXPECT_EQ(projected.ok, every.ok) << label;
      EXPECT_EQ(projected.error, every.error) << label;
      EXPECT_EQ(projected.rows, every.rows) << label;
      EXPECT_EQ(projected.logs, every.logs) << label;
      EXPECT_EQ(projected.stats, every.stats) << label;
      // Two empty results agree without showing anything, so the large files must give rows. The
      // small ones may end in none, for example when no row gets past a filter.
      if (std::string(file_name).starts_with("generated")) {
        EXPECT_FALSE(every.rows.at(shape.collectors.front()).empty()) << label;
      }
      // Just the run with the plan is given back, as it is the one with kept_back filled.
      runs.insert_or_assign(label, projected);
    }
  }
  return runs;
}

EdgePlan to(const char* from, const char* target, const char* from_handle = "output",
            const char* to_handle = "input") {
  return edge(from, target, from_handle, to_handle);
}

// A step into the collector "out".
Shape one(const char* type, Json config, Json props) {
  return Shape{{Step{"node", type, std::move(config), std::move(props)}}, {to("src", "node"), to("node", "out")}};
}

TEST(UnreadColumns, GatheringPlansGiveTheSameResultsWithAndWithoutTheProjection) {
  auto grouped = [](const char* fns, const char* group_by) {
    return one("aggregate", functions(fns), Json{{"group_by", group_by}});
  };
  // The fields named here are the declared ones, so town and not city. The aggregate with a
  // function filter is the odd one out: its filter reads the row, the columns read are not known,
  // and both runs then fill every column. An empty group_by puts all rows into one group.
  expect_same_with_and_without_lane_plan({
      {"aggregate of every kind",
       grouped(R"([{"fn":"count","field":"","alias":"n"},{"fn":"sum","field":"amount","alias":"t"},
                  {"fn":"min","field":"amount","alias":"lo"},{"fn":"max","field":"amount","alias":"hi"},
                  {"fn":"avg","field":"amount","alias":"mean"},{"fn":"min","field":"day","alias":"first"}])",
               "customer")},
      {"aggregate by two keys",
       grouped(R"([{"fn":"count","field":"qty","alias":"n"},{"fn":"max","field":"town","alias":"t"}])", "customer, day")},
      {"aggregate of one group", grouped(R"([{"fn":"string_agg","field":"town","alias":"towns"}])", "")},
      {"aggregate with a function filter",
       grouped(R"([{"fn":"sum","field":"price","alias":"p","filter":{"kind":"DirectFieldRef","field":"qty"}}])", "town")},
      {"pivot",
       one("pivot", Json::object(),
           Json{{"identityField", "customer"}, {"pivotField", "town"}, {"valueField", "amount"}, {"aggFn", "sum"},
                {"pivotType", "dynamic"}})},
  });
}

// Chains through the nodes that pass rows on, to nodes that read chosen fields.
TEST(UnreadColumns, ChainsGiveTheSameResultsWithAndWithoutTheProjection) {
  // total is not in the file; a transform or a union ahead of the aggregate makes it, so the
  // source must be led back to the columns it is made of.
  const Json sum_total = functions(R"([{"fn":"count","field":"","alias":"n"},{"fn":"sum","field":"total","alias":"t"}])");
  const Json count = functions(R"([{"fn":"count","field":"","alias":"n"}])");
  // amount exists on both sides of the join this follows. The file is on the left there, so the
  // plain name is the file's column, and the feed's goes by the prefix.
  const Json select_id_name_amount{
      {"mode", "select"},
      {"fields", Json::array({Json{{"name", "id"}, {"expr", ref("id")}}, Json{{"name", "name"}, {"expr", ref("name")}},
                              Json{{"name", "amount"}, {"expr", ref("amount")}}})}};
  const Json big{{"conditions", Json::array({visual("big", "qty", ">", "2")})}, {"null_behavior", "exclude"}};
  // The columns needed have to be followed back through one or more steps here. Take the first
  // shape on the file of duplicates: both rows have qty 3 and price 1, so they pass qty > 2, total
  // is 3 for each, and the aggregate for customer 7 counts n as 2 and sums t to 6.
  expect_same_with_and_without_lane_plan({
      {"filter, transform and aggregate; the reject port to another aggregate",
       Shape{{Step{"f", "filter", big, Json::object()},
              Step{"t", "transform",
                   Json{{"mode", "add"}, {"fields", Json::array({Json{{"name", "total"},
                                                                      {"expr", times(ref("qty"), ref("price"))}}})}},
                   Json::object()},
              Step{"agg", "aggregate", sum_total, Json{{"group_by", "customer"}}},
              Step{"low", "aggregate", count, Json{{"group_by", "town"}}}},
             {to("src", "f"), to("f", "t", "big"), to("t", "agg"), to("agg", "out"), to("f", "low", "reject"),
              to("low", "out2")},
             {"out", "out2"}}},
      {"transform: replace, then an aggregate",
       Shape{{Step{"t", "transform",
                   Json{{"mode", "replace"},
                        {"fields", Json::array({Json{{"name", "town"}, {"expr", upper(ref("note"))}},
                                                Json{{"name", "total"}, {"expr", times(ref("qty"), ref("amount"))}}})}},
                   Json::object()},
              Step{"agg", "aggregate", sum_total, Json{{"group_by", "town"}}}},
             {to("src", "t"), to("t", "agg"), to("agg", "out")}}},
      {"transform: select",
       one("transform",
           Json{{"mode", "select"},
                {"fields", Json::array({Json{{"name", "k"}, {"expr", ref("customer")}},
                                        Json{{"name", "d"}, {"expr", input_ref("row", "day")}}})}},
           Json::object())},
      {"join: the file on the left, the reject port to an aggregate",
       Shape{{Step{"j", "join", Json::object(), Json{{"leftKey", "customer"}, {"rightKey", "id"}}},
              Step{"t", "transform", select_id_name_amount, Json::object()},
              Step{"lost", "aggregate", count, Json{{"group_by", "day"}}}},
             {to("src", "j", "output", "input_left"), to("right", "j", "output", "input_right"), to("j", "t"),
              to("t", "out"), to("j", "lost", "reject"), to("lost", "out2")},
             {"out", "out2"}}},
      {"join: the file on the right, its names under the prefix",
       Shape{{Step{"j", "join", Json::object(), Json{{"leftKey", "id"}, {"rightKey", "customer"}}},
              Step{"agg", "aggregate",
                   functions(R"([{"fn":"sum","field":"r_amount","alias":"t"},{"fn":"max","field":"qty","alias":"q"}])"),
                   Json{{"group_by", "name"}}}},
             {to("right", "j", "output", "input_left"), to("src", "j", "output", "input_right"), to("j", "agg"),
              to("agg", "out")}}},
      {"window, then a select",
       Shape{{Step{"w", "window",
                   Json{{"windows", Json::parse(R"([{"fn":"lag","field":"amount","output_field":"prev"},
                                                    {"fn":"row_number","field":"","output_field":"n"}])")}},
                   Json{{"partitionBy", "customer"}, {"orderBy", "day, id"}}},
              Step{"t", "transform",
                   Json{{"mode", "select"},
                        {"fields", Json::array({Json{{"name", "id"}, {"expr", ref("id")}},
                                                Json{{"name", "prev"}, {"expr", ref("prev")}},
                                                Json{{"name", "n"}, {"expr", ref("n")}}})}},
                   Json::object()}},
             {to("src", "w"), to("w", "t"), to("t", "out")}}},
      {"a TMap",
       one("tmap",
           Json{{"main_input_id", "src"},
                {"lookups", Json::array()},
                {"outputs", Json::array({Json{{"output_id", "output"}, {"label", "o"},
                                              {"filter_expr", input_ref("src", "qty")},
                                              {"fields", Json::array({Json{{"name", "id"}, {"type", "string"},
                                                                           {"expr", input_ref("src", "id")}},
                                                                      Json{{"name", "x"}, {"type", "string"},
                                                                           {"expr", times(ref("qty"), ref("price"))}}})}}})},
                {"transforms", Json::array()},
                {"lane_variables", Json::array()}},
           Json::object())},
      {"a union with a mapping, then an aggregate",
       Shape{{Step{"u", "union",
                   Json{{"fields", Json::parse(R"([{"name":"total","from":{"a":"price"}},
                                                   {"name":"town","from":{"a":"town"}}])")}},
                   Json::object()},
              Step{"agg", "aggregate", sum_total, Json{{"group_by", "town"}}}},
             {to("src", "u", "output", "a"), to("u", "agg"), to("agg", "out")}}},
  });
}

// A filter straight behind the source: on a file read in blocks by several workers,
// the rows it sends nowhere are judged and kept back where they are parsed, and the rows, logs and
// counts stay those of the filter judging them all. A reject port wired, or a clause
// on a column the file lacks (the filter warns of it), keeps nothing back.
TEST(RowsKeptBack, AFilterBehindTheSourceGivesTheSameResults) {
  std::vector<std::pair<const char*, std::string>> files = test_files();
  files.emplace_back("generated, read in blocks", generated_file(90000));
  // Under this size the file would not be read in blocks with the default tuning, no row would be
  // judged in a worker, and the checks on kept rows below would mean nothing.
  ASSERT_GT(files.back().second.size(), CsvBlockTuning{}.min_file_bytes);
  // The source uppercases town, so roma in the file meets ROMA here: a row has to be judged on its
  // finished value, not on the text in the file.
  const Json two{{"conditions", Json::array({visual("big", "qty", ">", "2"), visual("rome", "town", "==", "ROMA")})},
                 {"null_behavior", "exclude"}};
  // The column nope is neither in the file nor declared. The filter warns about it, and the logs
  // must be the same in both runs, so the filter must get the rows itself.
  const Json lacking{{"conditions", Json::array({visual("odd", "nope", "==", "x"), visual("big", "qty", ">", "2")})}};
  const auto runs = expect_same_with_and_without_lane_plan(
      {
          {"two branches, the rest sent nowhere",
           Shape{{Step{"f", "filter", two, Json::object()}},
                 {to("src", "f"), to("f", "out", "big"), to("f", "out2", "rome")},
                 {"out", "out2"}}},
          {"the reject port wired",
           Shape{{Step{"f", "filter", two, Json::object()}},
                 {to("src", "f"), to("f", "out", "big"), to("f", "out2", "reject")},
                 {"out", "out2"}}},
          {"a clause on a column the file lacks",
           Shape{{Step{"f", "filter", lacking, Json::object()}}, {to("src", "f"), to("f", "out", "big")}}},
      },
      files);
  // at throws on an unknown name, so a shape renamed above without changing the lookups makes the
  // test fail instead of passing on a zero.
  const auto kept = [&](const char* shape) { return runs.at(std::string("generated, read in blocks: ") + shape).kept_back.at("f"); };
  // Rows are judged in the blocks only where two workers parse them (four cores).
  if (csv_default_block_tuning().workers >= 2) {
    // Of the six texts for qty just 3 and 1e3 can be above 2 within 64 bits, and one city in five
    // is roma, so about half of the 90,000 lines or more meet neither condition. The bound lies
    // far below that and does not depend on exact counts.
    EXPECT_GT(kept("two branches, the rest sent nowhere"), 10000u);
  }
  // With reject wired the rows that meet no condition have somewhere to go, so the source must
  // send them all.
  EXPECT_EQ(kept("the reject port wired"), 0u);
  EXPECT_EQ(kept("a clause on a column the file lacks"), 0u);
}

// Which filters behind the source let it keep rows back, and which rows a judge keeps.
TEST(RowsKeptBack, OnlyForAFilterThatSendsTheRestNowhere) {
  // The base for the variants below, which add a code condition, ordered branches or nulls as
  // errors to it.
  const Json visual_only{{"conditions", Json::array({visual("big", "qty", ">", "2")})}};
  Json code = visual_only;
  code["conditions"].push_back(Json{{"id", "c"}, {"label", "c"}, {"mode", "code"}, {"expr", ref("qty")}});
  Json ordered = visual_only;
  ordered["conditions"].push_back(visual("small", "qty", "<", "1"));
  ordered["exec_mode"] = "ordered_wait";
  Json errors = visual_only;
  errors["null_behavior"] = "error";
  struct Case {
    const char* name;
    Json filter;
    // Added to the two edges a case starts with, src to f and f to r by the port big.
    std::vector<EdgePlan> more_edges;
    bool keeps;
  };
  // The source may hold a row back just when nothing else depends on seeing it. A reject edge, a
  // second node behind the source, another input into the filter, a code condition or ordered
  // branches rule that out. Nulls as errors do not: there the judge passes such rows on, as
  // checked further down.
  const Case cases[] = {
      {"visual conditions, the rest nowhere", visual_only, {}, true},
      {"nulls as errors", errors, {}, true},
      {"a reject edge", visual_only, {edge("f", "r", "reject")}, false},
      {"a code condition", code, {}, false},
      {"ordered branches", ordered, {}, false},
      {"the source feeds another node too", visual_only, {edge("src", "r")}, false},
      {"the filter has another input", visual_only, {edge("r", "f")}, false},
  };
  for (const Case& c : cases) {
    LanePlan lane;
    lane.nodes = {plan_node("src", "source_file"), plan_node("f", "filter", c.filter), plan_node("r", "sink_file")};
    lane.edges = {edge("src", "f"), edge("f", "r", "big")};
    lane.edges.insert(lane.edges.end(), c.more_edges.begin(), c.more_edges.end());
    // A value means the rows can be judged at the source, none that the filter must see them
    // itself.
    EXPECT_EQ(filter_judges_ahead(lane, "src").has_value(), c.keeps) << c.name;
  }

  LanePlan lane;
  lane.nodes = {plan_node("src", "source_file"), plan_node("f", "filter", errors)};
  lane.edges = {edge("src", "f")};
  const KeepBackJudges judges = *filter_judges_ahead(lane, "src");
  // The source needs qty typed before it asks the judge; other columns can wait until the row is
  // known to go on.
  EXPECT_EQ(judges.reads, std::vector<std::string>{"qty"}) << "the fields typed before a row is judged";
  KeepBackJudge judge = judges.make();
  const auto row = [](std::vector<test::Field> fields) { return test::make_row(std::move(fields)); };
  // True means keep the row back. 1 > 2 does not hold and no other condition is set, so the filter
  // would send this row nowhere.
  EXPECT_TRUE(judge(row({{"qty", Value(std::int64_t{1})}}))) << "meets no condition";
  // False lets the row go on to the filter, here because 3 > 2.
  EXPECT_FALSE(judge(row({{"qty", Value(std::int64_t{3})}}))) << "meets one";
  // The error for the null would be lost if the row were kept back, so the judge lets it through
  // although it meets no condition.
  EXPECT_FALSE(judge(row({{"qty", Value(Null{})}}))) << "a null is an error: the filter reports it";
  // Without qty in the layout nothing can be judged, so this row goes on as well.
  EXPECT_FALSE(judge(row({{"other", Value(std::int64_t{1})}}))) << "a layout without the field";
}

}  // namespace unread_columns_test
}  // namespace kx
