#include "engine/config/union_config.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"

namespace kx {
namespace union_config_test {

using testing::ErrorCase;
using testing::J;

TEST(UnionConfig, EmptyObjectGivesConcatWithoutMapping) {
  auto cfg = read_union_config(J("{}"));
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->mode, "concat");
  EXPECT_TRUE(cfg->fields.empty());
  EXPECT_EQ(cfg->missing_field, "null");
  EXPECT_FALSE(cfg->add_source_field);
  EXPECT_EQ(cfg->source_field_name, "_union_source");
  EXPECT_EQ(cfg->zip_mismatch, "truncate");
  EXPECT_TRUE(cfg->handle_labels.empty());
}

TEST(UnionConfig, ReadsFieldsAndLabelsInBothForms) {
  auto cfg = read_union_config(J(R"({"mode": "zip", "add_source_field": true, "source_field_name": "src",
    "fields": [{"name": "id", "from": {"input_main": "code", "in2": "key"}}, ["qty"]],
    "handle_labels": {"in2": "Second"}})"));
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->mode, "zip");
  ASSERT_EQ(cfg->fields.size(), 2u);
  EXPECT_EQ(cfg->fields[0].from.at("in2"), "key");
  EXPECT_EQ(cfg->fields[1].name, "qty");
  EXPECT_TRUE(cfg->fields[1].from.empty());
  EXPECT_EQ(union_flow_label(*cfg, "in2"), "Second");
  EXPECT_EQ(union_flow_label(*cfg, "input_main"), "input_main");

  auto positional = read_union_config(J(R"(["mix", [], "omit", true])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->mode, "mix");
  EXPECT_EQ(positional->missing_field, "omit");
  EXPECT_TRUE(positional->add_source_field);
  EXPECT_EQ(positional->source_field_name, "_union_source");
}

TEST(UnionConfig, ReadFailuresGiveTheFirstErrorText) {
  const ErrorCase cases[] = {
      {R"({"fields": [{"from": {}}]})", "missing field `name`"},
      {R"({"fields": [[]]})", "invalid length 0, expected struct UnionField with 2 elements"},
      {R"({"handle_labels": {"a": 1}})", "invalid type: integer `1`, expected a string"},
      {R"({"fields": [{"name": "x", "from": {"a": null}}]})", "invalid type: null, expected a string"},
      {R"({"add_source_field": "true"})", "invalid type: string \"true\", expected a boolean"},
      {"null", "invalid type: null, expected struct UnionConfig"},
  };
  testing::expect_read_errors(read_union_config, cases);
}

TEST(UnionConfig, ModeChecksAreExactAndZipNeedsAMapping) {
  struct Case {
    const char* config;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"mode": "concat"})", ""},
      {R"({"mode": "mix"})", ""},
      {R"({"mode": "zip", "fields": [{"name": "a"}]})", ""},
      {R"({"mode": "zip"})", "union u1: zip mode requires field mapping (Mapping tab)"},
      {R"({"mode": "ZIP"})", "union u1: unknown mode 'ZIP'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    auto checked = check_union_mode(*read_union_config(J(c.config)), "u1");
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(UnionConfig, MissingFieldErrorNamesEveryGapWithItsFlowLabel) {
  auto cfg = read_union_config(J(R"({"missing_field": "error", "handle_labels": {"in2": "Orders"},
    "fields": [{"name": "id", "from": {"in1": "id"}}, {"name": "qty", "from": {"in1": "q", "in2": "q"}},
               {"name": "note"}]})"));
  ASSERT_TRUE(cfg) << cfg.error();
  auto checked = check_union_missing_fields(*cfg, {"in1", "in2"}, "u1");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            "union u1: the flows do not all have the same fields (missing field = error): 'id' (not in Orders), "
            "'note' (not in in1), 'note' (not in Orders)");

  cfg->missing_field = "null";
  EXPECT_TRUE(check_union_missing_fields(*cfg, {"in1", "in2"}, "u1"));
  cfg->missing_field = "error";
  cfg->fields.pop_back();
  EXPECT_TRUE(check_union_missing_fields(*cfg, {"in1"}, "u1"));
}

}  // namespace
}  // namespace kx
