// A file source leaves Null the declared columns no node behind it reads. Which
// columns those are comes from the lane's plan; the runs with and without it must
// give the same rows, logs and counts on every input.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "nodes/column_use.hpp"
#include "nodes/file/csv_block_reader.hpp"
#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/lane_plan_harness.hpp"
#include "nodes/row_node_harness.hpp"

namespace kx {
namespace unread_columns_test {

using Columns = std::optional<std::set<std::string>>;

NodePlan plan_node(const std::string& id, const std::string& type, Json config = Json::object(),
                   Json props = Json::object()) {
  Json spec{{"props", std::move(props)}};
  if (!config.empty()) spec["config"] = config;
  return NodePlan{id, type, id, std::move(config), std::move(spec)};
}

Json functions(const char* text) { return Json{{"functions", Json::parse(text)}}; }

NodePlan aggregate(const std::string& id, const char* fns, const std::string& group_by, Json extra = Json::object()) {
  Json props{{"group_by", group_by}};
  props.update(extra);
  return plan_node(id, "aggregate", functions(fns), std::move(props));
}

EdgePlan edge(const std::string& from, const std::string& to, const std::string& from_handle = "output",
              const std::string& to_handle = "input") {
  return EdgePlan{from + "-" + to + "-" + from_handle, from, from_handle, to, to_handle};
}

const char* kSumAmount = R"([{"fn":"count","field":"","alias":"n"},{"fn":"sum","field":"amount","alias":"t"}])";

TEST(ColumnsReadDownstream, ComeFromTheNodesBehindOrAreAllWhenNotKnown) {
  const NodePlan src = plan_node("src", "source_file");
  struct Case {
    const char* name;
    std::vector<NodePlan> nodes;  // besides the source
    std::vector<EdgePlan> edges;
    Columns expected;
  };
  const std::vector<Case> cases = {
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
  for (const Case& c : cases) {
    LanePlan lane;
    lane.lane_id = "L";
    lane.nodes = c.nodes;
    lane.nodes.insert(lane.nodes.begin(), src);
    lane.edges = c.edges;
    EXPECT_EQ(columns_read_downstream(lane, "src"), c.expected) << c.name;
  }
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
const char* kHeader = "id,customer,day,city,qty,price,amount,note\n";

TEST(UnreadColumns, TheReaderLeavesOnlyTheUnreadColumnsNull) {
  test::TempFolder tmp;
  std::string text = kHeader;
  // Enough lines, some with quoted line breaks, to be read in blocks on workers.
  for (int i = 0; i < 3000; ++i) {
    text += fmt::format("{},{},2024-0{}-1{},\"Ro, ma\",{},{}.5,{}.25,{}\n", i, i % 7, 1 + i % 9, i % 10,
                        i % 5 == 0 ? "x" : "3", i, i, i % 11 == 0 ? "\"two\nlines\"" : "n");
  }
  const std::string path = (tmp.path / "orders.csv").string();
  std::ofstream(path, std::ios::binary) << text;
  FileReadOptions options = test::options_for("csv");
  auto fields = field_types_from_config(Json{{"fields", Json::parse(kFields)}});
  ASSERT_TRUE(fields) << fields.error();
  options.fields = *fields;
  CsvBlockTuning tuning{.workers = 2, .block_bytes = 4096, .min_file_bytes = 1};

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
  options.read_columns = std::set<std::string>{"customer", "town", "amount"};
  const std::vector<Row> some = read(options);
  ASSERT_EQ(all.size(), 3000u);
  ASSERT_EQ(some.size(), all.size());
  for (std::size_t r = 0; r < all.size(); ++r) {
    ASSERT_EQ(some[r].schema->columns, all[r].schema->columns);
    for (std::size_t k = 0; k < all[r].values.size(); ++k) {
      const std::string& column = all[r].schema->columns[k];
      const bool read_one = options.read_columns->contains(column);
      ASSERT_EQ(test::typed(some[r].values[k]), read_one ? test::typed(all[r].values[k]) : "Null ")
          << "row " << r << " column " << column;
    }
  }
}

// The engine's dispatcher without the lane plan: every column is read.
NodeOutcome reading_every_column(NodeCall call) {
  call.ctx.lane_plan.reset();
  return node_dispatch(std::move(call));
}

struct Outcome {
  bool ok = false;
  std::string error;
  std::vector<std::string> rows;
  std::map<std::string, std::vector<std::string>> logs;
  std::map<std::string, std::string> stats;  // by node id: in, out, rejected
};

// A node behind the file source: its kind, plan config and panel settings.
struct Behind {
  const char* type;
  Json config;
  Json props;
};

Outcome run_plan(const std::string& path, const Behind& behind, bool projected) {
  test::LaneBuilder lane("unread-columns");
  lane.node("src", "source_file", Json::object(),
            Json{{"format", "csv"}, {"path", path}, {"fields", Json::parse(kFields)}})
      .node("agg", behind.type, behind.config, behind.props)
      .collect("out")
      .edge("src", "agg")
      .edge("agg", "out");
  if (!projected) lane.dispatcher(&reading_every_column);
  test::LaneRun run = lane.run_or_stop_after(std::chrono::seconds(120));
  Outcome out;
  out.ok = run.outcome.has_value();
  if (!out.ok) out.error = run.outcome.error();
  out.rows = test::render_rows(run.rows("out"));
  out.logs = run.logs;
  for (const auto& [id, s] : run.completed)
    out.stats[id] = fmt::format("{} {} {}", s.rows_in, s.rows_out, s.rows_rejected);
  return out;
}

// A few thousand lines of every kind of record, generated, so that the file is
// read in blocks: bad values, empty fields, quotes, line breaks in quotes, short
// and long records, blank lines.
std::string generated_file(std::size_t lines) {
  std::mt19937 random(86);
  auto pick = [&](std::initializer_list<const char*> texts) {
    return std::string(*(texts.begin() + random() % texts.size()));
  };
  std::string text = kHeader;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string id = std::to_string(i);
    const std::string customer = pick({"1", "2", "3", " 4 ", "", "x5", "9223372036854775808", "\"6\""});
    const std::string day = pick({"2024-01-05", "2023-12-31", "", "2024-02-30", "05/01/2024", "\"2024-03-01\""});
    const std::string city = pick({"roma", "Milano", "", "\"Reggio, Emilia\"", " bari "});
    const std::string qty = pick({"3", "", "x", "1e3", "-0", "99999999999999999999"});
    const std::string price = pick({"1.50", "", "1,50", "abc", "\"2.25\"", "1.2.3"});
    const std::string amount = pick({"10.25", "-3", "", "1e2", "nope", "0.001", "\"7.5\""});
    const std::string note = pick({"", "plain", "\"said \"\"hi\"\"\"", "\"two\nlines\"", "\"a,b\""});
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

TEST(UnreadColumns, GatheringPlansGiveTheSameResultsWithAndWithoutTheProjection) {
  test::TempFolder tmp;
  const std::vector<std::pair<const char*, std::string>> files = {
      {"empty", ""},
      {"header only", kHeader},
      {"one row", std::string(kHeader) + "1,7,2024-05-01,roma,x,1.5,2.25,n\n"},
      {"bad values in unread columns",
       std::string(kHeader) + "1,7,2024-05-01,roma,x,1.2.3,2.25,\"a,b\"\n2,7,2024-05-02,roma,3,abc,1,\"two\nlines\"\n"
                              "3,8,2024-13-45,,,,,\n4,8,,\"Bari\",1e3,,-1,\n"},
      {"bad values in read columns", std::string(kHeader) + "1,x,2024-05-01,roma,3,1,oops,n\n2,,nope,roma,3,1,5,n\n"},
      {"short and long records", std::string(kHeader) + "1,7\n2,7,2024-05-01,roma,3,1,5,n,extra\n3,7,2024-05-03\n"},
      {"generated", generated_file(8000)},
  };
  auto grouped = [](const char* fns, const char* group_by) {
    return Behind{"aggregate", functions(fns), Json{{"group_by", group_by}}};
  };
  const std::vector<Behind> plans = {
      grouped(R"([{"fn":"count","field":"","alias":"n"},{"fn":"sum","field":"amount","alias":"t"},
                  {"fn":"min","field":"amount","alias":"lo"},{"fn":"max","field":"amount","alias":"hi"},
                  {"fn":"avg","field":"amount","alias":"mean"},{"fn":"min","field":"day","alias":"first"}])",
              "customer"),
      grouped(R"([{"fn":"count","field":"qty","alias":"n"},{"fn":"max","field":"town","alias":"t"}])", "customer, day"),
      grouped(R"([{"fn":"string_agg","field":"town","alias":"towns"}])", ""),
      grouped(R"([{"fn":"sum","field":"price","alias":"p","filter":{"kind":"DirectFieldRef","field":"qty"}}])", "town"),
      {"pivot", Json::object(),
       Json{{"identityField", "customer"}, {"pivotField", "town"}, {"valueField", "amount"}, {"aggFn", "sum"},
            {"pivotType", "dynamic"}}},
  };
  for (const auto& [file_name, text] : files) {
    const std::string path = (tmp.path / "orders.csv").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    for (const Behind& behind : plans) {
      const Outcome projected = run_plan(path, behind, true);
      const Outcome every = run_plan(path, behind, false);
      const std::string label = fmt::format("{}: {} {} {}", file_name, behind.type, behind.props.dump(), behind.config.dump());
      EXPECT_TRUE(every.ok) << label << ": " << every.error;
      EXPECT_EQ(projected.ok, every.ok) << label;
      EXPECT_EQ(projected.error, every.error) << label;
      EXPECT_EQ(projected.rows, every.rows) << label;
      EXPECT_EQ(projected.logs, every.logs) << label;
      EXPECT_EQ(projected.stats, every.stats) << label;
      if (std::string(file_name) == "generated") EXPECT_GT(every.rows.size(), &behind == &plans.front() ? 3u : 0u) << label;
    }
  }
}

}  // namespace unread_columns_test
}  // namespace kx
