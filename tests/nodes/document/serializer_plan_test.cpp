// Rows of a CSV serialized to XML and JSON by lanes run through the engine's
// dispatcher, checked byte for byte against expected files; hostile names and
// values still give output that an outside XML checker accepts.
#include <cstdlib>

#include "nodes/document/document_plan_support.hpp"

namespace kx {
namespace serializer_plan_test {

// The last two rows are identical, so the configs with "dedup":true have a duplicate to act on and
// the others show it kept apart. The name with an ampersand needs escaping in XML text but not in
// JSON.
const std::string kPeople =
    "id,name,city\n"
    "2,Bea,Roma\n"
    "1,Al & Co,Milano\n"
    "1,Al & Co,Milano\n";

// The documents the node sent on "output", one per line.
std::string serialize(const std::string& csv, const std::string& type, const std::string& config_text,
                      const std::string& field, const std::string& run_id) {
  test::DocumentLane lane(csv, type, Json::parse(config_text));
  // The collector is attached before the run, since the texts are read back from it by the same
  // name once the lane has finished.
  lane.collect("output", "c-out");
  const LaneOutcome outcome = lane.run(run_id);
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns a string. A failed run therefore still goes on to the comparison with
  // the expected file.
  EXPECT_TRUE(outcome) << outcome.error();
  std::string out;
  // The newline is added here, not by the node, so an expected file must end each document with
  // one. A lane that sends nothing gives an empty string.
  for (const std::string& text : test::collected_texts("c-out", field)) out += text + "\n";
  return out;
}

struct SerializerCase {
  const char* name;
  const char* type;
  const char* config;
  // Column of the output row that holds the document: "xml_output" for the XML node, "content" for
  // the JSON one.
  const char* field;
  const char* expected_file;
};

TEST(SerializerPlans, EachModeWritesTheExpectedDocument) {
  // The keys present in a config choose the mode: "legacy", "tree", "mappings", or none of them
  // for the defaults. The column 'nope' is not in kPeople, so those entries exercise "nullable".
  // The literal "3 < 4" puts a markup character in computed text.
  const SerializerCase cases[] = {
      {"xml legacy, default elements", "xml_serializer", R"({"root_element":"person"})", "xml_output",
       "xml_legacy.expected"},
      {"xml legacy, layout", "xml_serializer",
       R"({"root_element":"p","root_ns_prefix":"k","root_namespace":"urn:k","xml_declaration":false,"pretty":true,
           "legacy":[{"xmlName":"who","sourceField":"name","transform":"uppercase"},
                     {"xmlName":"g","kind":"group","children":[{"xmlName":"id","kind":"attribute","sourceField":"id"},
                       {"xmlName":"c","kind":"cdata","sourceField":"city"}]},
                     {"xmlName":"none","sourceField":"nope","nullable":"empty"}]})",
       "xml_output", "xml_legacy_layout.expected"},
      {"xml tree", "xml_serializer",
       R"({"root_element":"export","pretty":true,"mappings":{"input":{"dedup":true}},"tree":[
           {"xmlName":"person","iterHandle":"input","children":[
             {"xmlName":"id","kind":"attribute","sourceHandle":"input","sourceField":"id"},
             {"xmlName":"name","sourceHandle":"input","sourceField":"name"},
             {"xmlName":"note","kind":"cdata","sourceHandle":"input","sourceField":"city"}]},
           {"xmlName":"total","exprIr":{"kind":"Literal","value":"3 < 4"}}]})",
       "xml_output", "xml_tree.expected"},
      {"json plain", "json_serializer", R"({})", "content", "json_plain.expected"},
      {"json mapping", "json_serializer",
       R"({"mappings":{"input":{"dedup":true,"fields":[{"jsonKey":"who","sourceField":"name","transform":"uppercase"},
           {"jsonKey":"n","sourceField":"id","transform":"to_int"},{"jsonKey":"x","sourceField":"nope","nullable":"omit"}]}}})",
       "content", "json_mapping.expected"},
      {"json tree", "json_serializer",
       R"({"pretty":true,"envelope":"export","apply_types":true,"tree":[
           {"key":"title","type":"string","exprIr":{"kind":"Literal","value":"people"}},
           {"key":"cities","type":"array","iterHandle":"input","groupBy":"city","children":[
             {"key":"city","type":"string","sourceHandle":"input","sourceField":"city"},
             {"key":"people","type":"array","iterHandle":"input","children":[
               {"key":"name","type":"string","sourceHandle":"input","sourceField":"name"},
               {"key":"id","type":"number","sourceHandle":"input","sourceField":"id"}]}]}]})",
       "content", "json_tree.expected"},
  };
  int n = 0;
  for (const SerializerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own run id, run-ser-0 to run-ser-5, while the collector's name stays the
    // same.
    const std::string got = serialize(kPeople, c.type, c.config, c.field, fmt::format("run-ser-{}", n++));
    EXPECT_EQ(got, test::document_fixture(c.expected_file));
  }
}

// xmllint's verdict on the text; empty when it is well formed.
std::string xmllint_errors(const std::filesystem::path& folder, const std::string& text, int n) {
  const auto file = folder / fmt::format("doc{}.xml", n);
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before xmllint opens it. Binary mode keeps the bytes from being altered on the way.
  std::ofstream(file, std::ios::binary) << text;
  const auto errors = folder / "errors.txt";
  // The quotes let a path with spaces reach the shell as one argument. Each call overwrites
  // errors.txt, so it holds the messages of the latest document only.
  const int rc = std::system(fmt::format("xmllint --noout '{}' 2> '{}'", file.string(), errors.string()).c_str());
  // Any nonzero status gives a non-empty result, so a machine without xmllint fails the test
  // instead of passing it.
  return rc == 0 ? std::string() : "xmllint failed: " + test::read_text(errors);
}

TEST(SerializerPlans, HostileNamesAndValuesStayWellFormed) {
  // Three headers cannot be element names as they stand: one starts with a digit and holds a
  // space, one holds '<', one starts with a hyphen. The values hold the CDATA terminator, markup
  // characters, both kinds of quote, and control characters that XML 1.0 does not allow.
  const std::string csv =
      "1 bad,a<b,-x,text\n"
      "\"x]]>y\",\"<&\x01\x1f>\",\"q\"\"uote'\",\"\x0b\"\n";
  // The order matters: the checks after the xmllint call pick the first and second config by the
  // value of n.
  const char* configs[] = {
      R"({})",
      R"({"pretty":true,"validate":true,"legacy":[
          {"xmlName":"c","kind":"cdata","sourceField":"1 bad"},
          {"xmlName":"d","kind":"cdata","sourceField":"a<b"},
          {"xmlName":"missing","sourceField":"nope","nullable":"xsi_nil"},
          {"xmlName":"g","kind":"group","children":[{"xmlName":"attr","kind":"attribute","sourceField":"a<b"},
            {"xmlName":"q","kind":"attribute","sourceField":"-x"}]}]})",
      R"({"validate":true,"tree":[{"xmlName":"v","iterHandle":"input","children":[
          {"xmlName":"t","kind":"attribute","sourceHandle":"input","sourceField":"a<b"},
          {"xmlName":"c","kind":"cdata","sourceHandle":"input","sourceField":"1 bad"},
          {"xmlName":"e","sourceHandle":"input","sourceField":"text"}]}]})",
  };
  test::TempFolder tmp;
  int n = 0;
  for (const char* config : configs) {
    SCOPED_TRACE(config);
    test::DocumentLane lane(csv, "xml_serializer", Json::parse(config));
    lane.collect("output", "c-hostile");
    lane.collect("reject", "c-hostile-reject");
    const LaneOutcome outcome = lane.run(fmt::format("run-hostile-{}", n));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(test::collected("c-hostile-reject").empty());
    const auto docs = test::collected_texts("c-hostile", "xml_output");
    // Stops the test here when there is not exactly one document, because docs[0] is read below.
    ASSERT_EQ(docs.size(), 1u);
    // n goes up inside this call, so the first config writes doc0.xml and the checks below then
    // see n as 1.
    EXPECT_EQ(xmllint_errors(tmp.path, docs[0], n++), "") << docs[0];
    if (n == 1) {
      // The space of '1 bad' is dropped and an underscore put before the digit, giving _1bad. In
      // plain text the value's "]]>" must appear as "]]&gt;".
      EXPECT_NE(docs[0].find("<_1bad>x]]&gt;y</_1bad>"), std::string::npos) << docs[0];
      EXPECT_NE(docs[0].find("<_-x>"), std::string::npos) << docs[0];
    }
    if (n == 2) {
      // A CDATA section ends at the first "]]>", so the value is cut inside it: one section holds
      // "x]]" and the next ">y". A reader that joins them gets "x]]>y" back.
      EXPECT_NE(docs[0].find("<![CDATA[x]]]]><![CDATA[>y]]>"), std::string::npos) << docs[0];
      // The field 'nope' is missing and asks for "xsi_nil", which brings in the xsi prefix, so the
      // document has to declare it.
      EXPECT_NE(docs[0].find("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kx
