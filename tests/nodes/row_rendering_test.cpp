#include "nodes/row_rendering.hpp"

#include <gtest/gtest.h>

#include "engine/json/json_writer.hpp"
#include "engine/rows/csv_quote.hpp"
#include "engine/values/decimal.hpp"
#include "nodes/file/file_writer_test_support.hpp"

namespace kx {
namespace row_rendering_test {

using test::make_row;

TEST(KeepNameChars, KeepsLettersDigitsDashAndUnderscore) {
  const std::pair<const char*, const char*> cases[] = {
      {"Order Date", "OrderDate"}, {"2024", "_2024"}, {"#", "_field"}, {"_", "_field"},
      {"\xC3\xA9-x", "\xC3\xA9-x"}, {"a_b-c!", "a_b-c"}, {"", "_field"}, {"1st value", "_1stvalue"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(keep_name_chars(in), out) << in;
}

TEST(RowToJsonObject, KeysInByteOrder) {
  const Row row = make_row({{"b", Value{std::int64_t{2}}}, {"a", Value{std::string("x")}}, {"B", Value{Null{}}}});
  EXPECT_EQ(json_dump(row_to_json_object(row)), R"({"B":null,"a":"x","b":2})");
}

TEST(JsonObjectText, CompactIndentedAndEmpty) {
  const Row row = make_row({{"a", Value{std::int64_t{1}}}, {"b", Value{Json::array({1, 2})}}});
  const std::vector<std::string> cols = {"a", "b", "missing"};
  EXPECT_EQ(json_object_text(row, cols, 0), R"({"a":1,"b":[1,2],"missing":null})");
  const std::vector<std::string> ab = {"a", "b"};
  EXPECT_EQ(json_object_text(row, ab, 2), "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(json_object_text(row, {}, 2), "{}");
}

TEST(AppendCsvField, QuotesOnlyFieldsThatNeedIt) {
  struct Case {
    const char* field;
    char32_t delimiter;
    const char* expected;
  };
  const Case cases[] = {
      {"a;b", U';', "\"a;b\""}, {"5\"", U';', "\"5\"\"\""}, {"a,b", U';', "a,b"},
      {" padded ", U',', " padded "}, {"line\r\nnext", U',', "\"line\r\nnext\""}, {"", U',', ""},
  };
  for (const auto& c : cases) {
    std::string line = "x";
    append_csv_field(line, c.field, c.delimiter, U'"');
    EXPECT_EQ(line, std::string("x") + c.expected) << c.field;
  }
}

// Numbers are written without a look for special bytes only where none of their
// bytes can be the delimiter or the quote.
TEST(AppendDelimitedLine, QuotesNumbersOnlyWhenADigitSignOrPointIsSpecial) {
  struct Case {
    char32_t delimiter;
    char32_t quote;
    const char* expected;
  };
  const Case cases[] = {
      {U',', U'"', "-15,-1.50,a.b-1\n"},
      {U';', U'\'', "-15;-1.50;a.b-1\n"},
      {U'.', U'"', "-15.\"-1.50\".\"a.b-1\"\n"},
      {U'-', U'"', "\"-15\"-\"-1.50\"-\"a.b-1\"\n"},
      {U'5', U'"', "\"-15\"5\"-1.50\"5a.b-1\n"},
      {U',', U'-', "---15-,---1.50-,-a.b--1-\n"},
      {U',', U'.', "-15,.-1..50.,.a..b-1.\n"},
  };
  Row row = row_new();
  row_set(row, "i", Value(std::int64_t{-15}));
  row_set(row, "d", Value(*decimal_parse_plain("-1.50")));
  row_set(row, "s", Value(std::string("a.b-1")));
  const std::vector<std::string> columns = {"i", "d", "s"};
  for (const Case& c : cases) {
    std::string line, scratch;
    ColumnPositions positions;
    append_delimited_line(line, row, columns, positions, csv_quoting(c.delimiter, c.quote), "\n", scratch);
    EXPECT_EQ(line, c.expected) << static_cast<char>(c.delimiter) << static_cast<char>(c.quote);
  }
}

}  // namespace
}  // namespace kx
