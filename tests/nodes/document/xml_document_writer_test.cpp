// The XML serializer's text transforms and element names.
#include <gtest/gtest.h>

#include "nodes/document/xml_document_writer.hpp"
#include "engine/text/xml_escape.hpp"

namespace kx {
namespace xml_document_writer_test {

TEST(XmlDocumentWriter, TransformsAndNames) {
  // to_int cuts towards zero (-3.7 gives -3), stops at the largest 64-bit integer, and returns
  // text that is no number unchanged. to_bool ignores case, accented letters included, but does
  // not trim: " true" is false.
  const std::tuple<const char*, const char*, const char*> transforms[] = {
      {" 12.9 ", "to_int", "12"},      {"-3.7", "to_int", "-3"},         {"word", "to_int", "word"},
      {"1e30", "to_int", "9223372036854775807"}, {" 3,5 ", "to_float", "3.5"}, {"3.0", "to_float", "3"},
      {"S\xC3\x8C", "to_bool", "true"}, {" true", "to_bool", "false"},    {"2024-01-02T10:00", "to_date", "2024-01-02"},
      {" a ", "trim", "a"},            {"x", "other", "x"},
  };
  for (const auto& [text, name, expected] : transforms) EXPECT_EQ(apply_text_transform(text, name), expected) << name;
  // Characters not allowed in a name are dropped, among them the superscript two; accented letters
  // stay. An empty name becomes "_field".
  const std::pair<const char*, const char*> names[] = {
      {"1 bad", "_1bad"}, {"a<b", "ab"}, {"-x", "_-x"}, {"_ok", "_ok"}, {"", "_field"}, {"x\xC2\xB2y", "xy"},
      {"citt\xC3\xA0", "citt\xC3\xA0"},
  };
  for (const auto& [column, expected] : names) EXPECT_EQ(xml_element_name_of(column), expected) << column;
  // A control character, a stray byte and U+FFFE each become U+FFFD.
  EXPECT_EQ(xml_escape("a\x01<\"'&\xff\xEF\xBF\xBE"), "a\xEF\xBF\xBD&lt;&quot;&apos;&amp;\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(cdata_section("a]]>b]]>", "", "c"), "<c><![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]></c>");
}

}  // namespace
}  // namespace kx
