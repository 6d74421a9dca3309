// The column decoders: PostgreSQL's packed NUMERIC text and binary cells, MySQL type
// names from column metadata and the values chosen by them.
#include <gtest/gtest.h>

#include <string>

#include "connect/mysql/mysql_column_value.hpp"
#include "connect/postgres/pg_column_value.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace column_values_test {

// Checks the cell decoders without any server, on cells and column metadata built by hand. The
// helpers lay out big-endian PostgreSQL cells or MySQL column descriptions, the decoder under test
// turns them into a Value, and most results are compared as one "Kind:text" string, so that a
// right text under a wrong type still fails. Malformed cells are as much a part of the tables as
// good ones, and depending on the decoder they give no value, Null or an error message. This
// helper writes the low 16 bits, high byte first: 10000 becomes 27 10.
std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }

// ndigits, weight, sign, dscale, digits.
std::string packed(unsigned count, int weight, unsigned sign, unsigned scale, std::initializer_list<unsigned> digits) {
  // The count is passed apart from the digits so that a case can declare more digits than it
  // holds. The mask gives a negative weight its 16-bit two's complement form, so -1 is written as
  // ff ff.
  std::string out = be16(count) + be16(static_cast<unsigned>(weight) & 0xffff) + be16(sign) + be16(scale);
  for (unsigned d : digits) out += be16(d);
  return out;
}

// Prefixes the text with the name of the active alternative. The names are looked up by index, so
// they must stay in the order of Value's alternatives and cover all of them.
std::string shown(const Value& v) {
  static const char* const kinds[] = {"Null", "Bool", "Int", "Float", "Decimal", "String", "Date", "DateTime", "Json"};
  return std::string(kinds[v.index()]) + ":" + value_to_text(v);
}

TEST(PgNumericText, PackedFormsAndMalformedOnes) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Digits are base 10000 and the weight is the power of the first one: {1, 2345} at weight 1 is 1
  // * 10000 + 2345 = 12345, and {5000} at weight -1 is 5000 / 10000 = 0.5. The scale only sets how
  // many decimals are written, so {7, 1} with scale 6 is 7 + 1 / 10000, padded to 7.000100.
  const Case cases[] = {
      {packed(2, 1, 0, 0, {1, 2345}), "12345"},
      {packed(1, -1, 0, 1, {5000}), "0.5"},
      {packed(1, -1, 0, 3, {5000}), "0.500"},
      {packed(1, -1, 0x4000, 2, {5000}), "-0.50"},
      {packed(2, 0, 0, 6, {7, 1}), "7.000100"},
      {packed(0, 0, 0, 2, {}), "0.00"},
      {packed(0, 0, 0xC000, 0, {}), "NaN"},
      {packed(0, 0, 0xD000, 0, {}), "Infinity"},
      {packed(0, 0, 0xF000, 0, {}), "-Infinity"},
      {packed(1, 0, 0x1234, 0, {1}), std::nullopt},   // unknown sign
      {packed(1, 0, 0, 0, {10000}), std::nullopt},    // digit out of range
      {packed(2, 1, 0, 0, {1}), std::nullopt},        // shorter than its digit count
      {packed(0x8001, 0, 0, 0, {1}), std::nullopt},   // top bit of the count
      {std::string("\0\0\0", 3), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pg_numeric_text(c.in), c.out);
}

TEST(PgColumnValue, BinaryCells) {
  // Weight 9 makes the first ten digits the integer part, 40 decimal places wide, and the eleventh
  // gives 5000 / 10000, written as .50 by scale 2. The number is too wide for Decimal, so its text
  // must come back as a String.
  const std::string forty = packed(11, 9, 0, 2, {1234, 5678, 9012, 3456, 7890, 1234, 5678, 9012, 3456, 7890, 5000});
  struct Case {
    const char* type;
    std::string cell;
    const char* shown;
  };
  // Cells that contain zero bytes need an explicit length, or the string would end at the first
  // one. Dates count days and timestamps count microseconds from 2000-01-01, so -1 lands just
  // before midnight of that day. In arrays each element follows its own length: length 0 is an
  // empty string, length -1 is NULL. An array with a NULL comes as text rather than as a Json
  // list, and one with zero dimensions is the empty list.
  const Case cases[] = {
      {"numeric", forty, "String:1234567890123456789012345678901234567890.50"},
      {"numeric", packed(1, -1, 0, 2, {5000}), "Decimal:0.50"},
      {"float4", std::string("\x3d\xcc\xcc\xcd", 4), "Float:0.1"},
      {"int2", std::string("\xff\xfe", 2), "Int:-2"},
      {"int4", std::string("\0\0\0\x07", 4), "Int:7"},
      {"int4", std::string("\0\x07", 2), "Null:"},  // wrong width, and the raw bytes hold a zero
      {"bytea", std::string("\0\x01", 2), "String:\\x0001"},
      {"date", std::string("\0\0\0\0", 4), "Date:2000-01-01"},
      {"date", std::string("\xff\xff\xff\xff", 4), "Date:1999-12-31"},
      {"timestamptz", std::string("\0\0\0\0\0\0\0\x01", 8), "DateTime:2000-01-01T00:00:00.000001+00:00"},
      {"timestamp", std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8), "DateTime:1999-12-31 23:59:59.999999"},
      {"jsonb", std::string("\x01[1]", 4), "Json:[1]"},
      {"text[]", std::string("\0\0\0\x01\0\0\0\0\0\0\0\x19\0\0\0\x02\0\0\0\x01\0\0\0\x01x\0\0\0\0", 29), "Json:[\"x\",\"\"]"},
      {"int4[]", std::string("\0\0\0\x01\0\0\0\x01\0\0\0\x17\0\0\0\x02\0\0\0\x01\0\0\0\x04\0\0\0\x05\xff\xff\xff\xff", 32),
       "String:{5,NULL}"},
      {"int4[]", std::string("\0\0\0\0\0\0\0\0\0\0\0\x17", 12), "Json:[]"},
      {"inet", "not\xff", "Null:"},
  };
  // value() throws if the decoder returned an error, so an error cannot pass for a Null cell.
  for (const Case& c : cases) EXPECT_EQ(shown(pg_column_value(c.type, c.cell).value()), c.shown) << c.type;
  // An absent cell is SQL NULL, which is different from a cell of zero bytes.
  EXPECT_EQ(shown(pg_column_value("int4", std::nullopt).value()), "Null:");
}

// An array header in the server's binary form: dimensions, a NULL flag, the element
// type, then a size and lower bound per dimension.
std::string array_cell(std::vector<std::pair<std::int32_t, std::int32_t>> dims, std::string elements = "") {
  // The header follows from dims alone and the elements are appended untouched, so a case can make
  // the two disagree.
  std::string out;
  auto put = [&](std::int32_t v) {
    // Shifts of 24, 16, 8 and 0 write the high byte first. The cast to unsigned keeps the shift
    // free of sign extension for negative values.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((static_cast<std::uint32_t>(v) >> shift) & 0xFF);
  };
  put(static_cast<std::int32_t>(dims.size()));
  put(0);
  // The element type, the same value as the \x17 in the int4[] cells of the previous test.
  put(23);
  for (auto [size, lower] : dims) {
    put(size);
    put(lower);
  }
  return out + elements;
}

// A cell that declares more than it holds fails before any text is built for it.
TEST(PgColumnValue, ArrayCellsMustHoldWhatTheyDeclare) {
  // Sizes are multiplied, and a product alone would mislead: 65536 * 65536 is 2^32, which is 0 in
  // 32 bits, and a later dimension of 0 would hide a huge one. Each element needs at least its
  // 4-byte length, so 3 elements cannot fit in 4 bytes. Ten bytes do satisfy that minimum for 2
  // elements, but after the NULL the second one claims 9 bytes with 2 left. A header with one
  // dimension takes 12 + 8 = 20 bytes, so a cut at 14 ends inside it.
  const std::pair<std::string, std::string> cases[] = {
      {array_cell({{100000000, 1}, {0, 1}}), "array cell declares a dimension of 0 elements"},
      {array_cell({{65536, 1}, {65536, 1}, {0, 1}}), "array cell declares too many elements"},
      {array_cell({{65536, 1}, {65536, 1}}), "array cell declares too many elements"},
      {array_cell({{3, 1}}, std::string("\0\0\0\0", 4)), "array cell declares 3 elements but holds 4 bytes for them"},
      {array_cell({{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}), "array cell declares 7 dimensions"},
      {array_cell({{2, 1}}, std::string("\0\0\0\x04\0\0\0\x05\xff\xff\xff\xff\0", 13)),
       "array cell holds more bytes than its elements"},
      {array_cell({{2, 1}}, std::string("\xff\xff\xff\xff\0\0\0\x09\0\0", 10)), "array cell ends inside its elements"},
      {array_cell({{1, 1}}).substr(0, 14), "array cell too short for its dimensions"},
  };
  for (const auto& [cell, message] : cases) {
    auto value = pg_column_value("int4[]", cell);
    ASSERT_FALSE(value.has_value()) << message;
    EXPECT_EQ(value.error(), message);
  }
}

// The defaults describe a character column. Charset 63 is MySQL's binary one, and passing it turns
// the same type code into its binary counterpart, VARCHAR into VARBINARY.
MysqlColumnInfo column(enum_field_types type, unsigned flags = 0, unsigned charset = 45, unsigned long length = 80,
                       bool json = false) {
  return {type, flags, charset, length, json};
}

TEST(MysqlTypeName, FromCodeFlagsAndCharset) {
  struct Case {
    MysqlColumnInfo info;
    const char* name;
  };
  // One BLOB code covers the whole TEXT and BLOB family, so length and charset decide the name.
  // Length counts bytes: 1020 is 255 characters of 4 bytes, hence TINYTEXT. The json mark takes
  // precedence over LONGTEXT. UNSIGNED is added to BIGINT, but not to DECIMAL or BIT, even when
  // the flag is set.
  const Case cases[] = {
      {column(MYSQL_TYPE_TINY, 0, 63, 1), "TINYINT"},
      {column(MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG, 63, 20), "BIGINT UNSIGNED"},
      {column(MYSQL_TYPE_NEWDECIMAL, UNSIGNED_FLAG, 63, 10), "DECIMAL"},
      {column(MYSQL_TYPE_VAR_STRING), "VARCHAR"},
      {column(MYSQL_TYPE_VAR_STRING, 0, 63), "VARBINARY"},
      {column(MYSQL_TYPE_STRING, ENUM_FLAG), "ENUM"},
      {column(MYSQL_TYPE_STRING, 0, 63), "BINARY"},
      {column(MYSQL_TYPE_BLOB, 0, 63, 65535), "BLOB"},
      {column(MYSQL_TYPE_BLOB, 0, 45, 4294967295UL), "LONGTEXT"},
      {column(MYSQL_TYPE_BLOB, 0, 45, 1020), "TINYTEXT"},
      {column(MYSQL_TYPE_BLOB, 0, 45, 4294967295UL, true), "JSON"},
      {column(MYSQL_TYPE_BIT, UNSIGNED_FLAG, 63, 8), "BIT"},
  };
  for (const Case& c : cases) EXPECT_EQ(mysql_type_name(c.info), c.name);
}

TEST(MysqlColumnValue, ChosenByName) {
  auto bytes = [](std::string_view b) {
    MysqlCell cell;
    cell.kind = MysqlCell::Kind::bytes;
    cell.bytes = b;
    return cell;
  };
  MysqlCell big;
  big.kind = MysqlCell::Kind::integer;
  big.integer = -1;  // all bits set: 2^64 - 1 unsigned
  const auto u64 = column(MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG, 63);
  // The value exceeds a signed 64-bit Int, so it must move to Decimal instead of turning up as -1.
  EXPECT_EQ(shown(mysql_column_value(mysql_type_name(u64), u64, big)), "Decimal:18446744073709551615");
  MysqlCell f;
  f.kind = MysqlCell::Kind::real32;
  f.real32 = 0.1f;
  // Widened directly, 0.1f would be 0.10000000149011612 as a double. The expected 0.1 needs the
  // shortest text of the float.
  EXPECT_EQ(shown(mysql_column_value("FLOAT", column(MYSQL_TYPE_FLOAT, 0, 63), f)), "Float:0.1");

  struct Case {
    MysqlColumnInfo info;
    std::string cell;
    const char* shown;
  };
  // The type name decides, not the look of the content: 42 stays a String in a VARCHAR and becomes
  // Json in a JSON column. Text that does not parse as JSON is kept as a String. Binary bytes that
  // read as text stay text, and those with a zero byte are written as hex.
  const Case cases[] = {
      {column(MYSQL_TYPE_NEWDECIMAL, 0, 63), "12.50", "Decimal:12.50"},
      // Beyond the engine's decimal: the text is kept, not lost.
      {column(MYSQL_TYPE_NEWDECIMAL, 0, 63), "123456789012345678901234567890123456789.5",
       "String:123456789012345678901234567890123456789.5"},
      {column(MYSQL_TYPE_VAR_STRING), "42", "String:42"},
      {column(MYSQL_TYPE_VAR_STRING), "null", "String:null"},
      {column(MYSQL_TYPE_BLOB, 0, 45, 4294967295UL, true), "{\"a\": [1]}", "Json:{\"a\":[1]}"},
      {column(MYSQL_TYPE_BLOB, 0, 45, 4294967295UL, true), "not json", "String:not json"},
      {column(MYSQL_TYPE_JSON, 0, 63), "42", "Json:42"},
      {column(MYSQL_TYPE_BIT, UNSIGNED_FLAG, 63), "A", "String:A"},
      {column(MYSQL_TYPE_BIT, UNSIGNED_FLAG, 63), std::string("\0", 1), "String:\\x00"},
      {column(MYSQL_TYPE_GEOMETRY, 0, 63), std::string("\x01\0", 2), "String:\\x0100"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(mysql_column_value(mysql_type_name(c.info), c.info, bytes(c.cell))), c.shown) << c.cell;
  }
  // A cell left at its defaults stands for NULL, whatever the column type.
  EXPECT_EQ(shown(mysql_column_value("INT", column(MYSQL_TYPE_LONG, 0, 63), MysqlCell{})), "Null:");
}

}  // namespace
}  // namespace kx
