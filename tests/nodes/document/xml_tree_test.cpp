// The XML parser's element tree: parsing, flow selection and field values.
#include <gtest/gtest.h>

#include "nodes/document/xml_tree.hpp"
#include "nodes/row_node_harness.hpp"

namespace kx {
namespace xml_tree_test {

// Pairs a document with a flow path that selects elements and a field path that is read once for
// each selected element. An empty list of values covers two outcomes: the flow selects nothing, or
// the document does not parse at all.
struct PathCase {
  const char* document;
  const char* flow;
  const char* field;
  bool ignore_namespaces;
  bool trim;
  std::vector<std::string> values;  // one per selected element; "<none>" when missing
};

TEST(XmlTree, FlowsAndFieldPathsGiveTheirValues) {
  const PathCase cases[] = {
      {"<r><i>1</i><i>2</i></r>", "/r/i[*]", "text()", true, true, {"1", "2"}},
      {"<r><r><i>in</i><x>deep</x></r><i>out</i></r>", "/r/r/i", "text()", true, true, {"out"}},
      {"<r><r><i>in</i><x>deep</x></r><i>out</i></r>", "/r/i", "/r/r/x", true, true, {"deep"}},
      {"<a> Hello <b/> World </a>", "/a", "", true, true, {"HelloWorld"}},
      {"<a>  x  <![CDATA[ c ]]></a>", "/a", "", true, false, {"x   c"}},
      {"<a y=\" y \">t</a>", "/a", "@y", true, false, {" y "}},
      {"<a>&amp;&lt;&#65;&nbsp;</a>", "/a", "", true, true, {"&<A&nbsp;"}},
      {"<a v=\"x&nbsp;y\"/>", "/a", "@v", true, true, {"<none>"}},
      {"<a xml:lang=\"it\"/>", "/a", "@lang", true, true, {"it"}},
      {"<a xml:lang=\"it\"/>", "/a", "@xml:lang", true, true, {"<none>"}},
      {"<ns:r><ns:i>v</ns:i></ns:r>", "/r/i", "text()", true, true, {"v"}},
      {"<ns:r><ns:i>v</ns:i></ns:r>", "/ns:r/ns:i", "text()", true, true, {}},
      {"<ns:r><ns:i>v</ns:i></ns:r>", "/ns:r/ns:i", "text()", false, true, {"v"}},
      {"<o id=\"7\"><ls><l>a</l><l>b</l></ls></o><o id=\"8\"/>", "/o/ls/l", "/o/@id", true, true, {"7", "7"}},
      {"<d><h><t>T</t></h><l>1</l><l>2</l></d>", "/d/l", "/d/h/t", true, true, {"T", "T"}},
      {"<d><l><b>1</b><b>2</b></l></d>", "/d/l", "b", true, true, {"1"}},
      {"<d><l><b>1</b><b>2</b></l></d>", "/d/l", "/d/l/b", true, true, {"1"}},
      {"<d><l/><x><b>1</b><b>2</b></x></d>", "/d/l", "/d/x/b", true, true, {"<none>"}},
      {"<d><l><k z=\"q\"/></l></d>", "/d/l", "/d/l/k/@z", true, true, {"q"}},
      {"<d><l><k z=\"q\"/></l></d>", "/d/l", "k/@z", true, true, {"q"}},
      {"<a>x<b>y</b>z</a>", "/a", "/a", true, true, {"xzy"}},
      {"<a/><b>2</b>", "/b", "text()", true, true, {}},
      {"<a a=\"1\" a=\"2\"/>", "/a", "@a", true, true, {"2"}},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string(c.document) + " " + c.flow + " " + c.field);
    auto tree = xml_parse_tree(c.document, c.trim);
    // A document that fails to parse is accepted only where no values are expected, and the
    // parser's message is printed otherwise.
    if (!tree) {
      EXPECT_TRUE(c.values.empty()) << tree.error();
      continue;
    }
    std::vector<std::string> values;
    for (std::uint32_t e : xml_select(*tree, c.flow, c.ignore_namespaces)) {
      XmlParserFlow flow;
      flow.xpath = c.flow;
      XmlParserField field;
      field.name = "v";
      field.xpath = c.field;
      flow.fields = {field};
      FailureTally failures;
      // The last setting is apply_types, off here, so the comparison is about the text found and
      // not about conversion.
      Extracted out = xml_parser_extract(*tree, e, flow, {c.ignore_namespaces, c.trim, false}, failures);
      const Value* v = row_get(out.row, "v");
      values.push_back(v && !std::holds_alternative<Null>(*v) ? value_to_text(*v) : "<none>");
    }
    EXPECT_EQ(values, c.values);
  }
}

TEST(XmlTree, UnreadableDocumentsFail) {
  for (const char* text : {"", "plain text", "<a><b></a>", "<a>", "<!-- only a comment -->"}) {
    EXPECT_FALSE(xml_parse_tree(text, true)) << text;
  }
  std::string deep;
  // Both loops run up to and including kXmlMaxDepth, which nests one element more than the
  // constant. The tags are balanced, so the depth is what makes this document fail.
  for (std::size_t i = 0; i <= kXmlMaxDepth; ++i) deep += "<a>";
  for (std::size_t i = 0; i <= kXmlMaxDepth; ++i) deep += "</a>";
  EXPECT_FALSE(xml_parse_tree(deep, true));
}

TEST(XmlTree, MissingFieldsFollowOnMissingAndTypesAreTallied) {
  auto tree = xml_parse_tree("<r><i><n>x</n></i></r>", true);
  ASSERT_TRUE(tree);
  // The document has a single i element, and front() needs the selection to be non-empty.
  const std::uint32_t item = xml_select(*tree, "/r/i", true).front();
  auto field = [](std::string name, std::string path, std::string on_missing, std::string type = "") {
    XmlParserField f;
    f.name = std::move(name);
    f.xpath = std::move(path);
    f.onMissing = std::move(on_missing);
    f.type = std::move(type);
    return f;
  };
  struct Case {
    XmlParserField field;
    bool apply_types;
    ExtractMark mark;
    std::string row;
  };
  XmlParserField with_default = field("d", "gone", "default", "integer");
  with_default.defaultValue = "12";
  // Copied after the type and the missing-value rule are set, so it differs from with_default in
  // the default text alone.
  XmlParserField bad_default = with_default;
  bad_default.defaultValue = "abc";
  const Case cases[] = {
      {field("a", "gone", "null"), false, ExtractMark::Kept, "a=Null:"},
      {field("a", "gone", "skip"), false, ExtractMark::Skipped, ""},
      {field("a", "gone", "error"), false, ExtractMark::KeptWithError, "a=Null:"},
      {with_default, true, ExtractMark::Kept, "d=Int:12"},
      {with_default, false, ExtractMark::Kept, "d=String:12"},
      {bad_default, true, ExtractMark::Kept, "d=Null:"},
      {field("n", "n", "null", "integer"), true, ExtractMark::Kept, "n=String:x"},
  };
  // One tally is shared by all the cases, because the checks after the loop are about their
  // combined failures.
  FailureTally failures;
  for (const Case& c : cases) {
    XmlParserFlow flow;
    flow.xpath = "/r/i";
    flow.fields = {c.field};
    Extracted out = xml_parser_extract(*tree, item, flow, {true, true, c.apply_types}, failures);
    EXPECT_EQ(out.mark, c.mark) << c.field.name;
    // A skipped element yields no row worth comparing, so only its mark is checked.
    if (out.mark != ExtractMark::Skipped) {
      EXPECT_EQ(test::render_row(out.row), c.row);
    }
  }
  // Only the value x read as an integer is tallied, once, and it stays in the row as a string. The
  // default "abc", which is no integer either, gives Null without an entry, and so do the missing
  // fields.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures.begin()->first, "n");
  EXPECT_EQ(failures.begin()->second.count, 1u);
}

}  // namespace
}  // namespace kx
