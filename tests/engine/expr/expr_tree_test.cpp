/*
 * Checks how expression trees are read from JSON, both from a parsed document and straight from
 * text. The first tests cover accepted spellings and the value type chosen for literals; the later
 * ones compare error messages word for word. The two list functions build the long "expected one
 * of" endings that several messages share. The text reader gets its own test because only it can
 * report positions, duplicate keys and nesting depth.
 */
#include <gtest/gtest.h>

#include "engine/expr/expr_tree.hpp"

namespace kx {
namespace expr_tree_test {

// Each kind appears twice, capitalized and then with a small first letter, in a fixed order. The
// messages are compared whole, so a change in order breaks the tests just as a missing name does.
std::string kinds_list() {
  return "one of `Literal`, `literal`, `FieldRef`, `fieldRef`, `DirectFieldRef`, `directFieldRef`, `BinaryOp`, "
         "`binaryOp`, `UnaryOp`, `unaryOp`, `FunctionCall`, `functionCall`, `CaseWhen`, `caseWhen`, `Cast`, "
         "`cast`, `FieldAccess`, `fieldAccess`, `IsNull`, `isNull`, `IsNotNull`, `isNotNull`, `Coalesce`, "
         "`coalesce`";
}

// Every operator is listed in three spellings, for example `LTE`, `Lte`, `lte`.
std::string operators_list() {
  std::string out = "one of ";
  const char* ops[] = {"ADD", "SUB", "MUL", "DIV", "MOD", "EQ", "NE", "LT", "LTE", "GT", "GTE", "AND", "OR",
                       "CONCAT", "COALESCE"};
  bool first = true;
  for (std::string op : ops) {
    std::string cap = op.substr(0, 1);
    std::string low;
    // The shift is right for the capital letters A to Z only. An operator name with an underscore
    // or a digit would come out garbled.
    for (char c : op) low += static_cast<char>(c - 'A' + 'a');
    cap += low.substr(1);
    for (const std::string& s : {op, cap, low}) {
      if (!first) out += ", ";
      first = false;
      out += "`" + s + "`";
    }
  }
  return out;
}

// The text must be valid JSON, because it is parsed before the tree reader sees it. If the reader
// accepts it, the check fails but the helper still returns an empty string, so the caller's loop
// can go on.
std::string read_error(const char* text) {
  auto node = expr_node_from_json(Json::parse(text));
  EXPECT_FALSE(node) << text;
  return node ? std::string() : node.error();
}

TEST(ExprTreeJson, ReadsEveryKindInBothSpellings) {
  // The order is part of the test: entry i must produce the alternative with index i in
  // ExprNode::kind, so a new text belongs at the position of its alternative. The branch with the
  // extra key "note" shows that unknown keys are tolerated there.
  const char* texts[] = {
      R"({"kind":"Literal","value":1})",
      R"({"kind":"fieldRef","input":"a","field":"x"})",
      R"({"kind":"directFieldRef","field":"x"})",
      R"({"kind":"binaryOp","op":"lte","left":{"kind":"literal","value":1},"right":{"kind":"Literal","value":2}})",
      R"({"kind":"UnaryOp","op":"Neg","expr":{"kind":"Literal","value":1}})",
      R"({"kind":"FunctionCall","name":"upper","args":[]})",
      R"({"kind":"CaseWhen","branches":[{"condition":{"kind":"Literal","value":true},"value":{"kind":"Literal","value":1},"note":1}],"default":null})",
      R"({"kind":"cast","expr":{"kind":"Literal","value":"1"},"target_type":"int"})",
      R"({"kind":"FieldAccess","expr":{"kind":"DirectFieldRef","field":"j"},"field":"a"})",
      R"({"kind":"isNull","expr":{"kind":"Literal","value":null}})",
      R"({"kind":"IsNotNull","expr":{"kind":"Literal","value":null}})",
      R"({"kind":"coalesce","args":[{"kind":"Literal","value":null}]})",
  };
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    auto node = expr_node_from_json(Json::parse(texts[i]));
    ASSERT_TRUE(node) << texts[i] << ": " << node.error();
    EXPECT_EQ(node->kind.index(), i);
  }
  // Entry 3 is read again because the index alone does not show that the small spelling "lte" gave
  // the right operator.
  auto bin = expr_node_from_json(Json::parse(texts[3]));
  EXPECT_EQ(std::get<ExprNode::BinaryOp>(bin->kind).op, BinaryOperator::LTE);
}

// The two 64-bit limits stay Int, and one above the upper limit becomes Float. A number written
// with a point or an exponent is Float even if it is whole, as 3.0 and 1e2 are. A quoted "12"
// stays text.
TEST(ExprTreeJson, LiteralValuesByTrial) {
  const struct {
    const char* value;
    std::size_t index;  // Null, Bool, Int, Float, String
  } cases[] = {
      {"null", 0}, {"true", 1}, {"9223372036854775807", 2}, {"-9223372036854775808", 2},
      {"9223372036854775808", 3}, {"3.0", 3}, {"1e2", 3}, {"\"12\"", 4},
  };
  for (const auto& c : cases) {
    std::string text = std::string(R"({"kind":"Literal","value":)") + c.value + "}";
    auto node = expr_node_from_json(Json::parse(text));
    ASSERT_TRUE(node) << text;
    EXPECT_EQ(std::get<ExprNode::Literal>(node->kind).value.index(), c.index) << text;
  }
}

// Names are case-sensitive and only the listed spellings count, so "Fieldref" and the key "Op" are
// not recognized. When several fields are missing, one is reported: the binary node lacking both
// op and right complains about `op`. Wrong types are described by what was found, with the value
// for scalars but only "map" for an object.
TEST(ExprTreeJson, ErrorTexts) {
  const struct {
    const char* text;
    std::string want;
  } cases[] = {
      {R"({"kind":"Literal"})", "missing field `value`"},
      {R"({"kind":"LITERAL","value":1})", "unknown variant `LITERAL`, expected " + kinds_list()},
      {R"({"kind":"Fieldref","input":"a","field":"b"})", "unknown variant `Fieldref`, expected " + kinds_list()},
      {R"({"kind":"BinaryOp","op":"Le","left":{"kind":"Literal","value":1},"right":{"kind":"Literal","value":1}})",
       "unknown variant `Le`, expected " + operators_list()},
      {R"({"kind":"BinaryOp","left":{"kind":"Literal","value":1}})", "missing field `op`"},
      {R"({"kind":"BinaryOp","Op":"ADD","left":{"kind":"Literal","value":1},"right":{"kind":"Literal","value":1}})",
       "missing field `op`"},
      {R"({"kind":"Literal","value":[1]})", "data did not match any variant of untagged enum LiteralValue"},
      {R"({"kind":"Literal","value":{"a":1}})", "data did not match any variant of untagged enum LiteralValue"},
      {R"({"kind":"BinaryOp","op":"ADD","left":5,"right":{"kind":"Literal","value":1}})",
       "invalid type: integer `5`, expected internally tagged enum ExprNode"},
      {R"({"kind":0})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"value":1})", "missing field `kind`"},
      {R"("abc")", "invalid type: string \"abc\", expected internally tagged enum ExprNode"},
      {R"({"kind":"FunctionCall","name":"f"})", "missing field `args`"},
      {R"({"kind":"FunctionCall","name":"f","args":{}})", "invalid type: map, expected a sequence"},
      {R"({"kind":"FunctionCall","name":1.5,"args":[]})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"kind":"UnaryOp","op":1,"expr":{"kind":"Literal","value":1}})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"kind":"CaseWhen","branches":[1]})", "invalid type: integer `1`, expected struct CaseBranch"},
      {R"({"kind":"CaseWhen","branches":[{"value":{"kind":"Literal","value":1}}]})", "missing field `condition`"},
      {R"({"kind":"CaseWhen","branches":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"kind":"IsNull","expr":true})", "invalid type: boolean `true`, expected internally tagged enum ExprNode"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.want) << c.text;
}

// A default that is left out and one that is null both end up as a null pointer, so later code
// cannot tell them apart.
TEST(ExprTreeJson, CaseWhenDefaultIsOptional) {
  for (const char* text : {R"({"kind":"CaseWhen","branches":[]})", R"({"kind":"CaseWhen","branches":[],"default":null})"}) {
    auto node = expr_node_from_json(Json::parse(text));
    ASSERT_TRUE(node) << node.error();
    EXPECT_EQ(std::get<ExprNode::CaseWhen>(node->kind).default_, nullptr);
  }
  auto with = expr_node_from_json(Json::parse(R"({"kind":"CaseWhen","branches":[],"default":{"kind":"Literal","value":1}})"));
  ASSERT_TRUE(with);
  EXPECT_NE(std::get<ExprNode::CaseWhen>(with->kind).default_, nullptr);
}

TEST(ExprTreeText, ReportsPositionTrailingCharactersAndDepth) {
  auto ok = expr_node_from_text(" {\"kind\":\"Literal\",\"value\":1} \n");
  ASSERT_TRUE(ok) << ok.error();

  auto trailing = expr_node_from_text(R"({"kind":"Literal","value":1} x)");
  ASSERT_FALSE(trailing);
  // Columns count from 1. The object takes 28 characters and the space is the 29th, so the x
  // stands in column 30.
  EXPECT_EQ(trailing.error(), "trailing characters at line 1 column 30");

  auto dup = expr_node_from_text(R"({"kind":"Literal","value":1,"value":2})");
  ASSERT_FALSE(dup);
  // Only the start of the message is compared here and below, which leaves the exact position
  // open.
  EXPECT_TRUE(dup.error().starts_with("duplicate field `value`")) << dup.error();

  // Builds levels - 1 IsNull nodes around one literal, so the argument equals the depth in nested
  // objects. The limit lies between 127, which is accepted, and 128.
  auto nest = [](int levels) {
    std::string t;
    for (int i = 1; i < levels; ++i) t += R"({"kind":"IsNull","expr":)";
    t += R"({"kind":"Literal","value":1})";
    t += std::string(static_cast<std::size_t>(levels - 1), '}');
    return t;
  };
  EXPECT_TRUE(expr_node_from_text(nest(127)));
  auto too_deep = expr_node_from_text(nest(128));
  ASSERT_FALSE(too_deep);
  EXPECT_TRUE(too_deep.error().starts_with("recursion limit exceeded at line 1")) << too_deep.error();

  auto missing = expr_node_from_text("{\n\"kind\":\"Literal\"}");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("missing field `value` at line 2 column")) << missing.error();
}

}  // namespace
}  // namespace kx
