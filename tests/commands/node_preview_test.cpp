#include "commands/node_preview.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "commands/command_test_support.hpp"
#include "engine/plan/plan.hpp"
#include "engine/values/value_text.hpp"
#include "support/temp_folder.hpp"
#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/file/file_writer_test_support.hpp"

namespace kx {
namespace node_preview_test {

using test::WriterFolder;

// The rows of a successful preview, parsed back from the JSON text of the reply.
Json preview_rows(const CommandReply& reply) {
  EXPECT_TRUE(reply.has_value()) << reply.error();
  if (!reply) return Json();
  EXPECT_TRUE(reply->is_string());
  return Json::parse(reply->get<std::string>());
}

std::string numbered_rows(int count) {
  Json rows = Json::array();
  for (int i = 1; i <= count; ++i) rows.push_back(Json{{"n", i}});
  return rows.dump();
}

// The "preview" events published after `cursor`, as "Type|detail".
std::vector<std::string> preview_events(std::uint64_t cursor) {
  std::vector<std::string> out;
  const Json polled = cmd::engine_poll_events(cursor)->at("events");
  for (const Json& record : polled) {
    const Json& event = record.at("event");
    const Json& payload = event.at("payload");
    if (payload.value("run_id", "") != "preview") continue;
    const std::string type = event.at("type").get<std::string>();
    if (type == "NodeLog")
      out.push_back(type + "|" + payload.value("level", "") + "|" + payload.value("message", ""));
    else if (type == "NodeFailed")
      out.push_back(type + "|" + payload.value("error", ""));
    else if (type == "NodeCompleted")
      out.push_back(type + "|" + std::to_string(payload.at("stats").value("rows_out", 0)));
  }
  return out;
}

TEST(NodePreview, SourceFileReadsTheFixtureAndIgnoresSampleRows) {
  const Json spec{{"props", {{"path", test::fixture_path("people.csv")}, {"format", "csv"}}}};
  testing::internal::CaptureStderr();
  auto reply =
      cmd::engine_preview_node("source_file", spec.dump(), R"([{"ignored": true}])", std::nullopt, 2);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(preview_rows(reply), Json::parse(R"([{"id": "1", "name": "Ada"}, {"id": "2", "name": "Bob"}])"));

  const std::uint64_t second = test::current_cursor();
  auto all = cmd::engine_preview_node("source_file", spec.dump(), "[]", std::nullopt, std::nullopt);
  EXPECT_EQ(preview_rows(all).size(), 3u);
  EXPECT_EQ(preview_events(second), (std::vector<std::string>{"NodeCompleted|3"}));
}

// The path's variables are read as a run reads its lane's: "1e3" is the number a run puts in the path.
TEST(NodePreview, SourceFilePathVariablesResolveAsInTheRun) {
  const test::TempFolder dir;
  const std::string run_text = value_to_text(lane_variable_from_json(Json("1e3")));
  ASSERT_NE(run_text, "1e3");
  dir.write("orders_" + run_text + ".csv", "id\n7\n");
  const Json spec{{"props", {{"path", dir / "orders_${N}.csv"}, {"format", "csv"}}}};
  testing::internal::CaptureStderr();
  auto reply = cmd::engine_preview_node("source_file", spec.dump(), "[]", R"({"N": "1e3"})", std::nullopt);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(preview_rows(reply), Json::parse(R"([{"id": "7"}])"));
}

// The sample is the first rows the run reads: a glob's files in name order, one after
// another, the node's row limit counted across them.
TEST(NodePreview, SourceFileGlobReadsTheFirstRowsAcrossTheFilesInTheRunsOrder) {
  struct Case {
    const char* name;
    const char* first_file;  // a.csv; b.csv holds one row
    const char* node_limit;
    std::uint32_t cap;
    const char* rows;
  };
  const Case cases[] = {
      {"every file", "x;y\n1;2\n5;6\n", "0", 50, R"([{"x":"1","y":"2"},{"x":"5","y":"6"},{"x":"3","y":"4"}])"},
      {"first file header only", "x;y\n", "0", 50, R"([{"x":"3","y":"4"}])"},
      {"node limit across files", "x;y\n1;2\n5;6\n", "3", 50, R"([{"x":"1","y":"2"},{"x":"5","y":"6"},{"x":"3","y":"4"}])"},
      {"node limit in the first file", "x;y\n1;2\n5;6\n", "1", 50, R"([{"x":"1","y":"2"}])"},
      {"cap", "x;y\n1;2\n5;6\n", "0", 2, R"([{"x":"1","y":"2"},{"x":"5","y":"6"}])"},
  };
  for (const Case& c : cases) {
    const test::TempFolder dir;
    std::filesystem::create_directory(dir.path / "in");
    dir.write("in/b.csv", "x;y\n3;4\n");
    dir.write("in/a.csv", c.first_file);
    const std::string path = dir.write("p.csv", "a,b\n5,6\n");
    const Json spec{{"props", {{"path", path}, {"glob", dir / "in/*.csv"}, {"delimiter", ";"}, {"limit", c.node_limit}}}};
    testing::internal::CaptureStderr();
    auto reply = cmd::engine_preview_node("source_file", spec.dump(), "[]", std::nullopt, c.cap);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply.has_value()) << c.name << ": " << reply.error();
    EXPECT_EQ(reply->get<std::string>(), c.rows) << c.name;
  }
}

// Decimals come back exact, in the tagged form the sample rows are read in, and dates as
// the text the run writes; a marker that holds no decimal is an object like any other.
TEST(NodePreview, ValuesComeBackInTheTaggedForm) {
  const test::TempFolder dir;
  const std::string csv = dir.write("amounts.csv", "amount,day\n3.50,2024-05-01\n0.10,2024-05-02\n12345678901234567.89,\n");
  const Json declared = Json::parse(R"([{"name": "amount", "physical": "amount", "type": "decimal", "transform": ""},
                                        {"name": "day", "physical": "day", "type": "date", "transform": ""}])");
  const auto field = [](const char* name) { return Json{{"kind", "DirectFieldRef"}, {"field", name}}; };
  const auto call = [](const char* name, Json args) { return Json{{"kind", "FunctionCall"}, {"name", name}, {"args", args}}; };
  const Json times3{{"kind", "BinaryOp"}, {"op", "MUL"}, {"left", field("amount")}, {"right", {{"kind", "Literal"}, {"value", 3}}}};
  const Json transform{{"config", {{"mode", "select"},
                                   {"fields", Json::array({Json{{"name", "amount"}, {"expr", times3}},
                                                           Json{{"name", "next"}, {"expr", call("add_days", Json::array({field("day"), Json{{"kind", "Literal"}, {"value", 1}}}))}},
                                                           Json{{"name", "at"}, {"expr", call("add_hours", Json::array({field("day"), Json{{"kind", "Literal"}, {"value", 2}}}))}}})}}}};
  struct Case {
    const char* name;
    std::string node_type, spec, rows;
    const char* answer;
  };
  const Case cases[] = {
      {"file sample", "source_file", Json{{"props", {{"path", csv}}}, {"config", {{"fields", declared}}}}.dump(), "[]",
       R"([{"amount":{"$kx_decimal":"3.50"},"day":"2024-05-01"},{"amount":{"$kx_decimal":"0.10"},"day":"2024-05-02"},)"
       R"({"amount":{"$kx_decimal":"12345678901234567.89"},"day":null}])"},
      {"tagged test rows", "transform", transform.dump(),
       R"([{"amount": {"$kx_decimal": "0.10"}, "day": "2024-05-01"}, {"amount": {"$kx_decimal": "12345678901234567.89"}, "day": "2024-12-31"}])",
       R"([{"amount":{"$kx_decimal":"0.30"},"next":"2024-05-02","at":"2024-05-01 02:00:00"},)"
       R"({"amount":{"$kx_decimal":"37037036703703703.67"},"next":"2025-01-01","at":"2024-12-31 02:00:00"}])"},
      {"plain numbers", "transform", transform.dump(), R"([{"amount": 0.1, "day": null}])",
       R"([{"amount":0.30000000000000004,"next":null,"at":null}])"},
      {"exploded elements", "explode",
       R"({"props": {"explodeSource": "flow_field", "flowField": "items", "explodeMapping": "[]", "includeParent": "false"}})",
       R"([{"id": 1, "items": [{"sku": "A", "price": {"$kx_decimal": "2.50"}}, {"sku": "B", "qty": 3}]}, {"id": 2, "items": []}])",
       R"([{"sku":"A","price":{"$kx_decimal":"2.50"}},{"sku":"B","qty":3}])"},
      {"marker without a decimal", "transform", R"({"config": {"mode": "add", "fields": []}})",
       R"([{"amount": {"$kx_decimal": "ten"}}, {"amount": {"$kx_decimal": "1", "x": 2}}])",
       R"([{"amount":{"$kx_decimal":"ten"}},{"amount":{"$kx_decimal":"1","x":2}}])"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    auto reply = cmd::engine_preview_node(c.node_type, c.spec, c.rows, std::nullopt, std::nullopt);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply.has_value()) << c.name << ": " << reply.error();
    EXPECT_EQ(reply->get<std::string>(), c.answer) << c.name;
  }
}

TEST(NodePreview, SourceFileGlobMatchingNothingWarnsAndAnswersAnEmptyList) {
  WriterFolder dir;
  const std::uint64_t cursor = test::current_cursor();
  const Json spec{{"props", {{"glob", dir.file("*.csv")}}}};
  testing::internal::CaptureStderr();
  auto reply = cmd::engine_preview_node("source_file", spec.dump(), "[]", std::nullopt, std::nullopt);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, Json("[]"));
  EXPECT_EQ(preview_events(cursor),
            (std::vector<std::string>{"NodeLog|warn|no file matches the glob pattern", "NodeCompleted|0"}));
}

TEST(NodePreview, SourceFileErrorsComeBackAsTheNodeReportsThem) {
  const std::uint64_t cursor = test::current_cursor();
  const Json spec{{"props", {{"pathSource", "flow"}, {"format", "csv"}}}};
  testing::internal::CaptureStderr();
  auto reply =
      cmd::engine_preview_node("source_file", spec.dump(), "[{\"path\": \"x.csv\"}]", std::nullopt, 5);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("source_file preview: ")) << reply.error();
  EXPECT_EQ(preview_events(cursor), (std::vector<std::string>{"NodeFailed|" + reply.error()}));
}

TEST(NodePreview, ChecksRunInOrderRowsVariablesSpecNodeType) {
  struct Case {
    std::string node_type, spec, rows;
    std::optional<std::string> variables;
    std::string error_start;
  };
  const Case cases[] = {
      {"filter", "{", R"({"a": 1})", "[]", "invalid test rows: invalid type: map, expected a sequence"},
      {"filter", "{", R"([{"a": 1}, 5])", "[]", "row 2 is not a JSON object"},
      {"filter", "{", "[]", "[1]", "invalid test variables: invalid type: sequence, expected a map"},
      {"filter", "{", "[]", "   ", "invalid node spec: "},
      {"filter", "{}", "[]", std::nullopt, "preview not supported for node 'filter'"},
      {"Transform", "null", "[]", "{}", "preview not supported for node 'Transform'"},
      {"transform", "null", "[]", std::nullopt, "transform preview: "},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    auto reply = cmd::engine_preview_node(c.node_type, c.spec, c.rows, c.variables, std::nullopt);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(reply.has_value()) << c.error_start;
    EXPECT_TRUE(reply.error().starts_with(c.error_start)) << reply.error();
  }
}

TEST(NodePreview, LimitIsClampedToOneThroughTenThousand) {
  struct Case {
    std::optional<std::uint32_t> limit;
    int sample_rows;
    std::size_t expected;
  };
  const Case cases[] = {{std::nullopt, 150, 100}, {0, 5, 1}, {7, 5, 5}, {3, 1500, 3}, {50000, 10050, 10000}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const Json rows = preview_rows(cmd::engine_preview_node(
        "transform", R"({"props": {}})", numbered_rows(c.sample_rows), std::nullopt, c.limit));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(rows.size(), c.expected) << c.sample_rows;
    EXPECT_EQ(rows.front(), Json::parse(R"({"n": 1})"));
    EXPECT_EQ(rows.back().at("n"), static_cast<int>(c.expected));
  }
}

TEST(NodePreview, TransformModesAddReplaceAndSelect) {
  // a = 10 (a column the rows already have), tag = b + "!" (a new one).
  const Json fields = Json::parse(R"([
    {"name": "a", "expr": {"kind": "Literal", "value": 10}},
    {"name": "tag", "expr": {"kind": "BinaryOp", "op": "CONCAT", "left": {"kind": "DirectFieldRef", "field": "b"},
                             "right": {"kind": "Literal", "value": "!"}}}])");
  struct Case {
    Json mode;
    const char* rows;  // order-sensitive: the columns as emitted
  };
  const Case cases[] = {
      {"add", R"([{"a":1,"b":"x","tag":"x!"},{"a":2,"b":"y","tag":"y!"}])"},
      {"replace", R"([{"a":10,"b":"x","tag":"x!"},{"a":10,"b":"y","tag":"y!"}])"},
      {"select", R"([{"a":10,"tag":"x!"},{"a":10,"tag":"y!"}])"},
      {7, R"([{"a":1,"b":"x","tag":"x!"},{"a":2,"b":"y","tag":"y!"}])"},  // not a text: "add"
  };
  for (const Case& c : cases) {
    const Json spec{{"props", {{"unused", 1}}}, {"config", {{"mode", c.mode}, {"fields", fields}}}};
    testing::internal::CaptureStderr();
    auto reply = cmd::engine_preview_node("transform", spec.dump(),
                                          R"([{"a": 1, "b": "x"}, {"a": 2, "b": "y"}])", R"({"v": 1})", 10);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->get<std::string>(), c.rows) << c.mode.dump();
  }
}

}  // namespace
}  // namespace kx
