/*
 * Checks the shared readers for settings that arrive either as JSON values or as text holding
 * JSON, along with the plain readers for string maps and objects.
 */
#include "engine/config/setting_reading.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"

namespace kx {
namespace setting_reading_test {

using testing::ErrorCase;
using testing::J;

TEST(SettingReading, TextAndValueFormsReadAlike) {
  auto from_value = read_setting<std::vector<std::string>>(J(R"j(["a", "b"])j"));
  // The spaces around the array are there to show that blanks at either end of the text are
  // harmless.
  auto from_text = read_setting<std::vector<std::string>>(Json(R"j( ["a", "b"] )j"));
  ASSERT_TRUE(from_value) << from_value.error();
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(*from_value, *from_text);

  // The value ends at column 5, a space follows, and the `x` at column 7 is what gets reported: a
  // readable start is not enough.
  auto trailing = read_setting<std::vector<std::string>>(Json(R"j(["a"] x)j"));
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error(), "trailing characters at line 1 column 7");
  auto not_text = read_setting<std::vector<std::string>>(Json("a, b"));
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error(), "expected value at line 1 column 1");
}

TEST(SettingReading, StringMapsAndObjectsKeepTheirEntries) {
  auto map = read_string_map(J(R"j({"b": "2", "a": "1"})j"));
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at("a"), "1");
  auto object = read_json_object(J(R"j({"z": 1, "a": [2]})j"));
  ASSERT_TRUE(object) << object.error();
  // The dumped text pins the entry order as well, with `z` still ahead of `a`.
  EXPECT_EQ(object->dump(), R"j({"z":1,"a":[2]})j");

  const ErrorCase map_errors[] = {
      {R"j({"a": 1})j", "invalid type: integer `1`, expected a string"},
      {R"j(["a"])j", "invalid type: sequence, expected a map"},
  };
  testing::expect_read_errors(read_string_map, map_errors);
  // Unlike `read_setting`, this reader does not look inside text: the string "{}" is refused
  // although it holds an object.
  const ErrorCase object_errors[] = {
      {"null", "invalid type: null, expected a map"},
      {R"j("{}")j", "invalid type: string \"{}\", expected a map"},
  };
  testing::expect_read_errors(read_json_object, object_errors);
}

}  // namespace
}  // namespace kx
