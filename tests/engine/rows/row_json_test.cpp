/*
 * Checks the way from JSON objects to rows and back. Reading keeps the member order and gives
 * objects with the same names one shared layout; writing is tried with sorted names, in field
 * order, and in field order with decimals tagged.
 */
#include "engine/rows/row_json.hpp"

#include <gtest/gtest.h>

#include "engine/rows/row_builders.hpp"

namespace kx {
namespace row_json_test {

using test::make_row;

TEST(RowJson, FromObjectKeepsMemberOrderAndSharesLayout) {
  Row r1 = row_from_json_object(Json::parse(R"({"id":7,"name":"ann","tags":[1],"big":18446744073709551615,"n":null})"));
  Row r2 = row_from_json_object(Json::parse(R"({"id":8,"name":"bob","tags":{},"big":1,"n":2.5})"));
  EXPECT_EQ(test::names_of(r1), (std::vector<std::string>{"id", "name", "tags", "big", "n"}));
  // The layout depends on the names and their order only: tags and n hold different kinds in the
  // two objects.
  EXPECT_EQ(r1.schema.get(), r2.schema.get());
  EXPECT_EQ(std::get<std::int64_t>(*row_get(r1, "id")), 7);
  EXPECT_EQ(std::get<std::string>(*row_get(r1, "name")), "ann");
  EXPECT_EQ(std::get<Json>(*row_get(r1, "tags")).dump(), "[1]");
  // 18446744073709551615 is above the Int maximum, so it is read as a double.
  EXPECT_TRUE(std::holds_alternative<double>(*row_get(r1, "big")));
  EXPECT_TRUE(is_null(*row_get(r1, "n")));
}

TEST(RowJson, EmptyObjectOrNonObjectGivesEmptyRow) {
  for (const char* text : {"{}", "[1,2]", "3"}) {
    Row row = row_from_json_object(Json::parse(text));
    EXPECT_TRUE(row.values.empty()) << text;
    EXPECT_EQ(row.schema.get(), empty_schema().get()) << text;
  }
}

TEST(RowJson, SortedOrdersNamesByBytes) {
  Row row = make_row({{"b", std::int64_t{1}}, {"a", std::int64_t{2}}, {"B", std::int64_t{3}}, {"ab", Null{}}});
  // In byte order upper case comes before lower case, and "a" before the longer "ab".
  EXPECT_EQ(row_to_json_sorted(row).dump(), R"({"B":3,"a":2,"ab":null,"b":1})");
}

TEST(RowJson, InOrderAndTaggedDifferOnlyForDecimals) {
  Row row = make_row({{"z", *decimal_parse("34.50")}, {"a", std::string("t")}, {"f", 1.5}});
  // As a plain number 34.50 loses its last zero; the tagged form keeps the exact text.
  EXPECT_EQ(row_to_json_in_order(row).dump(), R"({"z":34.5,"a":"t","f":1.5})");
  EXPECT_EQ(row_to_json_tagged(row).dump(), R"({"z":{"$kx_decimal":"34.50"},"a":"t","f":1.5})");
}

}  // namespace
}  // namespace kx
