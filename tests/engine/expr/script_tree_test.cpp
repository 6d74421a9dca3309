/*
 * Exercises the conversion of JSON into script statements, from accepted input to the exact
 * wording of refusals. Each text is parsed to a Json value first and then goes to
 * `script_list_from_json` for a list or `script_stmt_from_json` for a single statement, and either
 * gives the statements or one error string. The accepted cases look inside the `kind` variant,
 * while the refused ones compare the whole message, so rewording an error or reordering the
 * variant breaks these tests.
 */
#include <gtest/gtest.h>

#include "engine/expr/script_tree.hpp"

namespace kx {
namespace script_tree_test {

const std::string kStmtKinds =
    "one of `Let`, `Assign`, `SetVar`, `Do`, `If`, `Skip`, `Reject`, `Expect`, `Log`, `Error`, `Emit`, `Repeat`, `For`";

std::expected<ScriptList, std::string> read_list(const char* text) { return script_list_from_json(Json::parse(text)); }

// Unknown keys don't hurt: the `Skip` entry carries `label` and `anything` and is still read.
TEST(ScriptStmtJson, ReadsEveryKind) {
  auto list = read_list(R"([
    {"kind":"Let","name":"a","expr":{"kind":"Literal","value":1}},
    {"kind":"Assign","field":"f","expr":{"kind":"FieldRef","input":"__local","field":"a"}},
    {"kind":"SetVar","name":"v","expr":{"kind":"Literal","value":1}},
    {"kind":"Do","expr":{"kind":"FunctionCall","name":"next","args":[]}},
    {"kind":"If","cond":{"kind":"Literal","value":true},"then":[{"kind":"Skip"}],"else":[]},
    {"kind":"Skip","label":"x","anything":[1]},
    {"kind":"Reject","reason":null},
    {"kind":"Expect","cond":{"kind":"Literal","value":true},"action":"warn","message":null,"label":"r1"},
    {"kind":"Log","expr":{"kind":"Literal","value":"hi"},"level":"info"},
    {"kind":"Error","expr":{"kind":"Literal","value":"bad"}},
    {"kind":"Emit"},
    {"kind":"Repeat","count":{"kind":"Literal","value":3},"varName":null},
    {"kind":"For","varName":"x","list":{"kind":"Literal","value":null},"body":[{"kind":"Emit"}]}
  ])");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 13u);
  // The variant's alternatives must stand in the order of this list, `Let` at 0 through `For` at
  // 12. A kind inserted in the middle shifts every later index and fails here.
  for (std::size_t i = 0; i < list->size(); ++i) EXPECT_EQ((*list)[i].kind.index(), i);
  const auto& if_ = std::get<ScriptStmt::If>((*list)[4].kind);
  EXPECT_EQ(if_.then.size(), 1u);
  EXPECT_TRUE(if_.else_.empty());
  // A JSON null for an optional expression gives a null pointer, just like `message` below, so
  // code using these members has to test them first.
  EXPECT_EQ(std::get<ScriptStmt::Reject>((*list)[6].kind).reason, nullptr);
  const auto& expect = std::get<ScriptStmt::Expect>((*list)[7].kind);
  EXPECT_EQ(expect.action, "warn");
  EXPECT_EQ(expect.label, "r1");
  EXPECT_EQ(expect.message, nullptr);
  const auto& repeat = std::get<ScriptStmt::Repeat>((*list)[11].kind);
  // `varName` was null and `body` was left out; the first reads as unset, the second as an empty
  // list.
  EXPECT_FALSE(repeat.varName);
  EXPECT_TRUE(repeat.body.empty());
  EXPECT_EQ(std::get<ScriptStmt::For>((*list)[12].kind).body.size(), 1u);
}

TEST(ScriptStmtJson, OptionalFieldsDefault) {
  auto if_only = script_stmt_from_json(Json::parse(R"({"kind":"If","cond":{"kind":"Literal","value":1}})"));
  ASSERT_TRUE(if_only) << if_only.error();
  EXPECT_TRUE(std::get<ScriptStmt::If>(if_only->kind).then.empty());
  // `message` is left out here instead of being null, and the statement must still be read.
  auto expect = script_stmt_from_json(
      Json::parse(R"({"kind":"Expect","cond":{"kind":"Literal","value":1},"action":"x","label":"l"})"));
  ASSERT_TRUE(expect) << expect.error();
  auto repeat = script_stmt_from_json(
      Json::parse(R"({"kind":"Repeat","count":{"kind":"Literal","value":1},"varName":"i"})"));
  ASSERT_TRUE(repeat);
  EXPECT_EQ(std::get<ScriptStmt::Repeat>(repeat->kind).varName, "i");
}

// Only the first problem is reported: `{"kind":"For"}` lacks both `varName` and `list` but names
// `varName`. Kinds are case-sensitive, and a null `else` is refused although a missing one is
// fine.
TEST(ScriptStmtJson, ErrorTexts) {
  const struct {
    const char* text;
    // An owning string, because the first row joins its text with `kStmtKinds` at run time.
    std::string want;
  } cases[] = {
      {R"([{"kind":"let","name":"a","expr":{"kind":"Literal","value":1}}])",
       "unknown variant `let`, expected " + kStmtKinds},
      {R"([{"kind":"If","cond":{"kind":"Literal","value":1},"else":null}])",
       "invalid type: null, expected a sequence"},
      {R"([{"kind":"For"}])", "missing field `varName`"},
      {R"([{"kind":"For","varName":"x"}])", "missing field `list`"},
      {R"([{"kind":"Expect","cond":{"kind":"Literal","value":1},"action":"warn"}])", "missing field `label`"},
      {R"([{"kind":"Expect","label":"l"}])", "missing field `cond`"},
      {R"(["Skip"])", "invalid type: string \"Skip\", expected internally tagged enum ScriptStmt"},
      {R"([{"name":"a"}])", "missing field `kind`"},
      {R"([{"kind":5}])", "invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":"Skip"})", "invalid type: map, expected a sequence"},
      {R"(null)", "invalid type: null, expected a sequence"},
      {R"([{"kind":"Let","name":"a","expr":{"kind":"Nope"}}])",
       "unknown variant `Nope`, expected one of `Literal`, `literal`, `FieldRef`, `fieldRef`, `DirectFieldRef`, "
       "`directFieldRef`, `BinaryOp`, `binaryOp`, `UnaryOp`, `unaryOp`, `FunctionCall`, `functionCall`, `CaseWhen`, "
       "`caseWhen`, `Cast`, `cast`, `FieldAccess`, `fieldAccess`, `IsNull`, `isNull`, `IsNotNull`, `isNotNull`, "
       "`Coalesce`, `coalesce`"},
      {R"([{"kind":"Skip"},{"kind":"Repeat","count":{"kind":"Literal","value":1},"varName":1}])",
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read_list(c.text);
    // Stops at a row that was wrongly accepted, since `error()` may not be called on a result
    // holding a value.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace kx
