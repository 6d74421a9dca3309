// XML and JSON held in a CSV column, parsed into flows and rejects by lanes run
// through the engine's dispatcher.
#include "nodes/document/document_plan_support.hpp"
#include "nodes/node_test_support.hpp"

namespace kx {
namespace parser_plan_test {

using test::collected;

// Runs the XML and JSON parser nodes through the dispatcher and checks what comes out on each
// flow, on the reject output and in the event log. The first two tests build a lane from CSV text,
// attach a collector to every output and then compare the collected rows. The later ones fill a
// NodeCall by hand, to control the input rows and to leave the input out. Collectors and outputs
// are attached before the run.
TEST(ParserPlans, XmlColumnGivesTwoFlowsAndRejects) {
  const std::string csv =
      "id,doc\n"
      "1,\"<order id=\"\"A1\"\"><customer> Ann </customer><line><sku>x</sku><qty>2</qty></line>"
      "<line><sku>y</sku><qty>12.5</qty></line></order>\"\n"
      "2,\"<order id=\"\"A2\"\"><line><sku>z</sku><qty> </qty></line></order>\"\n"
      "3,\"<order><unclosed></order>\"\n";
  // The lines flow gives one row per line element, and its "/order/@id" climbs back to the
  // document for the parent's id. In the orders flow a missing customer is an error, so that row
  // leaves by the reject output.
  const Json config = Json::parse(R"({"sourceField":"doc","hasReject":true,"flows":[
    {"id":"orders","label":"Orders","xpath":"/order","fields":[
      {"name":"order_id","xpath":"@id"},{"name":"customer","xpath":"customer","onMissing":"error"}]},
    {"id":"lines","label":"Lines","xpath":"/order/line[*]","isRepeating":true,"fields":[
      {"name":"order","xpath":"/order/@id"},{"name":"sku","xpath":"sku"},
      {"name":"qty","xpath":"qty","transform":"to_integer","onMissing":"default","defaultValue":"0"}]}]})");
  test::DocumentLane lane(csv, "xml_parser", config);
  lane.collect("orders", "c-orders");
  lane.collect("lines", "c-lines");
  lane.collect("reject", "c-reject");
  const LaneOutcome outcome = lane.run("run-xml-parser-plan");
  ASSERT_TRUE(outcome) << outcome.error();
  // Order A2 has no customer, so it is absent here, yet its line still appears in the other flow:
  // each flow judges its own rows.
  EXPECT_EQ(collected("c-orders"), (std::vector<std::string>{"order_id=String:A1,customer=String:Ann"}));
  // "12.5" is no integer: Null, not 125; a blank quantity takes the default text.
  EXPECT_EQ(collected("c-lines"), (std::vector<std::string>{
                                      "order=String:A1,sku=String:x,qty=Int:2",
                                      "order=String:A1,sku=String:y,qty=Null:",
                                      "order=String:A2,sku=String:z,qty=String:0",
                                  }));
  // The two rejects differ in shape. A missing field sends the flow's own row with the flow's
  // label, while an unreadable document sends the input row with the parser's detail.
  EXPECT_EQ(collected("c-reject"),
            (std::vector<std::string>{
                "order_id=String:A2,customer=Null:,_reject_reason=String:missing_required_field,"
                "_source_flow=String:Orders",
                "id=String:3,doc=String:<order><unclosed></order>,_reject_reason=String:invalid_xml,"
                "_reject_detail=String:the XML of input row 3 cannot be read: Start-end tags mismatch at line 1 column 20",
            }));
  // Three CSV rows go in. One order and three lines make four rows out, and the rejects, A2's
  // order and the broken row 3, are counted apart.
  EXPECT_EQ(outcome->at("doc").rows_in, 3u);
  EXPECT_EQ(outcome->at("doc").rows_out, 4u);
  EXPECT_EQ(outcome->at("doc").rows_rejected, 2u);
}

TEST(ParserPlans, JsonColumnGivesTwoFlowsAndARelativePathMissingInTheItemRejects) {
  const std::string csv =
      "id,doc\n"
      "1,\"{\"\"batch\"\":\"\"B7\"\",\"\"name\"\":\"\"top\"\",\"\"items\"\":["
      "{\"\"sku\"\":\"\"a\"\",\"\"name\"\":\"\"Apple\"\"},{\"\"sku\"\":\"\"b\"\"}]}\"\n"
      "2,{oops\n";
  // The sku path repeats the flow's own "$.items[*]" and so reads the item; "$.batch" is outside
  // it and reads the document. mergeParent adds the input row's other columns to the item's row.
  const Json config = Json::parse(R"({"sourceField":"doc","hasReject":true,"flows":[
    {"id":"items","label":"Items","jsonPath":"$.items[*]","isArray":true,"mergeParent":true,"fields":[
      {"name":"sku","jsonPath":"$.items[*].sku"},{"name":"name","jsonPath":"name","onMissing":"error"},
      {"name":"batch","jsonPath":"$.batch"}]},
    {"id":"head","label":"Head","jsonPath":"$","fields":[{"name":"batch","jsonPath":"batch"}]}]})");
  test::DocumentLane lane(csv, "json_parser", config);
  lane.collect("items", "c-items");
  lane.collect("head", "c-head");
  lane.collect("reject", "c-reject");
  const LaneOutcome outcome = lane.run("run-json-parser-plan");
  ASSERT_TRUE(outcome) << outcome.error();
  // The id comes from the CSV row through mergeParent; the source column "doc" is not copied along
  // with it.
  EXPECT_EQ(collected("c-items"),
            (std::vector<std::string>{"sku=String:a,name=String:Apple,batch=String:B7,id=String:1"}));
  // Input row 2 does not parse, so it yields no head row either, only one reject for the whole
  // row.
  EXPECT_EQ(collected("c-head"), (std::vector<std::string>{"batch=String:B7"}));
  // Item b has no name of its own: the document's top-level "name" must not fill it.
  EXPECT_EQ(collected("c-reject"),
            (std::vector<std::string>{
                "sku=String:b,name=Null:,batch=String:B7,_reject_reason=String:missing_required_field,"
                "_source_flow=String:Items",
                "id=String:2,doc=String:{oops,_reject_reason=String:invalid_json,"
                "_reject_detail=String:the JSON of input row 2 cannot be read: expected a member name in quotes at line 1 "
                "column 2",
            }));
}

}  // namespace
}  // namespace kx

namespace kx {
namespace parser_plan_test {

// Without rejects, rows without a document are counted and reported once; failed
// conversions are reported once per field, in name order.
TEST(ParserPlans, DroppedDocumentsAndFailedConversionsAreReportedOnceAtTheEnd) {
  // hasReject is absent, so rows without a document are discarded with a warning. Field "b" is
  // declared before "a" to show that the reports follow name order, not the order of the config.
  const Json config = Json::parse(R"j({"sourceField":"doc","applyTypes":true,"flows":[
    {"id":"out","xpath":"/r/i","isRepeating":true,"fields":[
      {"name":"b","xpath":"@n","type":"integer"},{"name":"a","xpath":"text()","type":"integer"}]}]})j");
  // One document with three items, then a Null source and a row without the source field. The last
  // two both count as having no readable XML, which makes the 2 in the first warning.
  std::vector<Row> rows = {
      test::text_row({{"doc", std::string("<r><i n=\"x\">1</i><i n=\"2\">y</i><i n=\"z\">w</i></r>")}}),
      test::text_row({{"doc", Null{}}}),
      test::text_row({{"other", std::int64_t{42}}}),
  };
  NodeCall call;
  call.ctx = test::node_context("parsers", "xp", Json::object());
  call.ctx.spec["config"] = config;
  call.node_type = "xml_parser";
  call.inputs.emplace("input", test::ended_input(std::move(rows)));
  // The output is drained only after the dispatch has returned, so the rows must wait in the
  // channel; three rows fit within its 8.
  auto [tx, rx] = row_channel(8);
  call.outputs.emplace("out", std::move(tx));
  // Taken before the dispatch, so that the comparison below sees only the events of this run.
  const std::uint64_t cursor = test::bus_cursor();
  testing::internal::CaptureStderr();
  const NodeOutcome outcome = node_dispatch(std::move(call));
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(test::drain_queued(rx).size(), 3u);
  // Field "a" fails on "y" and "w", field "b" on "x" and "z". A failed conversion keeps the text
  // and the row, so all three items still come out.
  EXPECT_EQ(test::node_events_since(cursor, "xp"),
            (std::vector<std::string>{
                "log|warn|0|panel|2 row(s) without a readable XML in 'doc' were discarded (enable Reject to keep them)",
                "log|warn|0|panel|Node label (xp): field 'a': 2 value(s) could not be converted to integer and were kept as text",
                "log|warn|0|panel|Node label (xp): field 'b': 2 value(s) could not be converted to integer and were kept as text",
                "completed|3|3|2",
            }));
}

TEST(ParserPlans, SetupChecksComeInOrder) {
  // None of these calls has an input, so the first three cases also show that the config is
  // checked before the connection. Only the last config is complete enough to reach the message
  // about the input.
  const std::pair<const char*, const char*> cases[] = {
      {R"(null)", "json_parser jp: invalid config: "},
      {R"({"flows":[{"id":"x"}]})", "json_parser jp: source field not configured."},
      {R"({"sourceField":"doc"})", "json_parser jp: no flow configured."},
      {R"({"sourceField":"doc","flows":[{"id":"x"}]})", "json_parser jp requires a connected input"},
  };
  for (const auto& [config, error] : cases) {
    NodeCall call;
    call.ctx = test::node_context("parsers", "jp", Json::object());
    call.ctx.spec["config"] = Json::parse(config);
    call.node_type = "json_parser";
    // GoogleTest allows one stderr capture at a time, so each pass must end its own before the
    // next begins. It is also ended before the assertions, so that their output is not swallowed.
    testing::internal::CaptureStderr();
    const NodeOutcome outcome = node_dispatch(std::move(call));
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome) << config;
    // Compared by prefix because the first message continues with the detail of what is wrong in
    // the config.
    EXPECT_TRUE(outcome.error().starts_with(error)) << outcome.error();
  }
}

}  // namespace
}  // namespace kx
