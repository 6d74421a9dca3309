/*
 * Takes small scripts from JSON text through compilation to execution and checks the outcome, the
 * row, emitted rows, log lines and rule counts. Builder functions write the JSON, and a Harness
 * reads and compiles it once and then runs it for one row after another. Variables, rule counters
 * and logs live in the Harness and carry over between rows, while the local row and the emitted
 * list start empty on each run. The last tests stop after compiling and look at the numbering of
 * rules and at errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/expr/script_compile.hpp"
#include "engine/expr/script_exec.hpp"
#include "engine/expr/script_tree.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace script_exec_test {

// ---- JSON builders of statements and expressions -------------------------------

std::string lit(std::string_view json) { return fmt::format(R"({{"kind":"Literal","value":{}}})", json); }
// Doubled braces in these formats print one brace. Names are inserted without escaping, so they
// must not contain quotes or backslashes.
std::string fld(std::string_view name) { return fmt::format(R"({{"kind":"DirectFieldRef","field":"{}"}})", name); }
// Names the local row as input, so a row column of the same name is not considered. A bare name
// from fld looks in the row first and in the locals second.
std::string loc(std::string_view name) {
  return fmt::format(R"({{"kind":"FieldRef","input":"__local","field":"{}"}})", name);
}
// Operands are finished JSON and go in unquoted, which lets the builders nest to any depth.
std::string op(std::string_view o, const std::string& l, const std::string& r) {
  return fmt::format(R"({{"kind":"BinaryOp","op":"{}","left":{},"right":{}}})", o, l, r);
}
std::string fn(std::string_view name, const std::string& arg) {
  return fmt::format(R"({{"kind":"FunctionCall","name":"{}","args":[{}]}})", name, arg);
}
// Joins finished statements into a JSON array. The same form serves as a whole script, as a branch
// and as a loop body.
template <class... S>
std::string list(const S&... stmts) {
  std::vector<std::string> parts{stmts...};
  return fmt::format("[{}]", fmt::join(parts, ","));
}
std::string let(std::string_view name, const std::string& e) {
  return fmt::format(R"({{"kind":"Let","name":"{}","expr":{}}})", name, e);
}
std::string assign(std::string_view field, const std::string& e) {
  return fmt::format(R"({{"kind":"Assign","field":"{}","expr":{}}})", field, e);
}
std::string setvar(std::string_view name, const std::string& e) {
  return fmt::format(R"({{"kind":"SetVar","name":"{}","expr":{}}})", name, e);
}
// Without an else part the list is empty. An else-if is written as an else list that holds another
// If.
std::string if_(const std::string& c, const std::string& then, const std::string& else_ = "[]") {
  return fmt::format(R"({{"kind":"If","cond":{},"then":{},"else":{}}})", c, then, else_);
}
std::string skip() { return R"({"kind":"Skip"})"; }
std::string emit() { return R"({"kind":"Emit"})"; }
// The default is a bare JSON null, meaning that no reason is given, and the script supplies its
// own wording. Passing lit("null") is different: that is an expression whose value is Null, and it
// gives an empty reason.
std::string reject(const std::string& reason = "null") {
  return fmt::format(R"({{"kind":"Reject","reason":{}}})", reason);
}
// As with reject, a bare null message means none was given. The action is passed through unchecked
// so that tests can also write words the compiler must refuse.
std::string expect(const std::string& c, std::string_view action, std::string_view label,
                   const std::string& message = "null") {
  return fmt::format(R"({{"kind":"Expect","cond":{},"action":"{}","message":{},"label":"{}"}})", c, action, message,
                     label);
}
std::string log_(const std::string& e) { return fmt::format(R"({{"kind":"Log","expr":{},"level":"info"}})", e); }
std::string error_(const std::string& e) { return fmt::format(R"({{"kind":"Error","expr":{}}})", e); }
// The count is an expression, so tests can pass texts, fractions and Null. An empty var writes
// null, a loop without a variable.
std::string repeat(const std::string& count, std::string_view var, const std::string& body) {
  return fmt::format(R"({{"kind":"Repeat","count":{},"varName":{},"body":{}}})", count,
                     var.empty() ? "null" : fmt::format("\"{}\"", var), body);
}
std::string for_(std::string_view var, const std::string& l, const std::string& body) {
  return fmt::format(R"({{"kind":"For","varName":"{}","list":{},"body":{}}})", var, l, body);
}

// ---- running -------------------------------------------------------------------

const char* kind_name(const Value& v) {
  // Indexed by variant alternative, so the names must stay in the order of the kinds in Value.
  static const char* const names[] = {"Null", "Bool", "Int", "Float", "Decimal", "String", "Date", "DateTime", "Json"};
  return names[v.index()];
}

// "name=Kind:text" per column, in column order.
std::string render(const Row& row) {
  std::vector<std::string> parts;
  // Columns and values are parallel, so one index serves both. Comparing the joined text therefore
  // checks column order as well as content, and the kind prefix separates an Int 1 from a text
  // "1".
  for (std::size_t i = 0; i < row.values.size(); ++i)
    parts.push_back(fmt::format("{}={}:{}", row.schema->columns[i], kind_name(row.values[i]),
                                value_to_text(row.values[i])));
  return fmt::format("{}", fmt::join(parts, ","));
}

// Columns appear in the order given, which the rendered texts depend on. The list is taken by
// value so that its values can be moved into the row.
Row row_of(std::vector<std::pair<std::string, Value>> cols) {
  Row r = row_new();
  for (auto& [k, v] : cols) row_set(r, k, std::move(v));
  return r;
}

// Holds what one run leaves behind, whatever its outcome: a script that stops early still shows
// the changes and emitted rows from before the stop.
struct RowResult {
  ScriptOutcome outcome;
  Row row;
  Row local;
  std::vector<Row> emitted;
};

// One node run of a script: variables, rules and log lines persist over rows.
struct Harness {
  // Running the script also changes it: violations are counted in its expectations and add up over
  // the rows.
  CompiledScript script;
  Variables variables;
  std::vector<std::string> logs;  // "level|row|text"
  // The lambda captures this, so a copied or moved Harness would still log into the one it came
  // from.
  ScriptLogFn log = [this](std::string_view level, std::uint64_t row, std::string text) {
    logs.push_back(fmt::format("{}|{}|{}", level, row, text));
  };

  explicit Harness(const std::string& json) {
    auto stmts = script_list_from_json(Json::parse(json));
    EXPECT_TRUE(stmts) << stmts.error();
    auto compiled = compile_script(*stmts);
    // A constructor cannot use ASSERT, which returns from the function, so the failure is only
    // recorded and the check below leaves the script empty.
    EXPECT_TRUE(compiled) << compiled.error();
    if (compiled) script = std::move(*compiled);
  }

  // Row numbers are chosen by the caller and are not counted here; they appear in log texts, so a
  // test with several rows must pass them itself.
  RowResult run(Row row, std::uint64_t row_number = 1) {
    RowResult r{{}, std::move(row), row_new(), {}};
    // The state is tied to members of r and of the harness, so whatever the script does is visible
    // there after the call.
    ScriptRowState state{r.row, r.local, variables, row_number, r.emitted, script.expectations, log};
    r.outcome = exec_script(script.statements, state);
    return r;
  }
};

using K = ScriptOutcome::Kind;

// ---- statement table -----------------------------------------------------------

struct StmtCase {
  // Becomes part of the test name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::string script;
  ScriptOutcome outcome;
  std::string row_after;  // render() of the row after the script
  // Each emitted row as render() text, in the order of the Emit statements that ran.
  std::vector<std::string> emitted;
};

class ScriptStatements : public ::testing::TestWithParam<StmtCase> {};

TEST_P(ScriptStatements, RunOnOneRow) {
  const StmtCase& c = GetParam();
  Harness h(c.script);
  // Each case starts from this same row, so a script that assigns nothing must leave it equal to
  // kRow.
  RowResult r = h.run(row_of({{"a", Value(std::int64_t{1})}, {"b", Value(std::string("x"))}}));
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(render(r.row), c.row_after);
  std::vector<std::string> emitted;
  for (const Row& e : r.emitted) emitted.push_back(render(e));
  EXPECT_EQ(emitted, c.emitted);
}

// Must match the row built in the test above. Cases that append columns write kRow plus the new
// part; cases that change a column spell out the row.
const std::string kRow = "a=Int:1,b=String:x";

// Skip, Reject and Error end the whole script, even from inside a loop or branch, but earlier
// changes remain: after the Error case a is 3. Emit copies the row as it is at that moment. A
// Repeat count may be a numeric text, and 2.9 runs twice. A count over 1000000 fails before the
// first pass, so nothing is emitted; infinity is reported as the largest unsigned 64-bit number.
// The loop variable is a local that keeps its last value, and a loop without a pass leaves it
// alone.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptStatements,
    ::testing::Values(
        StmtCase{"Empty", "[]", ScriptOutcome::done(), kRow, {}},
        StmtCase{"AssignExistingKeepsPlaceNewAppends", list(assign("c", lit("3")), assign("a", lit("9"))),
                 ScriptOutcome::done(), "a=Int:9,b=String:x,c=Int:3", {}},
        StmtCase{"BareNamePrefersRowThenLocal",
                 list(let("a", lit("5")), let("z", lit("7")), assign("from_row", fld("a")),
                      assign("from_local", fld("z")), assign("local_a", loc("a"))),
                 ScriptOutcome::done(), kRow + ",from_row=Int:1,from_local=Int:7,local_a=Int:5", {}},
        StmtCase{"EmitCopiesCurrentState", list(emit(), assign("a", lit("2")), emit()), ScriptOutcome::done(),
                 "a=Int:2,b=String:x", {kRow, "a=Int:2,b=String:x"}},
        StmtCase{"SkipEndsList", list(skip(), assign("a", lit("2"))), ScriptOutcome::skip(), kRow, {}},
        StmtCase{"SkipInsideLoopEndsScript",
                 list(repeat(lit("3"), "", list(emit(), skip())), assign("after", lit("1"))), ScriptOutcome::skip(),
                 kRow, {kRow}},
        StmtCase{"RejectDefaultReason", list(reject()), ScriptOutcome::reject("rejected by the script"), kRow, {}},
        StmtCase{"RejectNullReasonIsEmpty", list(reject(lit("null"))), ScriptOutcome::reject(""), kRow, {}},
        StmtCase{"RejectReasonText", list(reject(op("CONCAT", lit("\"bad \""), fld("b")))),
                 ScriptOutcome::reject("bad x"), kRow, {}},
        StmtCase{"ErrorFailsWithText", list(assign("a", lit("3")), error_(lit("\"boom\"")), assign("a", lit("4"))),
                 ScriptOutcome::fail("boom"), "a=Int:3,b=String:x", {}},
        StmtCase{"ElseIfChain",
                 list(if_(op("EQ", fld("a"), lit("2")), list(assign("r", lit("\"two\""))),
                          list(if_(op("EQ", fld("a"), lit("1")), list(assign("r", lit("\"one\""))))))),
                 ScriptOutcome::done(), kRow + ",r=String:one", {}},
        StmtCase{"OutcomeInBranchEndsEnclosingList",
                 list(if_(lit("true"), list(reject(lit("\"in branch\"")))), assign("after", lit("1"))),
                 ScriptOutcome::reject("in branch"), kRow, {}},
        StmtCase{"RepeatLoopVariableCounts",
                 list(repeat(lit("\"3\""), "i", list(assign("i", loc("i")), emit()))), ScriptOutcome::done(),
                 kRow + ",i=Int:3", {kRow + ",i=Int:1", kRow + ",i=Int:2", kRow + ",i=Int:3"}},
        StmtCase{"RepeatTruncatesFraction", list(repeat(lit("2.9"), "", list(emit()))), ScriptOutcome::done(), kRow,
                 {kRow, kRow}},
        StmtCase{"LoopVariableKeepsLastValue",
                 list(let("i", lit("\"before\"")), repeat(lit("2"), "i", "[]"), assign("i", loc("i"))),
                 ScriptOutcome::done(), kRow + ",i=Int:2", {}},
        StmtCase{"LoopWithoutPassLeavesVariable",
                 list(let("i", lit("\"before\"")), repeat(lit("0"), "i", list(emit())), assign("i", loc("i"))),
                 ScriptOutcome::done(), kRow + ",i=String:before", {}},
        StmtCase{"RepeatNegativeZeroRunsNone", list(repeat(lit("-0.0"), "", list(emit()))), ScriptOutcome::done(),
                 kRow, {}},
        StmtCase{"RepeatAtLimitRuns", list(repeat(lit("1000000"), "", "[]")), ScriptOutcome::done(), kRow, {}},
        StmtCase{"RepeatAboveLimit", list(repeat(lit("1000001"), "", list(emit()))),
                 ScriptOutcome::fail("repeat: 1000001 iterations requested, the maximum is 1000000"), kRow, {}},
        StmtCase{"RepeatInfinity", list(repeat(lit("\"inf\""), "", "[]")),
                 ScriptOutcome::fail("repeat: 18446744073709551615 iterations requested, the maximum is 1000000"),
                 kRow, {}}),
    [](const ::testing::TestParamInfo<StmtCase>& info) { return std::string(info.param.name); });

// ---- Repeat counts that are no non-negative number -----------------------------

class RepeatBadCount : public ::testing::TestWithParam<std::string> {};

// The body would emit on its first pass, so the empty list shows that the count is checked before
// the loop starts.
TEST_P(RepeatBadCount, Fails) {
  Harness h(list(repeat(GetParam(), "", list(emit()))));
  RowResult r = h.run(row_new());
  EXPECT_EQ(r.outcome, ScriptOutcome::fail("repeat: the number of iterations is not a non-negative number"));
  EXPECT_TRUE(r.emitted.empty());
}

// The text "3" is a valid count, but " 3" with a leading space is not. Null and true are refused
// instead of being read as 0 and 1.
INSTANTIATE_TEST_SUITE_P(Counts, RepeatBadCount,
                         ::testing::Values(lit("-1"), lit("\"abc\""), lit("\" 3\""), lit("true"), lit("null"),
                                           lit("\"nan\"")));

// ---- If truth ------------------------------------------------------------------

struct TruthCase {
  const char* name;
  Value cond;
  const char* branch;
};

class IfTruth : public ::testing::TestWithParam<TruthCase> {};

// Both branches write r, so a wrong choice shows up as the wrong text and not as a missing column.
TEST_P(IfTruth, PicksBranch) {
  Harness h(list(if_(fld("c"), list(assign("r", lit("\"then\""))), list(assign("r", lit("\"else\""))))));
  RowResult r = h.run(row_of({{"c", GetParam().cond}}));
  ASSERT_EQ(r.outcome, ScriptOutcome::done());
  EXPECT_EQ(value_to_text(*row_get(r.row, "r")), GetParam().branch);
}

// Only Null and the exact texts "false", "0" and "" lead to the else branch here. Other spellings
// such as "False", "no" or " 0" are true, and so are an empty JSON array and NaN.
INSTANTIATE_TEST_SUITE_P(
    Values, IfTruth,
    ::testing::Values(TruthCase{"TextFalse", Value(std::string("false")), "else"},
                      TruthCase{"TextZero", Value(std::string("0")), "else"},
                      TruthCase{"EmptyText", Value(std::string()), "else"}, TruthCase{"Null", Value(Null{}), "else"},
                      TruthCase{"TextCapitalFalse", Value(std::string("False")), "then"},
                      TruthCase{"TextNo", Value(std::string("no")), "then"},
                      TruthCase{"TextSpaceZero", Value(std::string(" 0")), "then"},
                      TruthCase{"EmptyJsonArray", Value(Json::array()), "then"},
                      TruthCase{"NaN", Value(std::numeric_limits<double>::quiet_NaN()), "then"}),
    [](const ::testing::TestParamInfo<TruthCase>& info) { return std::string(info.param.name); });

// ---- For -----------------------------------------------------------------------

TEST(ScriptFor, ConvertsEachElement) {
  // Each pass copies the local x into the row, emits, and then clears the column, so a value left
  // over from the previous element cannot pass for the current one.
  Harness h(list(for_("x", fld("items"), list(assign("x", loc("x")), emit(), assign("x", lit("null"))))));
  // The last element is 2^63, one past the largest Int, and must arrive as a Float.
  Row in = row_of({{"items", Value(Json::parse(R"([1, 2.5, "a", null, [3], 9223372036854775808])"))}});
  RowResult r = h.run(std::move(in));
  ASSERT_EQ(r.outcome, ScriptOutcome::done());
  std::vector<std::string> xs;
  for (const Row& e : r.emitted) xs.push_back(fmt::format("{}:{}", kind_name(*row_get(e, "x")), value_to_text(*row_get(e, "x"))));
  EXPECT_EQ(xs, (std::vector<std::string>{"Int:1", "Float:2.5", "String:a", "Null:", "Json:[3]",
                                          "Float:" + value_to_text(Value(9223372036854775808.0))}));
}

TEST(ScriptFor, RefusesEverythingButAnArray) {
  // Null is not treated as an empty list, and a text that looks like an array is not parsed.
  for (Value v : {Value(Null{}), Value(Json::parse(R"({"a":1})")), Value(std::string("[1,2]")),
                  Value(std::int64_t{3})}) {
    Harness h(list(for_("x", fld("items"), list(emit()))));
    RowResult r = h.run(row_of({{"items", std::move(v)}}));
    EXPECT_EQ(r.outcome, ScriptOutcome::fail("for: the expression is not an array"));
  }
}

TEST(ScriptFor, ElementLimit) {
  Harness h(list(for_("x", fld("items"), list(emit()))));
  Json big = Json::array();
  // One element more than the limit, so the loop must refuse the list as a whole and not stop
  // after the first million.
  for (int i = 0; i < 1000001; ++i) big.push_back(0);
  RowResult r = h.run(row_of({{"items", Value(std::move(big))}}));
  EXPECT_EQ(r.outcome, ScriptOutcome::fail("for: 1000001 elements, the maximum is 1000000"));
  EXPECT_TRUE(r.emitted.empty());
}

// ---- Expect --------------------------------------------------------------------

TEST(ScriptExpect, WarnLogsFirstViolationOnlyAndCountsAll) {
  // The rule a < 3 is broken by 5 in row 3 and by 7 in row 5. Only row 3 is logged, with the
  // message worked out from that row, but the counter reaches 2. A warn rule does not end the
  // script, so the outcome stays done and the second rule, which holds for each row, keeps its
  // count of 0.
  Harness h(list(expect(op("LT", fld("a"), lit("3")), "warn", "small",
                        op("CONCAT", lit("\"a is \""), fld("a"))),
                 expect(lit("true"), "reject", "never")));
  std::vector<std::int64_t> values{1, 2, 5, 1, 7};
  for (std::size_t i = 0; i < values.size(); ++i) {
    RowResult r = h.run(row_of({{"a", Value(values[i])}}), i + 1);
    EXPECT_EQ(r.outcome, ScriptOutcome::done());
  }
  EXPECT_EQ(h.logs, (std::vector<std::string>{
                        "warn|3|rule \"small\" not met (first time at row 3): a is 5 \xE2\x80\x94 every violation is "
                        "counted in the run summary"}));
  EXPECT_EQ(h.script.expectations, (std::vector<ExpectLabel>{{"small", ExpectAction::Warn, 2},
                                                             {"never", ExpectAction::Reject, 0}}));
}

TEST(ScriptExpect, RejectAndErrorRules) {
  struct Case {
    const char* action;
    std::string message;
    ScriptOutcome outcome;
  };
  // A bare null message gives the default text with the label in it; a message expression replaces
  // that text completely. Reject and error differ only in the kind of outcome.
  for (const Case& c : {Case{"reject", "null", ScriptOutcome::reject("expectation not met: positive")},
                        Case{"error", "null", ScriptOutcome::fail("expectation not met: positive")},
                        Case{"reject", lit("\"custom\""), ScriptOutcome::reject("custom")},
                        Case{"error", lit("\"custom\""), ScriptOutcome::fail("custom")}}) {
    // The assignment after the rule is a probe: if the column is missing from the second row, the
    // broken rule ended the script there.
    Harness h(list(expect(op("GT", fld("a"), lit("0")), c.action, "positive", c.message), assign("after", lit("1"))));
    RowResult ok = h.run(row_of({{"a", Value(std::int64_t{4})}}), 1);
    EXPECT_EQ(ok.outcome, ScriptOutcome::done());
    RowResult bad = h.run(row_of({{"a", Value(std::int64_t{-4})}}), 2);
    EXPECT_EQ(bad.outcome, c.outcome) << c.action;
    EXPECT_EQ(row_get(bad.row, "after"), nullptr);
    // The passing row adds nothing to the counter, and unlike warn these two actions write no log
    // line.
    EXPECT_EQ(h.script.expectations.at(0).violations, 1u);
    EXPECT_TRUE(h.logs.empty());
  }
}

// ---- variables, logs -----------------------------------------------------------

TEST(ScriptVariables, SetVarPersistsToLaterRowsButLocalsDoNot) {
  // The script reads n before setting it, so the first row sees Null and the second sees the 1
  // stored by the first. The local t is set last but is gone in the next run, because each run
  // gets a new local row.
  Harness h(list(assign("seen", fn("var", lit("\"n\""))), assign("local_before", loc("t")), setvar("n", lit("1")),
                 let("t", lit("2"))));
  // A variable the script does not mention must survive, which makes two in the end: other and n.
  h.variables.emplace("other", Value(std::int64_t{5}));
  RowResult first = h.run(row_new(), 1);
  RowResult second = h.run(row_new(), 2);
  EXPECT_EQ(render(first.row), "seen=Null:,local_before=Null:");
  EXPECT_EQ(render(second.row), "seen=Int:1,local_before=Null:");
  EXPECT_EQ(h.variables.size(), 2u);
}

TEST(ScriptLog, PublishesTextWithRowNumber) {
  // A Null value still produces a log line, with an empty text.
  Harness h(list(log_(op("CONCAT", lit("\"value \""), fld("a"))), log_(lit("null"))));
  h.run(row_of({{"a", Value(std::int64_t{42})}}), 7);
  EXPECT_EQ(h.logs, (std::vector<std::string>{"info|7|value 42", "info|7|"}));
}

// ---- compilation ---------------------------------------------------------------

std::expected<CompiledScript, std::string> compile_json(const std::string& json) {
  // Passes on the error of either step, reading or compiling, so that tests can compare it; the
  // Harness would report it as a test failure.
  auto stmts = script_list_from_json(Json::parse(json));
  if (!stmts) return std::unexpected(stmts.error());
  return compile_script(*stmts);
}

// Rules are numbered as they appear in the text, the then branch before the else branch and a loop
// body at its place. Equal labels are not merged: "same" has two entries, each with its own
// counter.
TEST(ScriptCompile, ExpectationsInScriptOrderDepthFirst) {
  auto script = compile_json(list(
      expect(lit("true"), "warn", "same"),
      if_(lit("true"), list(expect(lit("true"), "error", "then")), list(expect(lit("true"), "reject", "else"))),
      for_("x", fld("l"), list(expect(lit("true"), "warn", "loop"))), expect(lit("true"), "warn", "same")));
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(script->expectations,
            (std::vector<ExpectLabel>{{"same", ExpectAction::Warn, 0},
                                      {"then", ExpectAction::Error, 0},
                                      {"else", ExpectAction::Reject, 0},
                                      {"loop", ExpectAction::Warn, 0},
                                      {"same", ExpectAction::Warn, 0}}));
  // The fourth top-level statement is the fifth rule, because the If holds two and the For one.
  // Its index, 4, must point at its own entry in the list.
  const auto& last = std::get<CompiledStmt::Expect>(script->statements.at(3).kind);
  EXPECT_EQ(last.index, 4u);
}

TEST(ScriptCompile, NoExpectGivesNoExpectations) {
  // Statements of other kinds, nested ones included, add no entry.
  auto script = compile_json(list(emit(), if_(lit("true"), list(skip()))));
  ASSERT_TRUE(script);
  EXPECT_TRUE(script->expectations.empty());
}

// The action must be exactly reject, warn or error in lower case. The bad rule sits inside an If
// to show that an error from a nested list reaches the caller.
TEST(ScriptCompile, ActionMustBeExactWord) {
  for (const char* action : {"Warn", "warning", "REJECT", ""}) {
    auto script = compile_json(list(emit(), if_(lit("true"), list(expect(lit("true"), action, "r")))));
    ASSERT_FALSE(script) << action;
    EXPECT_EQ(script.error(), fmt::format("expect: unknown action \"{}\" (reject, warn or error)", action));
  }
}

}  // namespace
}  // namespace kx
