/*
 * Follows configuration values from their JSON text to the plan they change: parsing, checking
 * against the variables the manifest declares, replacing references, and finding the file through
 * an argument or KESTREL_CONFIG. Values are held as texts throughout, whatever JSON type they had,
 * and the hash and the substitution work on those texts. Error messages are compared in full
 * wherever the wording does not depend on the JSON reader.
 */
#include "runtime/config_values.hpp"

#include <gtest/gtest.h>

#include "runtime_test_util.hpp"
#include "signing/canonical.hpp"

namespace kx {
namespace config_values_test {

// Bad declarations fail the test and give an empty set, so the caller continues and may report
// further failures.
VariableDecls declare(const char* variables) {
  auto decls = parse_manifest_variables(Json{{"variables", Json::parse(variables)}});
  EXPECT_TRUE(decls) << decls.error();
  return decls.value_or(VariableDecls{});
}

TEST(ConfigValues, ParseValueTextsAndErrors) {
  auto parsed = parse_configuration(R"({"profile":"prod","values":{"b":8080,"a":true,"c":"x","d":2.5,"e":1e3,"f":1e16,"g":-4}})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->profile, "prod");
  // Numbers become text in a fixed form: 8080 stays an integer, 1e3 is a float and becomes
  // "1000.0", and 1e16 becomes "1e+16". This matters because the texts feed the hash and the plan.
  EXPECT_EQ(parsed->values, (ValueTexts{{"a", "true"}, {"b", "8080"}, {"c", "x"}, {"d", "2.5"}, {"e", "1000.0"},
                                        {"f", "1e+16"}, {"g", "-4"}}));
  struct Case {
    const char* text;
    std::string error;
  };
  // {"other":{}} is refused because its member is not a text, number or boolean, so it cannot be
  // the plain name and value form. In the next row the "values" member selects the strict form,
  // and there even a plain number under another name is an unknown key.
  const Case cases[] = {
      {"3", "must be a JSON object"},
      {R"({"other":{}})", "unknown key \"other\""},
      {R"({"values":{},"other":1})", "unknown key \"other\""},
      {R"({"profile":1})", "\"profile\" must be a text"},
      {R"({"values":null})", "\"values\" must be an object"},
      {R"({"values":{"x":[1]}})", "value of x: use a text, a number or true/false"},
      {R"({"values":{"x":null}})", "value of x: use a text, a number or true/false"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_configuration(c.text).error(), c.error) << c.text;
  // A null profile counts as none, and "values" may be left out.
  EXPECT_TRUE(parse_configuration(R"({"profile":null})"));
}

TEST(ConfigValues, ThePlainNameValueObjectOfTheStudiosProfileFiles) {
  auto plain = parse_configuration(R"({"THRESHOLD":"800","PORT":5432,"ON":true,"profile":"prod"})");
  ASSERT_TRUE(plain) << plain.error();
  // "profile" keeps its special meaning in the plain form and does not become a variable.
  EXPECT_EQ(plain->profile, "prod");
  EXPECT_EQ(plain->values, (ValueTexts{{"ON", "true"}, {"PORT", "5432"}, {"THRESHOLD", "800"}}));
  // A member that is no value makes it the other form, read strictly.
  EXPECT_EQ(parse_configuration(R"({"THRESHOLD":"800","value":{"A":"1"}})").error(), "unknown key \"THRESHOLD\"");
}

TEST(ConfigValues, CheckAgainstDeclarations) {
  // The declarations put port before host, while the results below are ordered by name; the hash
  // relies on that order.
  auto decls = declare(R"({"port":{"type":"number","default":"5432"},"host":{"type":"string","default":"db0"}})");
  auto defaults = check_configuration_values(decls, std::nullopt);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->values, (ValueTexts{{"host", "db0"}, {"port", "5432"}}));
  Json summary = configuration_summary(*defaults);
  // The hash covers the compact JSON of the effective values sorted by name, so equal values give
  // equal hashes wherever they came from. With no file, source and profile are null and nothing is
  // overridden.
  EXPECT_EQ(json_dump(summary), R"({"source":null,"profile":null,"hash":")" +
                                    std::string("sha256:") +
                                    lower_hex(sha256(R"({"host":"db0","port":"5432"})")) + R"(","overridden":[]})");

  // Only port is given, so host keeps its default db0 and is not listed as overridden.
  ConfigurationValues file{"p", {{"port", "6000"}}, "/etc/values.json"};
  auto applied = check_configuration_values(decls, file);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->overridden, std::vector<std::string>{"port"});
  EXPECT_EQ(applied->values.at("port"), "6000");
  EXPECT_NE(configuration_hash(*applied), configuration_hash(*defaults));

  // The unknown names are reported together and sorted, although b was given first; port is
  // declared and therefore left out of the list.
  file.values = {{"b", "1"}, {"a", "2"}, {"port", "1"}};
  EXPECT_EQ(check_configuration_values(decls, file).error(),
            "configuration: variables not configurable in this artifact: a, b");
  // Without any declarations the wording changes and every given name is listed, port included.
  EXPECT_EQ(check_configuration_values({}, file).error(),
            "configuration: the artifact declares no configurable variables, values not allowed: a, b, port");
  file.values = {{"port", "abc"}};
  EXPECT_EQ(check_configuration_values(decls, file).error(), "variable port: \"abc\" is not a number");

  // No declarations and no file is a valid state, whose hash is that of an empty object.
  auto none = check_configuration_values({}, std::nullopt);
  EXPECT_EQ(configuration_hash(*none), "sha256:" + lower_hex(sha256("{}")));
}

TEST(ConfigValues, Substitution) {
  ValueTexts values{{"host", "db1"}, {"port", "5432"}};
  struct Case {
    const char* in;
    const char* out;
  };
  // Spaces inside the braces are trimmed, and unknown or unclosed references stay as written. A
  // doubled dollar is no escape: the first one is kept and the reference after it is replaced. In
  // the nested row the name runs from the first "${" to the first "}", giving "${host", which is
  // unknown, so the whole text stays.
  const Case cases[] = {
      {"jdbc://${ host }:${port}/x", "jdbc://db1:5432/x"},
      {"${other}", "${other}"},
      {"a ${ host", "a ${ host"},
      {"$${host}", "$db1"},
      {"${host}}", "db1}"},
      {"${${host}}", "${${host}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(substitute_config_refs(c.in, values), c.out) << c.in;
}

TEST(ConfigValues, ApplyToPlan) {
  AppliedConfiguration applied;
  applied.values = {{"host", "db1"}, {"port", "5432"}};
  Json plan = Json::parse(R"({"lanes":[
    {"variables":{"port":"1","x":"y"},"nodes":[{"spec":{"resource":{"url":"h=${host}","n":5,"s":"${port}"},
      "config":{"url":"${host}"}}}]},
    {"nodes":[{"spec":{"props":{"p":"${host}"}}}]}]})");
  apply_configuration(plan, applied);
  // The existing port is overwritten in place, x is kept, and host is appended at the end because
  // the lane did not have it.
  EXPECT_EQ(json_dump(plan["lanes"][0]["variables"]), R"({"port":"5432","x":"y","host":"db1"})");
  EXPECT_EQ(plan["lanes"][0]["nodes"][0]["spec"]["resource"]["url"], "h=db1");
  EXPECT_EQ(plan["lanes"][0]["nodes"][0]["spec"]["resource"]["s"], "5432");
  // References are replaced in the node's resource but not in its config, so this one reaches the
  // plan unchanged.
  EXPECT_EQ(plan["lanes"][0]["nodes"][0]["spec"]["config"]["url"], "${host}");
  // A lane without a variables member does not get one.
  EXPECT_FALSE(plan["lanes"][1].contains("variables"));
  EXPECT_EQ(plan["lanes"][1]["nodes"][0]["spec"]["props"]["p"], "${host}");
}

}  // namespace
}  // namespace kx

namespace kx {
namespace config_values_test {

TEST(ConfigValues, ResolveAndLoad) {
  runtime_test::TempFolder temp;
  // A KESTREL_CONFIG of nothing but spaces counts as unset. The result is then a success that
  // holds no configuration, which is why two levels are checked here and below.
  runtime_test::ScopedEnv blank("KESTREL_CONFIG", "   ");
  auto none = resolve_configuration(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto missing = temp.path / "missing.json";
  EXPECT_EQ(resolve_configuration(missing).error(), "configuration missing (" + missing.string() + ")");
  auto bad_text = temp.path / "latin.json";
  // The lone byte e9 is not valid UTF-8, so the file is reported as unreadable, with the reader's
  // own detail after the prefix.
  runtime_test::write_file(bad_text, "{\"values\":{\"a\":\"\xe9\"}}");
  EXPECT_TRUE(load_configuration(bad_text).error().starts_with("configuration unreadable (" + bad_text.string() + "): "));
  auto wrong = temp.path / "wrong.json";
  runtime_test::write_file(wrong, R"({"value":{}})");
  EXPECT_EQ(load_configuration(wrong).error(),
            "invalid configuration (" + wrong.string() + "): unknown key \"value\"");

  auto good = temp.path / "good.json";
  runtime_test::write_file(good, R"({"values":{"a":"1"}})");
  // The spaces around the path are trimmed before the file is opened; the source checked below is
  // the trimmed path.
  runtime_test::ScopedEnv from_env("KESTREL_CONFIG", " " + good.string() + " ");
  auto resolved = resolve_configuration(std::nullopt);
  ASSERT_TRUE(resolved && *resolved);
  EXPECT_EQ((*resolved)->source, good);
  EXPECT_EQ((*resolved)->values.at("a"), "1");
}

}  // namespace
}  // namespace kx
