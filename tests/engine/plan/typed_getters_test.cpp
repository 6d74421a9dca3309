/*
 * Checks the getters that turn one prop into a list, a map or records. Each accepts the value as
 * JSON proper or as text that itself contains JSON. The string list, string map, pivot column and
 * generated key getters answer unreadable input with the caller's default. The sink column getter
 * instead returns an error that names the setting, and keeps the default for input that is absent,
 * null or blank.
 */
#include "engine/plan/typed_getters.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace typed_getters_test {

// Builds a spec whose only prop is `v`; the argument is raw JSON, so a text value needs its quotes
// and inner escapes.
NodeSpec single(const std::string& value_json) {
  auto spec = build_node_spec(Json::parse("{\"props\":{\"v\":" + value_json + "}}"));
  EXPECT_TRUE(spec.has_value());
  return std::move(*spec);
}

const std::vector<std::string> kDefaultList{"dflt"};

// One wrong element rejects the whole list: ["a",1] gives the default, not ["a"]. Blanks around a
// list held in text are accepted, but other characters after it are not.
TEST(TypedGetters, StringListFromValueOrText) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"(["a","b"])", {"a", "b"}},
      {R"("[\"a\",\"b\"]")", {"a", "b"}},
      {R"(" [\"a\"] ")", {"a"}},
      {R"(["a",1])", kDefaultList},
      {R"("not json")", kDefaultList},
      {R"("[\"a\"] x")", kDefaultList},
      {"null", kDefaultList},
      {R"({"a":"b"})", kDefaultList},
  };
  for (const auto& [json, expected] : cases) {
    auto spec = single(json);
    EXPECT_EQ(get_prop_string_list(spec, "v", kDefaultList), expected) << json;
    // Reading a prop marks it as used even when its value was refused and the default returned, so
    // the line reports nothing left over in any case.
    EXPECT_EQ(unused_props_line(spec, "t", "n"), "[spec][t] n: 1 props received, all used") << json;
  }
  auto spec = single("1");
  EXPECT_EQ(get_prop_string_list(spec, "absent", kDefaultList), kDefaultList);
}

TEST(TypedGetters, StringMapKeepsTextValuesOnly) {
  const std::unordered_map<std::string, std::string> dflt{{"d", "d"}};
  EXPECT_EQ(get_prop_string_map(single(R"({"A":"1"})"), "v", dflt),
            (std::unordered_map<std::string, std::string>{{"A", "1"}}));
  EXPECT_EQ(get_prop_string_map(single(R"("{\"A\":\"1\"}")"), "v", dflt),
            (std::unordered_map<std::string, std::string>{{"A", "1"}}));
  // A number is not converted to text; a single such value makes the getter return the whole
  // default map.
  EXPECT_EQ(get_prop_string_map(single(R"({"A":1})"), "v", dflt), dflt);
}

TEST(TypedGetters, PivotColumnsAndGeneratedKey) {
  // The second item is positional and gives only the value, so its alias is empty.
  auto columns = get_prop_pivot_columns(single(R"([{"value":"2024","alias":"y"},["q1"]])"), "v", {});
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].value, "2024");
  EXPECT_EQ(columns[0].alias, "y");
  EXPECT_EQ(columns[1].value, "q1");
  EXPECT_EQ(columns[1].alias, "");
  // `value` is required: an item without it makes the list unreadable, and the default, here
  // empty, is returned.
  EXPECT_TRUE(get_prop_pivot_columns(single(R"([{"alias":"y"}])"), "v", {}).empty());

  // The designer's text carries a dbType key that the record does not know.
  GenKeyCfg key = get_prop_gen_key_cfg(
      single(R"("{\"outputFieldName\":\"id\",\"sourceDbColumn\":\"ID\",\"dbType\":\"int\"}")"), "v", {});
  EXPECT_EQ(key.outputFieldName, "id");
  EXPECT_EQ(key.sourceDbColumn, "ID");
  EXPECT_EQ(key.dbFunction, "");
  GenKeyCfg dflt{"o", "s", "f"};
  EXPECT_EQ(get_prop_gen_key_cfg(single("5"), "v", dflt).outputFieldName, "o");
}

// Only `dbColumn` is given, so everything else shows its default: nullable and enabled start as
// true, the key flags as false. The joined texts below are empty only if all three are.
TEST(TypedGetters, SinkColumnsReadWithDefaults) {
  auto columns = get_prop_sink_columns(single(R"("[{\"dbColumn\":\"id\"}]")"), "v", {});
  ASSERT_TRUE(columns.has_value()) << columns.error();
  ASSERT_EQ(columns->size(), 1u);
  const SinkColumn& c = columns->front();
  EXPECT_EQ(c.dbColumn, "id");
  EXPECT_TRUE(c.nullable);
  EXPECT_TRUE(c.enabled);
  EXPECT_FALSE(c.isPk || c.isKey || c.isHashKey);
  EXPECT_EQ(c.dbType + c.sourceField + c.dbFunction, "");
  EXPECT_FALSE(c.keyOperator.has_value() || c.keyLogic.has_value());
}

TEST(TypedGetters, SinkColumnsAbsentNullOrBlankTakeTheDefault) {
  SinkColumn d;
  d.dbColumn = "d";
  const std::vector<SinkColumn> dflt{d};
  // Blank text counts as not set, so it takes the default here instead of failing as unreadable
  // JSON.
  for (const char* json : {"null", R"("")", R"("  ")"}) {
    auto columns = get_prop_sink_columns(single(json), "v", dflt);
    ASSERT_TRUE(columns.has_value()) << json;
    ASSERT_EQ(columns->size(), 1u) << json;
    EXPECT_EQ(columns->front().dbColumn, "d");
  }
  // The spec holds only `v`, so asking for `sinkColumns` covers the missing key.
  auto absent = get_prop_sink_columns(single("1"), "sinkColumns", dflt);
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->size(), 1u);
}

// A position appears only when the setting was text. Column 32 is the brace closing the second
// record, where the missing field is noticed. In "not json" the n could begin null, so reading
// fails at the second character.
TEST(TypedGetters, SinkColumnsPresentButUnreadableFailNamingTheSetting) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"("[{\"dbColumn\":\"a\"},{\"dbType\":\"x\"}]")",
       "setting 'v' cannot be read: missing field `dbColumn` at line 1 column 32"},
      {R"([{"dbColumn":"a","nullable":"false"}])",
       "setting 'v' cannot be read: invalid type: string \"false\", expected a boolean"},
      {R"("not json")", "setting 'v' cannot be read: expected ident at line 1 column 2"},
      {"7", "setting 'v' cannot be read: invalid type: integer `7`, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto columns = get_prop_sink_columns(single(c.json), "v", {});
    ASSERT_FALSE(columns.has_value()) << c.json;
    EXPECT_EQ(columns.error(), c.error);
  }
}

}  // namespace
}  // namespace kx
