/*
 * Checks keys that join the values of several fields into one string, so that rows can be compared
 * by comparing strings. key_of() builds a key part by part, and the tests then compare keys, ask
 * whether a key is null, split it back into parts, show it as text or read a single Int from it. A
 * Null part must stay distinct from every text tried against it, even from one that looks like a
 * null marker.
 */
#include "engine/rows/row_key.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "engine/rows/row_builders.hpp"

namespace kx {
namespace row_key_test {

using test::make_row;

std::string key_of(std::vector<Value> parts, bool case_sensitive = true) {
  std::string key;
  for (const Value& v : parts) row_key_add_part(key, &v, case_sensitive);
  return key;
}

TEST(RowKey, EqualAndDistinctKeys) {
  struct Case {
    const char* what;
    std::vector<Value> a;
    std::vector<Value> b;
    bool case_sensitive;
    bool equal;
  };
  // Parts need clear bounds: simply joined with a bar, "a|b" with "c" and "a" with "b|c" would
  // both read a|b|c. Lower-casing leaves the ß in "Straße", so it does not match "strasse" as full
  // case folding would.
  const Case cases[] = {
      {"int and digit text", {std::int64_t{1}}, {std::string("1")}, true, true},
      {"letter case kept", {std::string("ABC")}, {std::string("abc")}, true, false},
      {"letter case ignored", {std::string("ABC")}, {std::string("abc")}, false, true},
      {"lower-cased, not folded", {std::string("Straße")}, {std::string("STRASSE")}, false, false},
      {"separator inside a part", {std::string("a|b"), std::string("c")}, {std::string("a"), std::string("b|c")}, true, false},
      {"length digits inside a part", {std::string("1:x"), std::string("")}, {std::string(""), std::string("1:x")}, true, false},
      {"null is not the empty text", {Null{}}, {std::string("")}, true, false},
      {"null equals null", {Null{}, std::string("x")}, {Null{}, std::string("x")}, true, true},
      {"null marker text is a text", {std::string("__null__")}, {Null{}}, true, false},
      {"two empty parts against one", {std::string(""), std::string("")}, {std::string("")}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_of(c.a, c.case_sensitive) == key_of(c.b, c.case_sensitive), c.equal) << c.what;
  }
}

TEST(RowKey, NullKeyNeedsEveryPartNull) {
  EXPECT_TRUE(row_key_is_null(key_of({Null{}})));
  EXPECT_TRUE(row_key_is_null(key_of({Null{}, Null{}})));
  EXPECT_FALSE(row_key_is_null(key_of({Null{}, std::int64_t{2}})));
  EXPECT_FALSE(row_key_is_null(key_of({std::string("")})));
  EXPECT_FALSE(row_key_is_null(key_of({std::string(""), std::string("")})));
  EXPECT_FALSE(row_key_is_null(key_of({std::string("__null__")})));
  // Having no parts does not count as having only null parts.
  EXPECT_FALSE(row_key_is_null(""));  // no parts
}

TEST(RowKey, RowFieldsMissingFieldIsNullPart) {
  Row row = make_row({{"a", std::int64_t{7}}, {"b", Null{}}});
  const std::vector<std::string> fields{"a", "b", "c"};
  std::string key = row_key_of(row, fields);
  // Field c is not in the row and gives the same part as the Null in b, while the Int 7 gives the
  // same part as the text "7".
  EXPECT_EQ(key, key_of({std::string("7"), Null{}, Null{}}));
  auto parts = row_key_parts(key);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], std::optional<std::string>("7"));
  EXPECT_FALSE(parts[1].has_value());
  EXPECT_EQ(row_key_display(key), "7|null|null");
  // The display text leaves out the part bounds, so this one part looks just like the two parts
  // "a:b" and "c". It must not stand in for the key in comparisons.
  EXPECT_EQ(row_key_display(key_of({std::string("a:b|c")})), "a:b|c");
}

// A one-part key gives back its Int only when its text is the one an Int is keyed under.
TEST(RowKey, SingleIntOfAKey) {
  struct Case {
    std::vector<Value> parts;
    std::optional<std::int64_t> number;
  };
  // The smallest Int must come back too, though its digits without the sign exceed the largest
  // Int. 9223372036854775808 is one above that maximum. Texts such as "07" or "+7" are keys of
  // their own, and reading them as 7 would merge them with the key of the Int 7.
  const Case cases[] = {
      {{std::int64_t{7}}, 7},
      {{std::string("7")}, 7},
      {{std::int64_t{-42}}, -42},
      {{std::numeric_limits<std::int64_t>::min()}, std::numeric_limits<std::int64_t>::min()},
      {{std::string("9223372036854775808")}, std::nullopt},
      {{std::string("07")}, std::nullopt},
      {{std::string("+7")}, std::nullopt},
      {{std::string("-0")}, std::nullopt},
      {{std::string(" 7")}, std::nullopt},
      {{std::string("")}, std::nullopt},
      {{Null{}}, std::nullopt},
      {{std::int64_t{7}, std::int64_t{8}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string key = key_of(c.parts);
    EXPECT_EQ(row_key_single_int(key), c.number) << row_key_display(key);
  }
}

}  // namespace
}  // namespace kx
