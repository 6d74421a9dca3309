// The XML serializer's text transforms, element names and well-formedness check.
#include <gtest/gtest.h>

#include "nodes/document/xml_document_writer.hpp"
#include "engine/text/xml_escape.hpp"

namespace kx {
namespace xml_document_writer_test {

TEST(XmlDocumentWriter, TransformsAndNames) {
  const std::tuple<const char*, const char*, const char*> transforms[] = {
      {" 12.9 ", "to_int", "12"},      {"-3.7", "to_int", "-3"},         {"word", "to_int", "word"},
      {"1e30", "to_int", "9223372036854775807"}, {" 3,5 ", "to_float", "3.5"}, {"3.0", "to_float", "3"},
      {"S\xC3\x8C", "to_bool", "true"}, {" true", "to_bool", "false"},    {"2024-01-02T10:00", "to_date", "2024-01-02"},
      {" a ", "trim", "a"},            {"x", "other", "x"},
  };
  for (const auto& [text, name, expected] : transforms) EXPECT_EQ(apply_text_transform(text, name), expected) << name;
  const std::pair<const char*, const char*> names[] = {
      {"1 bad", "_1bad"}, {"a<b", "ab"}, {"-x", "_-x"}, {"_ok", "_ok"}, {"", "_field"}, {"x\xC2\xB2y", "xy"},
      {"citt\xC3\xA0", "citt\xC3\xA0"},
  };
  for (const auto& [column, expected] : names) EXPECT_EQ(xml_element_name_of(column), expected) << column;
  EXPECT_EQ(xml_escape("a\x01<\"'&\xff\xEF\xBF\xBE"), "a\xEF\xBF\xBD&lt;&quot;&apos;&amp;\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(cdata_section("a]]>b]]>", "", "c"), "<c><![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]></c>");
}

TEST(XmlDocumentWriter, CheckFindsWhatTheReaderAccepts) {
  const std::pair<const char*, const char*> cases[] = {
      {"<a><b/></a>", ""},
      {"<a/><b/>", "2 root elements (expected 1)"},
      {"", "0 root elements (expected 1)"},
      {"<a><b>", "unclosed elements"},
      {"<a><b></a>", "at byte 8: Start-end tags mismatch"},
      {"<a>\x01</a>", "at byte 3: character not allowed in XML"},
      {"<a>&nbsp;</a>", "at byte 3: undefined entity"},
      {"<a x=\"1\" x=\"2\"/>", "at byte 1: attribute 'x' is repeated"},
      {"<p:a/>", "at byte 1: undeclared prefix 'p'"},
      {"<p:a xmlns:p=\"u\"><p:b xsi:nil=\"true\"/></p:a>", "at byte 18: undeclared prefix 'xsi'"},
      {"<p:a xmlns:p=\"u\"><p:b/></p:a>", ""},
  };
  for (const auto& [text, problem] : cases) EXPECT_EQ(xml_well_formed_problem(text), problem) << text;

  EXPECT_TRUE(std::holds_alternative<XmlCheckPass>(check_xml_well_formed(false, "reject", "<a><b>")));
  EXPECT_TRUE(std::holds_alternative<XmlCheckSkip>(check_xml_well_formed(true, "skip", "<a><b>")));
  EXPECT_EQ(std::get<XmlCheckPass>(check_xml_well_formed(true, "empty", "<a><b>")).text, "");
  EXPECT_EQ(std::get<XmlCheckStop>(check_xml_well_formed(true, "stop", "<a><b>")).message, "unclosed elements");
  EXPECT_EQ(std::get<XmlCheckReject>(check_xml_well_formed(true, "Skip", "<a><b>")).message, "unclosed elements");
}

}  // namespace
}  // namespace kx
