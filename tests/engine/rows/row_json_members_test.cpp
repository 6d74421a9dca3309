/*
 * Checks the writing of chosen row fields as JSON members, each a name and value without enclosing
 * braces. The texts come back in the order the names were asked for.
 */
#include "engine/rows/row_json_members.hpp"

#include <gtest/gtest.h>

#include "engine/rows/row_builders.hpp"

namespace kx {
namespace row_json_members_test {

using test::make_row;
using Texts = std::vector<std::string>;

TEST(RowJsonMembers, CompactMembersWithNullForMissing) {
  Row row = make_row({{"a b", std::string("x\"y")}, {"n", std::int64_t{3}}, {"j", Json::parse(R"({"k":[1,{}]})")}});
  // The row has no field "gone", yet it gets a null member, so the result has one text per name.
  EXPECT_EQ(row_json_members(row, Texts{"a b", "n", "j", "gone"}),
            (Texts{R"("a b":"x\"y")", R"("n":3)", R"("j":{"k":[1,{}]})", R"("gone":null)"}));
}

TEST(RowJsonMembers, PrettyMembersNestOneLevelDeeper) {
  Row row = make_row({{"f", Json::parse(R"({"a":1})")},
                      {"s", std::string("t")},
                      {"l", Json::parse(R"({"x":[1,[]],"e":{}})")}});
  auto lines = row_json_members_pretty(row, Texts{"f", "s", "l", "gone"}, "  ");
  // The indent is both the prefix of the member and the step per level: "a" sits two units in and
  // the closing brace one.
  EXPECT_EQ(lines[0], "  \"f\": {\n    \"a\": 1\n  }");
  EXPECT_EQ(lines[1], "  \"s\": \"t\"");
  EXPECT_EQ(lines[2],
            "  \"l\": {\n    \"x\": [\n      1,\n      []\n    ],\n    \"e\": {}\n  }");
  EXPECT_EQ(lines[3], "  \"gone\": null");
  EXPECT_EQ(row_json_members_pretty(row, Texts{"f"}, "\t")[0], "\t\"f\": {\n\t\t\"a\": 1\n\t}");
}

}  // namespace
}  // namespace kx
