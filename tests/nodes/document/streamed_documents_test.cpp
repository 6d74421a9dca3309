// A File Input of XML or JSON whose one reader is its parser: the parser reads the
// file as a stream and gives the rows the whole-document reading gives; a document
// that cannot be read fails the run and leaves yesterday's output as it was, or,
// with Reject wired, goes there while the good documents' rows are written.
#include "nodes/document/streamed_documents.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine/exec/lane_executor.hpp"
#include "support/source_paths.hpp"
#include "nodes/file/file_writer_test_support.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"

namespace kx {
namespace streamed_documents_test {

using test::file_bytes;
using test::lane_node;
using test::WriterFolder;

using Files = std::map<std::string, std::string>;

// Reads the folder itself, not its subfolders. Comparing the whole map with an expected one also
// catches a file that should not be there, such as a reject.csv or a half-written output.
Files folder_files(const std::filesystem::path& folder) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = file_bytes(entry.path().string());
  return files;
}

// The flow's id, "lines", is also the output handle that document_lane connects to out.csv, so the
// two must change together. 'order' reads an attribute of an element above the record, which a
// streaming reader has to remember while it goes through the lines.
const Json kXmlConfig = Json::parse(R"({"sourceField":"content","hasReject":false,"flows":[
  {"id":"lines","label":"Lines","xpath":"/orders/order/line","isRepeating":true,"fields":[
    {"name":"order","xpath":"/orders/order/@id"},{"name":"sku","xpath":"@sku"},{"name":"qty","xpath":"qty"}]}]})");

// 'qty' is spelled from the document's root and 'sku' from the element. Both name a value inside
// the current element, so neither stops the flow from being streamed.
const Json kJsonConfig = Json::parse(R"({"sourceField":"content","flows":[
  {"id":"lines","label":"Lines","jsonPath":"$[*]","isArray":true,"fields":[
    {"name":"sku","jsonPath":"sku"},{"name":"qty","jsonPath":"$[*].qty"},{"name":"n","jsonPath":"n"}]}]})");

struct Lane {
  LanePlan plan;
  // Kept beside the plan because the node events are looked up by run id after the run.
  std::string run_id;
};

// source -> parser -> out.csv, and the parser's reject -> reject.csv when asked.
// `watch` adds a second reader of the source, which makes it hand over whole rows.
Lane document_lane(const WriterFolder& dir, Json source, const char* parser, Json config, bool reject,
                   bool watch = false) {
  Lane lane;
  // A test runs several lanes, and a fresh id for each keeps the events of one from being taken
  // for those of another.
  lane.run_id = test::unique_run_id("streamed-documents");
  lane.plan.lane_id = "L1";
  lane.plan.label = "documents";
  // `config` is a copy, so the shared constants stay unchanged. With `reject` false, a hasReject
  // already in the config is left as it was.
  if (reject) config["hasReject"] = true;
  // The parser stays at index 1: JsonEscapesAndNumbersReadAlikeInTheFileAndInAField edits its flow
  // through nodes[1].
  lane.plan.nodes = {lane_node("src", "source_file", std::move(source)), lane_node("parse", parser, Json::object(), config),
                     lane_node("out", "sink_file", Json{{"path", dir.file("out/out.csv")}})};
  lane.plan.edges = {EdgePlan{"e1", "src", "output", "parse", "input"},
                     EdgePlan{"e2", "parse", "lines", "out", "input"}};
  if (reject) {
    lane.plan.nodes.push_back(lane_node("rej", "sink_file", Json{{"path", dir.file("out/reject.csv")}}));
    lane.plan.edges.push_back(EdgePlan{"e3", "parse", "reject", "rej", "input"});
  }
  if (watch) {
    // count.jsonl goes beside the "out" folder, not into it, so it does not show up in what
    // folder_files reads there.
    lane.plan.nodes.push_back(lane_node("count", "sink_file", Json{{"path", dir.file("count.jsonl")}, {"format", "jsonl"}}));
    lane.plan.edges.push_back(EdgePlan{"e4", "src", "output", "count", "input"});
  }
  return lane;
}

LaneOutcome run(Lane& lane) {
  // Several runs here are meant to fail. Their stderr is captured and thrown away to keep it out
  // of the test report, and the reason is taken from the events through failure_of.
  testing::internal::CaptureStderr();
  LaneOutcome outcome = execute_lane(lane.run_id, lane.plan, {}, {}, StopSignal{}, NodeDispatcher(node_dispatch));
  testing::internal::GetCapturedStderr();
  return outcome;
}

// Gives the first failure recorded for the node, or an empty string when there is none, so a
// comparison with an expected message fails in the ordinary way.
std::string failure_of(const std::string& run_id, const std::string& node) {
  for (const NodeFailed& failed : test::events_of<NodeFailed>(run_id))
    if (failed.node_id == node) return failed.error;
  return "";
}

std::string xml_orders(int orders) {
  std::string doc = "<?xml version=\"1.0\"?>\n<orders>\n";
  for (int o = 1; o <= orders; ++o) {
    doc += "  <order id=\"" + std::to_string(o) + "\">\n";
    // The sku is the order number times ten plus the line number: order 2 has s20, s21 and s22,
    // and no two lines share one. The spaces around the quantity are there to be trimmed; the
    // expected CSV has bare digits.
    for (int l = 0; l < 3; ++l) doc += "    <line sku=\"s" + std::to_string(o * 10 + l) + "\"><qty> " + std::to_string(l) + " </qty></line>\n";
    doc += "  </order>\n";
  }
  return doc + "</orders>\n";
}

TEST(StreamedDocuments, TheParserReadsTheFileAsTheWholeDocumentReads) {
  struct Case {
    const char* format;
    const char* parser;
    Json config;
    std::string document;
  };
  // 40 orders of three lines give 120 rows. The JSON array mixes usable elements with null, an
  // array, a string, an empty object, a repeated key and a number beyond the range of a double,
  // where two readers could easily differ.
  const std::vector<Case> cases = {
      {"xml", "xml_parser", kXmlConfig, xml_orders(40)},
      {"json", "json_parser", kJsonConfig,
       R"([{"sku":"a","qty":1,"n":1e400},{"sku":"b","qty":-2,"n":"\u00e9\ud83d\ude00"},{"qty":3},null,)"
       R"({"sku":"d","n":[1,{"x":2}]},{"sku":"e","other":{"sku":"x"},"sku":"f"},[1,2],"text",{}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    WriterFolder dir;
    std::filesystem::create_directories(dir.path / "out");
    const std::string doc = dir.write(std::string("in.") + c.format, c.document);
    const Json source{{"path", doc}, {"format", c.format}};
    Lane streamed = document_lane(dir, source, c.parser, c.config, false);
    // Checked before the run: if the plan were not streamed, both lanes would read the same way
    // and the comparison would prove nothing.
    ASSERT_EQ(streamed_document_parser(streamed.plan, "src"), std::optional<std::string>("parse"));
    ASSERT_TRUE(run(streamed)) << failure_of(streamed.run_id, "parse");
    // Taken now because the second lane writes to the same out.csv.
    const std::string by_stream = file_bytes(dir.file("out/out.csv"));

    Lane whole = document_lane(dir, source, c.parser, c.config, false, true);
    ASSERT_EQ(streamed_document_parser(whole.plan, "src"), std::nullopt);
    ASSERT_TRUE(run(whole)) << failure_of(whole.run_id, "parse");
    EXPECT_EQ(file_bytes(dir.file("out/out.csv")), by_stream);
    // More than four newlines means a header and at least four rows, so two equally empty outputs
    // do not pass.
    EXPECT_GT(std::count(by_stream.begin(), by_stream.end(), '\n'), 4) << by_stream;
    // One row per document on the edge, as when the text goes over.
    for (const Lane* lane : {&streamed, &whole}) {
      for (const NodeCompleted& done : test::events_of<NodeCompleted>(lane->run_id)) {
        if (done.node_id == "src") {
          EXPECT_EQ(done.stats.rows_out, 1u);
        }
        if (done.node_id == "parse") {
          EXPECT_EQ(done.stats.rows_in, 1u);
        }
      }
    }
  }
}

TEST(StreamedDocuments, AnUnreadableDocumentFailsTheRunOrGoesToReject) {
  const std::string good = xml_orders(2);
  std::string deep = "<orders>";
  // With <orders> this opens 1501 levels, past the limit of 1000. Nothing is closed, but the depth
  // is reached long before the end of the text.
  for (int i = 0; i < 1500; ++i) deep += "<d>";
  struct Case {
    const char* name;
    std::string bad;
    std::string failure;  // of the parser, without Reject
  };
  const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() / 2),
       "the XML of '{bad}' cannot be read: the document is truncated: an element is not closed at line 7 column 1"},
      {"not well-formed", "<orders><order id='1'></orders>", "the XML of '{bad}' cannot be read: mismatched tag at line 1 column 25"},
      {"too deep", deep, "the XML of '{bad}' cannot be read: the document nests deeper than the limit of 1000 levels "
                         "(raise it with the setting 'maxDepth') at line 1 column 3006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriterFolder dir;
    std::filesystem::create_directories(dir.path / "out");
    std::filesystem::create_directories(dir.path / "in");
    dir.write("out/out.csv", "yesterday's good output\n");
    // In name order the good document comes before the bad one, so rows may already have been
    // produced when the failure arrives. The output must still not change.
    dir.write("in/a-good.xml", good);
    const std::string bad = dir.write("in/b-bad.xml", c.bad);
    const Json source{{"glob", dir.file("in/*.xml")}, {"format", "xml"}};
    std::string failure = c.failure;
    // The path is known only once the folder exists, so it is put in here. The 5 is the length of
    // "{bad}", and each failure text must contain that mark, since replace throws when the
    // position is npos.
    failure.replace(failure.find("{bad}"), 5, bad);

    Lane plain = document_lane(dir, source, "xml_parser", kXmlConfig, false);
    ASSERT_FALSE(run(plain));
    EXPECT_EQ(failure_of(plain.run_id, "parse"), "xml_parser parse: " + failure);
    // Compares the whole folder: the old output byte for byte, and no other file beside it.
    EXPECT_EQ(folder_files(dir.path / "out"), (Files{{"out.csv", "yesterday's good output\n"}}));

    // Reject asked for but not connected: still a failure.
    Json asking = kXmlConfig;
    // Set in the config by hand, while document_lane is called with `reject` false and so adds no
    // edge for the port.
    asking["hasReject"] = true;
    Lane unwired = document_lane(dir, source, "xml_parser", asking, false);
    ASSERT_FALSE(run(unwired));
    EXPECT_EQ(folder_files(dir.path / "out"), (Files{{"out.csv", "yesterday's good output\n"}}));

    // This lane has to come last, because it succeeds and replaces the out.csv that the two checks
    // above expect untouched.
    Lane rejecting = document_lane(dir, source, "xml_parser", kXmlConfig, true);
    ASSERT_TRUE(run(rejecting)) << failure_of(rejecting.run_id, "parse");
    // Six rows, all from the good document. The truncated one also holds three complete lines, s10
    // to s12, before its cut, and they do not appear a second time: a document's rows are written
    // only if all of it can be read.
    EXPECT_EQ(file_bytes(dir.file("out/out.csv")),
              "order,sku,qty\n1,s10,0\n1,s11,1\n1,s12,2\n2,s20,0\n2,s21,1\n2,s22,2\n");
    const std::string rejected = file_bytes(dir.file("out/reject.csv"));
    EXPECT_NE(rejected.find(",invalid_xml,"), std::string::npos) << rejected;
    // The first 40 characters are "the XML of '" and what follows of the path, enough to tie the
    // row to its file. The full reason was compared in the lane without Reject.
    EXPECT_NE(rejected.find(failure.substr(0, 40)), std::string::npos) << rejected;
  }
}

TEST(StreamedDocuments, ALargeValueStopsAtTheLimitItsSettingRaises) {
  struct Case {
    const char* format;
    const char* parser;
    Json config;
    std::string document;
    std::string failure;
  };
  // 3 MB, between the limit of 1 that must stop it and the limit of 8 that must let it through.
  const std::string big(3 << 20, 'x');
  // The messages end at "column " and are compared as a prefix, so the test does not depend on how
  // far into the value the reader got.
  const std::vector<Case> cases = {
      {"xml", "xml_parser", kXmlConfig, "<orders><order id='1'><line sku='a'><qty>" + big + "</qty></line></order></orders>",
       "xml_parser parse: the XML of '{doc}' cannot be read: a text value is longer than the limit of 1 MB (raise it "
       "with the setting 'maxValueMB') at line 1 column "},
      {"json", "json_parser", kJsonConfig, "[{\"sku\":\"" + big + "\"}]",
       "json_parser parse: '{doc}': a text value is longer than the limit of 1 MB (raise it with the setting "
       "'maxValueMB') at line 1 column "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    WriterFolder dir;
    std::filesystem::create_directories(dir.path / "out");
    dir.write("out/out.csv", "yesterday\n");
    const std::string doc = dir.write(std::string("in.") + c.format, c.document);
    // The limit is set on the source node, yet it is the parser that fails: when it streams the
    // file, it reads under the source's settings.
    Lane lane = document_lane(dir, Json{{"path", doc}, {"format", c.format}, {"maxValueMB", "1"}}, c.parser, c.config,
                              false);
    ASSERT_FALSE(run(lane));
    std::string failure = c.failure;
    failure.replace(failure.find("{doc}"), 5, doc);
    EXPECT_TRUE(failure_of(lane.run_id, "parse").starts_with(failure)) << failure_of(lane.run_id, "parse");
    EXPECT_EQ(folder_files(dir.path / "out"), (Files{{"out.csv", "yesterday\n"}}));

    // Raised, the same file reads.
    Lane raised = document_lane(dir, Json{{"path", doc}, {"format", c.format}, {"maxValueMB", "8"}}, c.parser,
                                c.config, false);
    ASSERT_TRUE(run(raised)) << failure_of(raised.run_id, "parse");
  }
}

TEST(StreamedDocuments, JsonEscapesAndNumbersReadAlikeInTheFileAndInAField) {
  // A lone surrogate half is refused with the same reason either way; 1e400 is a
  // Float of its own, not a refused file.
  WriterFolder dir;
  std::filesystem::create_directories(dir.path / "out");
  // In a raw string the escape stays as six characters in the file. The backslash is the 11th
  // character, which is the column in the message.
  const std::string lone = dir.write("lone.json", R"([{"sku":"a\ud800"}])");
  Lane file = document_lane(dir, Json{{"path", lone}, {"format", "json"}}, "json_parser", kJsonConfig, false);
  ASSERT_FALSE(run(file));
  EXPECT_EQ(failure_of(file.run_id, "parse"),
            "json_parser parse: '" + lone + "' is not valid JSON: a \\u escape holds half of a surrogate pair without "
            "its other half (not a character) at line 1 column 11");

  // Once the CSV's doubled quotes are undone, the field holds the same text as lone.json. Reason
  // and column are therefore the same, and only the opening words differ, naming an input row
  // instead of a file.
  const std::string csv = dir.write("docs.csv", "content\n\"[{\"\"sku\"\":\"\"a\\ud800\"\"}]\"\n");
  Lane field = document_lane(dir, Json{{"path", csv}, {"format", "csv"}}, "json_parser", kJsonConfig, false);
  ASSERT_FALSE(run(field));
  EXPECT_EQ(failure_of(field.run_id, "parse"),
            "json_parser parse: the JSON of input row 1 cannot be read: a \\u escape holds half of a surrogate pair "
            "without its other half (not a character) at line 1 column 11");

  const std::string numbers = dir.write("n.json", R"([{"sku":"a","n":1e400},{"sku":"b","n":-1e400},{"sku":"c","n":1e-400}])");
  Lane streamed = document_lane(dir, Json{{"path", numbers}, {"format", "json"}}, "json_parser", kJsonConfig, false);
  ASSERT_TRUE(run(streamed)) << failure_of(streamed.run_id, "parse");
  // Numbers too large for a double become inf or -inf, and one too small becomes 0. The missing
  // qty leaves its column empty.
  EXPECT_EQ(file_bytes(dir.file("out/out.csv")), "sku,qty,n\na,,inf\nb,,-inf\nc,,0\n");
  const std::string lines = dir.write("n.jsonl", "{\"sku\":\"a\",\"n\":1e400}\n");
  Lane jsonl = document_lane(dir, Json{{"path", lines}, {"format", "jsonl"}}, "json_parser", kJsonConfig, false);
  // Each line of a jsonl file is a document of its own with an object at its root, so the flow
  // selects "$" and not the elements of an array.
  jsonl.plan.nodes[1].spec["config"]["flows"][0]["jsonPath"] = "$";
  ASSERT_TRUE(run(jsonl)) << failure_of(jsonl.run_id, "parse");
  EXPECT_EQ(file_bytes(dir.file("out/out.csv")), "sku,qty,n\na,,inf\n");
}

TEST(StreamedDocuments, FlowsThatNeedTheWholeDocumentKeepTheWholeRead) {
  WriterFolder dir;
  // in.json is never written. The choice between streaming and reading whole is made from the plan
  // alone, and these lanes are not run.
  const Json source{{"path", dir.file("in.json")}, {"format", "json"}};
  const Json config = Json::parse(R"({"sourceField":"content","flows":[{"id":"lines","jsonPath":"$.items[*]",
    "isArray":true,"fields":[{"name":"sku","jsonPath":"sku"},{"name":"batch","jsonPath":"$.batch"}]}]})");
  Lane lane = document_lane(dir, source, "json_parser", config, false);
  EXPECT_EQ(streamed_document_parser(lane.plan, "src"), std::nullopt);
  auto parsed = read_json_parser_config(config);
  ASSERT_TRUE(parsed);
  // '$.batch' lies beside the items, not inside one, and may come after them in the file, so an
  // element cannot be finished while streaming.
  EXPECT_EQ(json_parser_whole_document_reason(*parsed),
            "the field 'batch' reads '$.batch' from the whole document when its element lacks it");
  // A list read element by element needs no parser to stream.
  Lane array = document_lane(dir, Json{{"path", dir.file("in.json")}, {"format", "json"}, {"jsonStructure", "array"}},
                             "json_parser", kJsonConfig, false);
  EXPECT_EQ(streamed_document_parser(array.plan, "src"), std::nullopt);
}

// The designer's Validation gives the same reasons from the same list of cases.
TEST(StreamedDocuments, ReasonsToReadWholeAreTheDesignersToo) {
  const Json cases = Json::parse(file_bytes(std::string(test_paths::source_dir()) +
                                            "/tests/fixtures/documents/read_whole_cases.json"));
  for (const Json& c : cases.at("xml")) {
    auto config = read_xml_parser_config(Json{{"sourceField", "content"}, {"flows", c.at("flows")}});
    ASSERT_TRUE(config) << config.error();
    // A null reason in the fixture means that the flows can be streamed. Both sides turn "no
    // reason" into the word "null", so one comparison covers both outcomes.
    EXPECT_EQ(xml_parser_whole_document_reason(*config).value_or("null"), c.at("reason").is_null() ? "null" : c.at("reason"))
        << c.dump();
  }
  for (const Json& c : cases.at("json")) {
    auto config = read_json_parser_config(Json{{"sourceField", "content"}, {"flows", c.at("flows")}});
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(json_parser_whole_document_reason(*config).value_or("null"), c.at("reason").is_null() ? "null" : c.at("reason"))
        << c.dump();
  }
}

}  // namespace streamed_documents_test
}  // namespace kx
