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

// The line written in place equals the slow twin's, field by field, on rows of every
// kind (the texts holding delimiters, quotes, line breaks and multi-byte characters),
// under one-byte and multi-byte delimiters and quotes.
TEST(AppendDelimitedLine, InPlaceLineEqualsTheFieldByFieldLine) {
  const Value values[] = {Value(Null{}),
                          Value(true),
                          Value(std::int64_t{0}),
                          Value(std::int64_t{INT64_MIN}),
                          Value(1.25),
                          Value(-1e300),
                          Value(*decimal_parse_plain("-0.000000000000000000000000001")),
                          Value(*decimal_parse_plain("79228162514264337593543950335")),
                          Value(std::string()),
                          Value(std::string("plain")),
                          Value(std::string("a,b;c")),
                          Value(std::string("say \"hi\" ''twice''")),
                          Value(std::string("two\nlines\r\n")),
                          Value(std::string("caf\xC3\xA9 \xC2\xA7 \xE2\x82\xAC")),
                          Value(std::string(200, '"')),
                          Value(Date{"2024-05-01"}),
                          Value(DateTime{"2024-05-01 10:00:00"}),
                          Value(Json::parse(R"({"a":[1,"x,y"]})"))};
  const std::pair<char32_t, char32_t> quotings[] = {{U',', U'"'}, {U';', U'\''}, {U'.', U'-'},
                                                    {U'\u00A7', U'\u20AC'}, {U'1', U'e'}};
  const std::size_t kinds = std::size(values);
  for (const auto& [delimiter, quote] : quotings) {
    const CsvQuoting csv = csv_quoting(delimiter, quote);
    for (std::size_t start = 0; start < kinds; ++start) {
      // Rows of five values each, one of them without JSON, and a column the row lacks.
      Row row = row_new();
      std::vector<std::string> columns;
      for (std::size_t k = 0; k < 5; ++k) {
        const std::size_t at = (start + k * 3) % (kinds - (start % 2));  // odd starts leave JSON out
        const std::string name = "c" + std::to_string(k);
        row_set(row, name, values[at]);
        columns.push_back(name);
      }
      columns.push_back("missing");
      for (const std::string_view ending : {"\n", "\r\n"}) {
        std::string fast = "before", slow = "before", scratch;
        ColumnPositions fast_positions, slow_positions;
        append_delimited_line(fast, row, columns, fast_positions, csv, ending, scratch);
        append_delimited_line_by_field(slow, row, columns, slow_positions, csv, ending, scratch);
        EXPECT_EQ(fast, slow) << "start " << start << " delimiter " << static_cast<std::uint32_t>(delimiter);
      }
    }
  }
}

}  // namespace
}  // namespace kx
