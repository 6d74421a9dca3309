// Pure conversions of the ODBC layer: cell texts to values by column type, binary cells,
// parameter forms of engine and JSON values, key texts, SQL type names, buffer plans.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include "connect/odbc/odbc_cell_value.hpp"
#include "connect/odbc/odbc_params.hpp"
#include "connect/odbc/odbc_types.hpp"
#include "connect/sql/row_key_values.hpp"
#include "engine/values/value_json.hpp"

namespace kx {
namespace odbc_values_test {

// Size and digits default to 0, which stands for a size the driver did not declare.
OdbcDataType type(std::int16_t sql, std::uint64_t size = 0, std::int16_t digits = 0) {
  return odbc_data_type(sql, size, digits);
}

// The value's variant and its JSON form, e.g. "Int 42", "Decimal {"$kx_decimal":"3.14"}".
std::string shown(const Value& v) {
  // Indexed by the variant's position, so the names must follow the order of Value's alternatives.
  // A new alternative needs its name at the same place, or the texts shift or the index runs past
  // the array.
  static const char* kinds[] = {"Null", "Bool", "Int", "Float", "Decimal", "String", "Date", "DateTime", "Json"};
  return std::string(kinds[v.index()]) + " " + value_to_json_tagged(v).dump();
}

// Text that does not fit its column type is kept unchanged as a String instead of failing.
// NUMERIC(10,0) fits an Int, while precision 20 may exceed 64 bits and gives a Decimal even for
// 42. A single comma is read as the decimal point, so "3,14" is 3.14, but "1,234,567" has two and
// stays text. The day 2024-02-30 has the right form but does not exist, so it stays text too.
TEST(OdbcCellValue, TextsByColumnType) {
  struct Case {
    OdbcDataType type;
    const char* text;
    const char* want;
  } cases[] = {
      {type(SQL_NUMERIC, 10, 0), " 42 ", "Int 42"},
      {type(SQL_NUMERIC, 20, 0), "42", R"(Decimal {"$kx_decimal":"42"})"},
      {type(SQL_NUMERIC, 10, 2), "3,14", R"(Decimal {"$kx_decimal":"3.14"})"},
      {type(SQL_DECIMAL, 10, 2), "1,234,567", R"(String "1,234,567")"},
      {type(SQL_DECIMAL, 40, 0), "1234567890123456789012345678", R"(Decimal {"$kx_decimal":"1234567890123456789012345678"})"},
      {type(SQL_INTEGER), "+7", "Int 7"},
      {type(SQL_INTEGER), "7.0", R"(String "7.0")"},
      {type(SQL_BIGINT), "9223372036854775808", R"(String "9223372036854775808")"},
      {type(SQL_DOUBLE), "2,5", "Float 2.5"},
      {type(SQL_REAL), "abc", R"(String "abc")"},
      {type(SQL_TYPE_DATE), "2024-03-01 00:00:00", R"(Date "2024-03-01")"},
      {type(SQL_TYPE_DATE), "01/03/2024", R"(String "01/03/2024")"},
      {type(SQL_TYPE_TIMESTAMP), "2024-03-01T10:20:30.5", R"(DateTime "2024-03-01 10:20:30.500")"},
      {type(SQL_TYPE_TIMESTAMP), "2024-03-01 10:20:30.123456", R"(DateTime "2024-03-01 10:20:30.123456")"},
      {type(SQL_TYPE_TIMESTAMP), "2024-03-01", R"(DateTime "2024-03-01 00:00:00")"},
      {type(SQL_TYPE_TIMESTAMP), "2024-02-30 10:00:00", R"(String "2024-02-30 10:00:00")"},
      {type(SQL_BIT), "Y", "Bool true"},
      {type(SQL_BIT), "False", "Bool false"},
      {type(SQL_BIT), "yes", R"(String "yes")"},
      {type(SQL_VARCHAR, 10), " padded ", R"(String " padded ")"},
      {type(SQL_TYPE_TIME), "10:20:30", R"(String "10:20:30")"},
      {type(SQL_VARBINARY, 4), "0x4869", R"(String "Hi")"},
      {type(SQL_VARBINARY, 4), "0x00FF", R"(String "\\x00ff")"},
      {type(SQL_LONGVARBINARY), "0xABC", R"(String "0xABC")"},
      {type(SQL_BINARY, 2), "0X41", R"(String "0X41")"},
      {type(SQL_BINARY, 2), "\\x4142", R"(String "AB")"},
  };
  // Binary cells arrive as hex after "0x" or "\x". Printable bytes become text, 0x4869 giving
  // "Hi", while 0x00FF is shown as \x00ff. An odd number of digits, as in 0xABC, or an upper-case
  // "0X" leaves the cell as it came.
  for (const auto& c : cases) EXPECT_EQ(shown(odbc_cell_value(c.type, c.text)), c.want) << c.text;
}

TEST(OdbcCellValue, FetchErrorMessages) {
  // The state in brackets decides: 01004 means truncated data and gets the explanation of the read
  // buffer, while 08S01 gets the short prefix.
  EXPECT_EQ(odbc_fetch_error_message("SQLFetch: [01004] (0) String data, right Truncated"),
            "ODBC: a value is longer than the read buffer (65536 characters for columns of undeclared size, e.g. "
            "CLOB/TEXT): SQLFetch: [01004] (0) String data, right Truncated");
  EXPECT_EQ(odbc_fetch_error_message("SQLFetch: [08S01] lost"), "ODBC fetch: SQLFetch: [08S01] lost");
}

TEST(OdbcTypes, NamesAndBufferPlans) {
  struct Case {
    OdbcDataType type;
    const char* name;
    std::size_t base;
    bool undeclared;
  } cases[] = {
      {type(SQL_VARCHAR, 20), "VARCHAR(20)", 20, false},
      {type(SQL_VARCHAR, 0), "VARCHAR", 65536, true},
      {type(SQL_WVARCHAR, 70000), "NVARCHAR(70000)", 65536, true},
      {type(SQL_WCHAR, 3), "NCHAR(3)", 3, false},
      {type(SQL_NUMERIC, 10, 2), "NUMERIC(10,2)", 13, false},
      {type(SQL_DECIMAL, 5, 0), "DECIMAL(5,0)", 8, false},
      {type(SQL_FLOAT, 53), "FLOAT(53)", 40, false},
      {type(SQL_FLOAT, 0), "FLOAT", 40, false},
      {type(SQL_LONGVARCHAR, 8190), "LONGVARCHAR", 65536, true},
      {type(SQL_WLONGVARCHAR), "NLONGVARCHAR", 65536, true},
      {type(SQL_LONGVARBINARY), "LONGVARBINARY", 131072, true},
      {type(SQL_VARBINARY, 16), "VARBINARY(16)", 32, false},
      {type(SQL_BINARY), "BINARY", 131072, true},
      {type(SQL_TYPE_TIMESTAMP, 26, 6), "TIMESTAMP", 40, false},
      {type(SQL_TYPE_TIME, 8, 0), "TIME", 32, false},
      {type(SQL_TYPE_DATE), "DATE", 16, false},
      {type(SQL_BIT), "BIT", 8, false},
      {type(SQL_BIGINT), "BIGINT", 24, false},
      {type(SQL_UNKNOWN_TYPE), "UNKNOWN", 65536, true},
      {type(SQL_GUID, 36), "OTHER(-11)", 65536, true},
  };
  // A declared text size is the base itself; a missing one, or one above the limit such as 70000,
  // becomes 65536 and counts as undeclared. Binary types need two hex digits per byte, so 16 gives
  // 32 and the undeclared size gives 131072. Exact numbers get three characters more than their
  // precision: 10 gives 13. A type without a name shows its code, as in OTHER(-11).
  for (const auto& c : cases) {
    EXPECT_EQ(odbc_sql_type_name(c.type), c.name);
    EXPECT_EQ(odbc_buffer_plan(c.type).base_chars, c.base) << c.name;
    EXPECT_EQ(odbc_buffer_plan(c.type).undeclared, c.undeclared) << c.name;
  }
  std::vector<OdbcColumn> narrow{{"a", type(SQL_VARCHAR, 10), true}, {"b", type(SQL_INTEGER), true}};
  EXPECT_EQ(odbc_batch_size(narrow), 1000u);
  // One column of undeclared size is enough to lower the batch from 1000 rows to 64, which limits
  // the memory of the fetch buffers.
  narrow.push_back({"clob", type(SQL_LONGVARCHAR), true});
  EXPECT_EQ(odbc_batch_size(narrow), 64u);
}

std::string form(const OdbcParam& p) {
  // Narrows each wide unit to one char, which is right for ASCII only; a case with other letters
  // would need a real conversion.
  std::string text(p.text.begin(), p.text.end());  // ASCII in these cases
  // Has no default branch, so a compiler can warn when a new parameter form is not handled here.
  switch (p.form) {
    case OdbcParamForm::null: return "NULL";
    case OdbcParamForm::bit: return p.bit ? "bit 1" : "bit 0";
    case OdbcParamForm::int64: return "int " + std::to_string(p.i);
    case OdbcParamForm::float64: return "float " + std::to_string(p.f);
    case OdbcParamForm::timestamp:
      return "timestamp " + sql_datetime_text(p.when);
    case OdbcParamForm::date: return "date " + sql_date_text(p.when);
    case OdbcParamForm::wide_text: return "text " + text;
    case OdbcParamForm::decimal_text:
      return "decimal(" + std::to_string(p.precision) + "," + std::to_string(p.scale) + ") " + text;
  }
  return "?";
}

// Precision leaves out leading zeros but the text keeps them: -007.50 counts 7, 5 and 0 and gives
// (3,2). 0.00 gives (2,2), and a plain 0 still needs precision 1. The tags work only with a string
// inside, otherwise the object is sent as JSON text. 18446744073709551615 exceeds a signed 64-bit
// integer and becomes a float, rounded up to ...616. Strings that look like full dates are bound
// as dates, blanks around them allowed, but 2024-3-1 stays text.
TEST(OdbcParams, JsonValueForms) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"$kx_decimal":"123.45"})", "decimal(5,2) 123.45"},
      {R"({"$kx_decimal":"-007.50"})", "decimal(3,2) -007.50"},
      {R"({"$kx_decimal":"0"})", "decimal(1,0) 0"},
      {R"({"$kx_decimal":"0.00"})", "decimal(2,2) 0.00"},
      {R"({"$kx_decimal":12.5})", R"(text {"$kx_decimal":12.5})"},
      {R"({"$kx_json":"[1,2]"})", "text [1,2]"},
      {R"({"$kx_json":[1,2]})", R"(text {"$kx_json":[1,2]})"},
      {R"({"a":1,"b":2})", R"(text {"a":1,"b":2})"},
      {"[1, 2]", "text [1,2]"},
      {"null", "NULL"},
      {"true", "bit 1"},
      {"-5", "int -5"},
      {"18446744073709551615", "float 18446744073709551616.000000"},
      {"2.5", "float 2.500000"},
      {R"("2024-03-01 10:20:30")", "timestamp 2024-03-01 10:20:30"},
      {R"("2024-03-01T10:20:30.25")", "timestamp 2024-03-01 10:20:30.250"},
      {R"(" 2024-03-01 ")", "date 2024-03-01"},
      {R"("2024-3-1")", "text 2024-3-1"},
      {R"(" x ")", "text  x "},
  };
  for (const auto& c : cases) EXPECT_EQ(form(json_to_odbc_param(Json::parse(c.json))), c.want) << c.json;
}

// Engine values already have a type, so nothing is guessed from their text: the String 2024-03-01
// stays text here, though the same JSON string becomes a date. Decimals and Date values are sent
// as text as well.
TEST(OdbcParams, EngineValueForms) {
  std::vector<Value> values{Value(Null{}),           Value(true),
                            Value(std::int64_t{-3}), Value(1.5),
                            Value(*decimal_parse("1.50")), Value(std::string("2024-03-01")),
                            Value(Date{"2024-03-01"}),  json_to_value(Json::parse(R"({"k":[1]})"))};
  std::vector<std::string> got;
  for (const auto& p : values_to_odbc_params(values)) got.push_back(form(p));
  EXPECT_EQ(got, (std::vector<std::string>{"NULL", "bit 1", "int -3", "float 1.500000", "text 1.50", "text 2024-03-01",
                                           "text 2024-03-01", R"(text {"k":[1]})"}));
}

// Only a whole text of digits with an optional sign becomes a number, and its leading zeros are
// lost: -0042 gives -42. One above the largest 64-bit integer stays a string, as do a lone "+", an
// empty text and " 7", whose blank is not trimmed.
TEST(OdbcParams, KeyTexts) {
  struct Case {
    const char* text;
    const char* json;
  } cases[] = {{"-0042", "-42"},    {"00123", "123"},       {"+7", "7"},     {"9223372036854775808", R"("9223372036854775808")"},
               {" 7", R"(" 7")"},   {"+", R"("+")"},         {"", R"("")"},   {"A-1", R"("A-1")"},
               {"4.5", R"("4.5")"}};
  for (const auto& c : cases) EXPECT_EQ(text_to_json_scalar(c.text).dump(), c.json) << c.text;
}

TEST(RowKeyValues, KeysInOrderAndMissingOnes) {
  Json row = Json::parse(R"({"id":1,"ID":2,"name":"n"})");
  std::vector<RowEntry> entries;
  // The entries point into row and own nothing, so row must outlive them and must not lose or
  // replace its members meanwhile.
  for (auto it = row.begin(); it != row.end(); ++it) entries.emplace_back(it.key(), &it.value());
  entries.emplace_back("id", &row["name"]);  // a repeated name: the first wins
  // The keys come back in the order asked for, name before id, and not in the order of the row.
  // The second id entry points at "n", so the result 1 shows that the first one was used.
  auto keys = odbc_key_values({"name", "id"}, entries);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(*(*keys)[0], "n");
  EXPECT_EQ(*(*keys)[1], 1);
  // Names are compared with their case: "Name" does not match "name", just as id and ID are two
  // fields of this row.
  EXPECT_EQ(odbc_key_values({"Name"}, entries).error(), "key field 'Name' is missing in the row");
  EXPECT_TRUE(odbc_key_values({}, {})->empty());
  // Unlike odbc_key_values, a missing field is no error here but gives a null under its name, and
  // a repeated key is kept, so the result has one pair per requested name.
  auto pairs = key_json_pairs({"id", "gone", "id"}, row);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1].first, "gone");
  EXPECT_TRUE(pairs[1].second.is_null());
  EXPECT_EQ(pairs[2].second, 1);
}

}  // namespace
}  // namespace kx
