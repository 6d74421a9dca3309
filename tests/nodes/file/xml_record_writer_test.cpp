/*
 * Checks the XML output down to the byte: first the escaping of single texts, then whole files of
 * one record per line inside a records element, with columns either sorted by name or in mapped
 * order.
 */
#include "nodes/file/xml_record_writer.hpp"

#include <gtest/gtest.h>

#include "nodes/file/file_writer_test_support.hpp"

namespace kx {
namespace xml_record_writer_test {

using test::file_bytes;
using test::make_row;
using test::settings_of;
using test::write_file;
using test::WriterFolder;

TEST(XmlEscape, ReplacesTheFiveSpecialCharacters) {
  // An ampersand is escaped even when it already begins an entity, so "&amp;" turns into
  // "&amp;amp;" and reads back as the text it was.
  const std::pair<const char*, const char*> cases[] = {
      {"Tom & Jerry's", "Tom &amp; Jerry&apos;s"},
      {"&amp;", "&amp;amp;"},
      {"<a href=\"x\">", "&lt;a href=&quot;x&quot;&gt;"},
      {"tab\tand\x01", "tab\tand\xEF\xBF\xBD"},  // a control character XML forbids becomes U+FFFD
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(xml_escape(in), out) << in;
}

TEST(XmlRecords, RowBecomesOneSortedEscapedRecordLine) {
  WriterFolder dir;
  const std::vector<Row> rows = {
      make_row({{"b", Value{std::string("x<y")}}, {"a", Value{std::int64_t{1}}}}),
      make_row({{"1st value", Value{true}}, {"j", Value{Json{{"k", "<"}}}}, {"n", Value{Null{}}}}),
  };
  ASSERT_TRUE(write_file(settings_of(Json{{"format", "xml"}, {"lineEnding", "crlf"}}), dir.file("r.xml"), rows).has_value());
  // Each record holds just its own row's fields. "1st value" loses its space and gains a leading
  // underscore, because an XML name can't start with a digit. Json is serialized first and escaped
  // after.
  EXPECT_EQ(file_bytes(dir.file("r.xml")),
            "<records>\r\n"
            "  <record><a>1</a><b>x&lt;y</b></record>\r\n"
            "  <record><_1stvalue>true</_1stvalue><j>{&quot;k&quot;:&quot;&lt;&quot;}</j><n></n></record>\r\n"
            "</records>\r\n");
}

TEST(XmlRecords, MappedColumnsKeepTheirOrderAndMissingFieldsStayEmpty) {
  WriterFolder dir;
  // The mapping puts z before a, against sorted order, and z still gets an empty element though
  // the row lacks it.
  const auto s = settings_of(Json{{"format", "xml"}, {"fileColumns", R"([{"sourceField":"z"},{"sourceField":"a"}])"}});
  ASSERT_TRUE(write_file(s, dir.file("m.xml"), {make_row({{"a", Value{std::string("1")}}})}, {"z", "a"}).has_value());
  EXPECT_EQ(file_bytes(dir.file("m.xml")), "<records>\n  <record><z></z><a>1</a></record>\n</records>\n");
}

}  // namespace
}  // namespace kx
