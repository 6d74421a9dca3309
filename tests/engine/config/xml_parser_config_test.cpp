#include "engine/config/xml_parser_config.hpp"

#include <type_traits>
#include <variant>

#include <gtest/gtest.h>

#include "config_test_support.hpp"

namespace kx {
namespace xml_parser_config_test {

using testing::ErrorCase;
using testing::J;

// Values of the kinds the parser's transforms give (never Decimal).
bool same_value(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Decimal>) {
          return false;
        } else {
          return x == std::get<T>(b);
        }
      },
      a);
}

TEST(XmlParserConfig, EmptyObjectGivesTheDefaults) {
  auto cfg = read_xml_parser_config(J("{}"));
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->sourceField, "");
  EXPECT_FALSE(cfg->hasReject);
  EXPECT_TRUE(cfg->flows.empty());
  EXPECT_TRUE(cfg->ignoreNamespaces);
  EXPECT_TRUE(cfg->trimText);
  EXPECT_FALSE(cfg->applyTypes);
}

TEST(XmlParserConfig, ReadsFlowsAndFieldsInBothForms) {
  auto cfg = read_xml_parser_config(J(R"j({"sourceField": "doc", "hasReject": true, "trimText": false,
    "flows": [{"id": "out1", "label": "Orders", "xpath": "/root/order[*]", "isRepeating": true,
               "fields": [{"name": "id", "xpath": "@id"},
                          ["qty", "qty/text()", "integer", "to_integer", "default", "0"],
                          {"name": "note", "defaultValue": null}]},
              ["out2"]]})j"));
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->sourceField, "doc");
  EXPECT_TRUE(cfg->hasReject);
  EXPECT_FALSE(cfg->trimText);
  ASSERT_EQ(cfg->flows.size(), 2u);
  const XmlParserFlow& flow = cfg->flows[0];
  EXPECT_EQ(flow.label, "Orders");
  EXPECT_TRUE(flow.isRepeating);
  ASSERT_EQ(flow.fields.size(), 3u);
  EXPECT_EQ(flow.fields[0].transform, "none");
  EXPECT_EQ(flow.fields[0].onMissing, "null");
  EXPECT_FALSE(flow.fields[0].defaultValue);
  EXPECT_EQ(flow.fields[1].type, "integer");
  EXPECT_EQ(flow.fields[1].onMissing, "default");
  EXPECT_EQ(flow.fields[1].defaultValue, "0");
  EXPECT_FALSE(flow.fields[2].defaultValue);
  EXPECT_EQ(cfg->flows[1].id, "out2");
  EXPECT_FALSE(cfg->flows[1].isRepeating);
}

TEST(XmlParserConfig, ReadFailuresGiveTheFirstErrorText) {
  const ErrorCase cases[] = {
      {R"j({"flows": [{"fields": [{"defaultValue": 5}]}]})j", "invalid type: integer `5`, expected a string"},
      {R"j({"flows": [{"isRepeating": "true"}]})j", "invalid type: string \"true\", expected a boolean"},
      {R"j({"flows": ["f"]})j", "invalid type: string \"f\", expected struct XmlParserFlow"},
      {R"j({"flows": [{"fields": [7]}]})j", "invalid type: integer `7`, expected struct XmlParserField"},
      {R"j({"flows": null})j", "invalid type: null, expected a sequence"},
      {R"j(["doc", false, [], true, true, false, 1])j", "invalid length 7, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct XmlParserConfig"},
  };
  testing::expect_read_errors(read_xml_parser_config, cases);
}

TEST(XmlParserConfig, OwnTransformsWorkOnTheExtractedText) {
  struct Case {
    const char* text;
    const char* transform;
    Value expected;
  };
  const Case cases[] = {
      {" a b ", "none", std::string(" a b ")},
      {" a b ", "trim", std::string("a b")},
      {"stra\u00dfe", "uppercase", std::string("STRASSE")},
      {"\u00c0B", "lowercase", std::string("\u00e0b")},
      {" 42 ", "to_string", std::string(" 42 ")},
      {"-17", "to_integer", std::int64_t{-17}},
      {" +5 ", "to_integer", std::int64_t{5}},
      {"", "to_integer", Null{}},
      {"   ", "to_integer", Null{}},
      {"-9223372036854775808", "to_integer", std::int64_t{INT64_MIN}},
      {"9223372036854775808", "to_integer", Null{}},
      {"12.5", "to_integer", Null{}},
      {"1,234", "to_integer", Null{}},
      {"-", "to_integer", Null{}},
      {"3-4", "to_integer", Null{}},
      {"3,5", "to_decimal", 3.5},
      {" -0.25 ", "to_decimal", -0.25},
      {"abc", "to_decimal", Null{}},
      {"1,234.5", "to_decimal", Null{}},
      {"S\u00cc", "to_boolean", true},
      {"On", "to_boolean", true},
      {"1", "to_boolean", true},
      {"no", "to_boolean", false},
      {"2024-01-31", "to_date", Date{"2024-01-31"}},
      {"  ", "nullify_empty", Null{}},
      {" x ", "nullify_empty", std::string(" x ")},
      {"Text", "reverse", std::string("Text")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.transform) + " of '" + c.text + "'");
    EXPECT_TRUE(same_value(xml_parser_transform(c.text, c.transform), c.expected));
  }
}

}  // namespace
}  // namespace kx
