// The JSON parser's path dialect and extraction.
#include <gtest/gtest.h>

#include "nodes/document/json_extract.hpp"
#include "nodes/node_test_support.hpp"
#include "nodes/row_node_harness.hpp"

namespace kx {
namespace json_extract_test {

// Pins down how one item of a JSON document becomes a row. Lookups return a pointer that is null
// on a miss, so a JSON null that was found stays distinct from a path that leads nowhere. Reading
// a row's field gives either a JSON value or a reason for its absence. The extraction test builds
// its flow in memory and calls the extractor directly, then checks both the typed row and the mark
// that says whether the row is kept, skipped or kept with an error.
TEST(JsonExtract, PathsWalkKeysAndIndexes) {
  const Json doc = Json::parse(R"({"a":[10,{"b":{"c":3}},30],"k":{"x.y":1},"n":null})");
  // Surplus dots are ignored and a trailing [*] gives the array itself, but nothing can follow
  // that [*]. An index may carry a plus sign, not a minus. Every dot separates keys, so the member
  // called "x.y" cannot be reached as $.k.x.y.
  const std::pair<const char*, const char*> cases[] = {
      {"$", R"({"a":[10,{"b":{"c":3}},30],"k":{"x.y":1},"n":null})"},
      {"", R"({"a":[10,{"b":{"c":3}},30],"k":{"x.y":1},"n":null})"},
      {"$.a[+1].b.c", "3"},
      {"a[2]", "30"},
      {"$..a.", "[10,{\"b\":{\"c\":3}},30]"},
      {"$.a[*]", "[10,{\"b\":{\"c\":3}},30]"},
      {"$.a[-1]", "<none>"},
      {"$.a[]", "<none>"},
      {"$.a[*].b", "<none>"},
      {"$.a[3]", "<none>"},
      {"$.a[1][0]", "<none>"},
      {"$.n", "null"},
      {"$.k.x.y", "<none>"},
  };
  for (const auto& [path, expected] : cases) {
    const Json* found = json_path_get(doc, path);
    EXPECT_EQ(found ? found->dump() : "<none>", expected) << path;
  }
}

TEST(JsonExtract, RowFieldReadsTheDocument) {
  const Row row = test::text_row({{"s", std::string("[1,2]")}, {"w", std::string("word")}, {"n", Null{}},
                                  {"i", std::int64_t{5}}, {"j", Json::parse(R"({"a":1})")}});
  EXPECT_EQ(row_field_json(row, "s")->dump(), "[1,2]");
  // Text that does not parse has its own reason; a Null and an absent field share the other one.
  EXPECT_EQ(row_field_json(row, "w").error().reason, "invalid_json");
  EXPECT_EQ(row_field_json(row, "n").error().reason, "source_field_missing");
  EXPECT_EQ(row_field_json(row, "gone").error().reason, "source_field_missing");
  EXPECT_EQ(row_field_json(row, "i")->dump(), "5");
  EXPECT_EQ(row_field_json(row, "j")->dump(), R"({"a":1})");
}

TEST(JsonExtract, FieldsReadTheItemAndRootPathsTheDocument) {
  const Json doc = Json::parse(R"({"batch":{"id":"B"},"name":"top","items":[{"sku":"a","n":null,"id":"12"}]})");
  const Json& item = doc["items"][0];
  auto field = [](std::string name, std::string path, std::string on_missing = "null", std::string type = "") {
    JsonParserField f;
    f.name = std::move(name);
    f.jsonPath = std::move(path);
    f.onMissing = std::move(on_missing);
    f.type = std::move(type);
    return f;
  };
  // The same default text "12" goes through the field's type: Int 12 for integer, String for
  // string.
  JsonParserField with_default = field("d", "gone", "default", "integer");
  with_default.defaultValue = "12";
  JsonParserField text_default = field("t", "gone", "default", "string");
  text_default.defaultValue = "12";
  JsonParserFlow flow;
  flow.jsonPath = "$.items[*]";
  // "$.items" and "$" both give the item here, while "$.batch.id" lies outside the flow's path and
  // reads the document. The relative "name" stays Null although the document has one. The repeated
  // "sku" leaves a single column in its first place.
  flow.fields = {field("sku", "$.items[*].sku"), field("same", "$.items"), field("whole", "$"),
                 field("batch", "$.batch.id"), field("name", "name"), field("n", "n"),
                 field("id", "id", "null", "integer"), with_default, text_default, field("sku", "sku")};
  FailureTally failures;
  Extracted out = json_parser_extract(item, doc, flow, failures);
  EXPECT_EQ(out.mark, ExtractMark::Kept);
  EXPECT_EQ(test::render_row(out.row),
            "sku=String:a,same=Json:{\"sku\":\"a\",\"n\":null,\"id\":\"12\"},"
            "whole=Json:{\"sku\":\"a\",\"n\":null,\"id\":\"12\"},batch=String:B,name=Null:,n=Null:,id=Int:12,"
            "d=Int:12,t=String:12");

  // The sku is found, yet one missing field set to "skip" is enough to mark the whole item as
  // skipped.
  flow.fields = {field("sku", "sku"), field("name", "name", "skip")};
  EXPECT_EQ(json_parser_extract(item, doc, flow, failures).mark, ExtractMark::Skipped);
  flow.fields = {field("name", "name", "error")};
  EXPECT_EQ(json_parser_extract(item, doc, flow, failures).mark, ExtractMark::KeptWithError);
}

}  // namespace
}  // namespace kx
