/*
 * Pins down how variables declared in a manifest are read and how values are checked against them.
 * `parse_manifest_variables` turns the `variables` object into declarations and also applies the
 * checks to each default, while `check_variable_value` tests one value against one declaration.
 * Small helpers reduce both results to a string that is empty on success, so tables of inputs can
 * be compared with exact messages. Where the end of a message comes from a regex or JSON parser,
 * only the fixed beginning is compared.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/expr/variable_checks.hpp"

namespace kx {
namespace variable_checks_test {

// The one message of parse_manifest_variables, or "" on success.
std::string parse_error(const char* manifest) {
  auto parsed = parse_manifest_variables(Json::parse(manifest));
  return parsed ? std::string() : parsed.error();
}

// Three spellings of "no variables" must all succeed with an empty result. An empty list is not
// among them: `[]` is refused in the malformed cases.
TEST(ManifestVariables, AbsentOrNullGivesNoDeclarations) {
  for (const char* m : {R"({})", R"({"variables": null})", R"({"variables": {}})"}) {
    auto parsed = parse_manifest_variables(Json::parse(m));
    ASSERT_TRUE(parsed) << m;
    EXPECT_TRUE(parsed->empty());
  }
}

TEST(ManifestVariables, DeclarationsAreReadWithTheirConstraints) {
  auto parsed = parse_manifest_variables(Json::parse(R"({"variables": {
      "rate": {"type": "number", "default": "2", "min": 1, "max": 3.5},
      "mode": {"type": "string", "default": "a", "allowed": ["a", "b"], "pattern": "[a-z]+"},
      "flags": {"type": "json", "default": "[1]", "allowed": null}}})"));
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), 3u);
  const VariableDecl& rate = parsed->at("rate");
  EXPECT_EQ(rate.type, VariableType::Number);
  // The default stays text even for a number, whereas `min` and `max` are read as numbers.
  EXPECT_EQ(rate.default_value, "2");
  EXPECT_EQ(rate.min, 1.0);
  EXPECT_EQ(rate.max, 3.5);
  const VariableDecl& mode = parsed->at("mode");
  ASSERT_TRUE(mode.allowed);
  EXPECT_EQ(*mode.allowed, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(mode.pattern);
  // A null `allowed` counts as no restriction, not as an empty list that would refuse every value.
  EXPECT_FALSE(parsed->at("flags").allowed);
}

// A `type` that is not a text is reported as `None`, the same as a missing one, and a numeric
// `default` counts as missing because defaults must be text. A default is also held to its own
// constraints: 5 with `min` 1 and `max` 3 fails, with "(default value)" added to the message. In
// the last row the valid `a` does not hide the error in `b`.
TEST(ManifestVariables, MessagesForMalformedDeclarations) {
  struct Case {
    const char* manifest;
    const char* message;
  } cases[] = {
      {R"({"variables": []})", "manifest.variables must be an object"},
      {R"({"variables": {"v": 5}})", "variable v: invalid declaration"},
      {R"({"variables": {"v": {"type": "string", "default": "x", "required": true}}})",
       "variable v: unknown constraint \"required\" (artifact for a newer runner)"},
      {R"({"variables": {"v": {"default": "x"}}})", "variable v: unsupported type None"},
      {R"({"variables": {"v": {"type": 1, "default": "x"}}})", "variable v: unsupported type None"},
      {R"({"variables": {"v": {"type": "int", "default": "x"}}})", "variable v: unsupported type Some(\"int\")"},
      {R"({"variables": {"v": {"type": "String", "default": "x"}}})",
       "variable v: unsupported type Some(\"String\")"},
      {R"({"variables": {"v": {"type": "string"}}})", "variable v: default value (text) missing"},
      {R"({"variables": {"v": {"type": "number", "default": 5}}})", "variable v: default value (text) missing"},
      {R"({"variables": {"v": {"type": "string", "default": "x", "allowed": "x"}}})",
       "variable v: \"allowed\" must be a list"},
      {R"({"variables": {"v": {"type": "string", "default": "x", "allowed": ["x", 1]}}})",
       "variable v: \"allowed\" must contain texts"},
      {R"({"variables": {"v": {"type": "number", "default": "1", "min": "0"}}})",
       "variable v: \"min\" must be a number"},
      {R"({"variables": {"v": {"type": "number", "default": "1", "max": true}}})",
       "variable v: \"max\" must be a number"},
      {R"({"variables": {"v": {"type": "string", "default": "x", "min": 1}}})",
       "variable v: min/max apply only to the number type"},
      {R"({"variables": {"v": {"type": "string", "default": "x", "pattern": 5}}})",
       "variable v: \"pattern\" must be a text"},
      {R"({"variables": {"v": {"type": "number", "default": "1", "pattern": "x"}}})",
       "variable v: pattern applies only to the string type"},
      {R"({"variables": {"v": {"type": "number", "default": "5", "min": 1, "max": 3}}})",
       "variable v: 5 outside the allowed range [1, 3] (default value)"},
      {R"({"variables": {"v": {"type": "string", "default": "x1", "pattern": "[a-z]+"}}})",
       "variable v: \"x1\" does not match the required format (default value)"},
      {R"({"variables": {"a": {"type": "string", "default": "x"}, "b": {"type": "bogus", "default": "x"}}})",
       "variable b: unsupported type Some(\"bogus\")"},
  };
  // Success yields an empty string, which equals none of the messages above, so a manifest
  // accepted by mistake fails its row and the others still run.
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.manifest), c.message) << c.manifest;
}

TEST(ManifestVariables, InvalidPatternCarriesTheEngineError) {
  const std::string message = parse_error(R"({"variables": {"v": {"type": "string", "default": "x", "pattern": "("}}})");
  // The text after the prefix belongs to the regex engine and may differ between engines, so the
  // test asks only that something follows it.
  EXPECT_TRUE(message.starts_with("variable v: invalid pattern: ")) << message;
  EXPECT_GT(message.size(), std::string("variable v: invalid pattern: ").size());
}

// Builds a declaration directly, without the manifest parser, so a test can set just the
// constraints it needs.
VariableDecl decl(VariableType type) {
  VariableDecl d;
  d.type = type;
  return d;
}

// The name is fixed to `v`, which is why the expected messages begin with "variable v: ".
std::string check(const VariableDecl& d, std::string_view value) {
  auto r = check_variable_value("v", d, value);
  return r ? std::string() : r.error();
}

// The order shows where a value breaks two rules: "1\n" is refused for its control character
// before it is read as a number, and "a${b" on a boolean is refused for the reference before the
// true/false test. The opening `${` is enough, no closing brace is needed.
TEST(VariableValues, ChecksInOrderWithExactMessages) {
  VariableDecl number = decl(VariableType::Number);
  // With `min` left unset, the message prints the lower end as -∞ and -5 passes.
  VariableDecl upper_only = decl(VariableType::Number);
  upper_only.max = 10;
  VariableDecl ranged = decl(VariableType::Number);
  ranged.min = 0.5;
  // Chosen to show that bounds are printed in full digits: 1e21 appears as 1 followed by 21 zeros,
  // not with an exponent.
  ranged.max = 1e21;
  VariableDecl allowed = decl(VariableType::Number);
  // The list compares texts, not numbers: " 5 " would pass as a number, as " 2.5 " does, but is
  // refused because it isn't exactly "5".
  allowed.allowed = std::vector<std::string>{"5", "6"};
  const VariableDecl text = decl(VariableType::String);
  const VariableDecl boolean = decl(VariableType::Boolean);
  const VariableDecl json = decl(VariableType::Json);
  struct Case {
    // Points at the local declarations above, so they must outlive the table.
    const VariableDecl* d;
    const char* value;
    const char* message;
  } cases[] = {
      {&text, "a\tb", "variable v: the value contains control characters"},
      {&text, "a\u0085b", "variable v: the value contains control characters"},
      {&number, "1\n", "variable v: the value contains control characters"},
      {&text, "${x}", "variable v: the value cannot contain ${…} references"},
      {&boolean, "a${b", "variable v: the value cannot contain ${…} references"},
      {&text, "anything at all", ""},
      {&number, " 2.5 ", ""},
      {&number, "abc", "variable v: \"abc\" is not a number"},
      {&number, "", "variable v: \"\" is not a number"},
      {&number, "inf", "variable v: \"inf\" is not a finite number"},
      {&number, "NaN", "variable v: \"NaN\" is not a finite number"},
      {&upper_only, "11", "variable v: 11 outside the allowed range [-∞, 10]"},
      {&upper_only, "-5", ""},
      {&ranged, "0.25", "variable v: 0.25 outside the allowed range [0.5, 1000000000000000000000]"},
      {&allowed, "5", ""},
      {&allowed, " 5 ", "variable v: \" 5 \" is not among the allowed values (5, 6)"},
      {&boolean, "true", ""},
      {&boolean, "false", ""},
      {&boolean, "True", "variable v: \"True\" is not true/false"},
      {&boolean, "1", "variable v: \"1\" is not true/false"},
      {&json, "[1,2]", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(check(*c.d, c.value), c.message) << c.value;
  EXPECT_TRUE(check(json, "{").starts_with("variable v: invalid JSON: ")) << check(json, "{");
}

// The alternation is what makes this test strict. If anchors were added without a group, giving
// `^[a-z]+|\d+$`, "abc1" would match through the first branch and "x123" through the second. Both
// must be refused, while a value that fits one branch completely passes.
TEST(VariableValues, PatternMustMatchTheWholeValue) {
  auto parsed = parse_manifest_variables(Json::parse(
      R"({"variables": {"code": {"type": "string", "default": "abc", "pattern": "[a-z]+|\\d+"}}})"));
  ASSERT_TRUE(parsed) << parsed.error();
  // A reference into `parsed`, which therefore has to stay alive for the checks below.
  const VariableDecl& code = parsed->at("code");
  EXPECT_EQ(check(code, "abc"), "");
  EXPECT_EQ(check(code, "123"), "");
  EXPECT_EQ(check(code, "abc1"), "variable v: \"abc1\" does not match the required format");
  EXPECT_EQ(check(code, "x123"), "variable v: \"x123\" does not match the required format");
}

}  // namespace
}  // namespace kx
